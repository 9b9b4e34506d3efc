/*
 * The constructor wakes the threads; scale() lends them to scaleFrame(), whose pass gives them
 * work and ends them.
 */
#include "scalingthreads.h"

#include "scaleframe.h"

ScalingThreads::ScalingThreads()
{
    bands.wake(ScalingBands::lastHelpers());
}

QImage ScalingThreads::scale(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                             uint32_t channels, QSize size)
{
    return scaleFrame(src, width, height, bpp, channels, size, bands);
}
