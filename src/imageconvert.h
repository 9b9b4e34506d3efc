// Conversion of camera frames to displayable images. No widget code here.
#ifndef IMAGECONVERT_H
#define IMAGECONVERT_H

#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>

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

struct ScalingBands;

// The pool threads that scale a big frame beside the caller, woken ahead of it: waking
// them takes the caller's thread tens of microseconds each and they start 0.1 to 0.3 ms
// later (on the machine this was measured on), time better spent before the frame is
// locked. As many are woken as the last big frame was scaled with; they wait for scale()
// and end with it, or when this is destroyed without it.
class ScalingThreads
{
public:
    ScalingThreads();
    ~ScalingThreads();
    ScalingThreads(const ScalingThreads &) = delete;
    ScalingThreads &operator=(const ScalingThreads &) = delete;

    // scaleFrame() with these threads, once.
    QImage scale(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                 uint32_t channels, QSize size);

private:
    std::unique_ptr<ScalingBands> bands;
};

#endif
