// A camera frame to the picture the window shows: the display's entry point for one frame.
// No widget code here.
#ifndef SCALEFRAME_H
#define SCALEFRAME_H

#include <QImage>
#include <QSize>

#include <cstdint>

class ScalingBands;

// The picture of a frame at `size`, in one pass over the frame: its samples at 8 bits (a
// 16-bit little-endian sample gives its most significant byte; of a three-channel pixel the
// first sample becomes blue and the third red), scaled with exactly the pixels of Qt 5's
// QImage::scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) of the frame's
// Grayscale8 or RGB888 image, under Qt 6 as well. At the frame's own size it is the plain
// conversion. Reads the frame's width × height samples and nothing beyond. Returns a
// Format_RGB32 image, or a null one for a depth and channel count other than 8 or 16 bits
// with 1 or 3 channels, an empty frame or size, or when the image cannot be allocated.
// Big frames are split into bands of rows on QThreadPool::globalInstance() while the
// caller waits, so it must not be called from one of that pool's threads.
QImage scaleFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QSize size);
// The same with `bands`, whose threads may have been woken already (ScalingThreads).
QImage scaleFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QSize size, ScalingBands &bands);

#endif
