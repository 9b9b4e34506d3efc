/*
 * Checks the frame, works out the weights of both directions, and hands them with the new
 * picture's memory to the bands as one Job. The second overload does this with bands of its own,
 * none woken ahead.
 */
#include "scaleframe.h"

#include "displaykernels.h"
#include "scalingbands.h"

#include <climits>

QImage scaleFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QSize size, ScalingBands &bands)
{
    const display::Kernels kernels = display::kernelsFor(bpp, channels);
    // No unpacker means an unsupported depth or channel count; the limits on width and height keep
    // the casts to int below in range.
    if (!kernels.unpack || !src || width == 0 || height == 0 || width > INT_MAX / 8
        || height > INT_MAX || size.isEmpty())
        return QImage();
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    const display::Job job {src,
                            size_t(width) * bpp / 8 * channels,
                            int(width),
                            int(height),
                            size.width(),
                            kernels,
                            display::axisWeights(int(width), size.width()),
                            display::axisWeights(int(height), size.height()),
                            // Format_RGB32 rows have no padding.
                            reinterpret_cast<uint32_t *>(image.bits())};
    // Returns only when every row is written, so the job can live on this stack.
    bands.run(job);
    return image;
}

QImage scaleFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QSize size)
{
    ScalingBands bands;
    return scaleFrame(src, width, height, bpp, channels, size, bands);
}
