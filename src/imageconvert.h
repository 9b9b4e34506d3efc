// Conversion of camera frames to displayable images. No widget code here.
#ifndef IMAGECONVERT_H
#define IMAGECONVERT_H

#include <QImage>

#include <cstdint>

// Converts a frame to 8 bits per sample in a Format_RGB32 image, the format that smooth
// scaling works in, so scaling it gives exactly the pixels of scaling the Grayscale8 or
// RGB888 image of the same samples. 16-bit samples (little-endian) give their most
// significant byte; of a three-channel pixel the first sample becomes blue and the
// third red. Handles 8 or 16 bits with 1 or 3 channels. `image` is reused when it
// already has the frame's size. Returns false, leaving `image` alone, for any other
// depth and channel count, an empty frame, or when the image cannot be allocated.
// Big frames are converted in bands on QThreadPool::globalInstance() while the caller
// waits, so it must not be called from one of that pool's threads.
bool convertFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QImage &image);

#endif
