// The display's entry point for a stream of frames: scaleFrame() with threads woken ahead.
#ifndef SCALINGTHREADS_H
#define SCALINGTHREADS_H

#include "scalingbands.h"

#include <QImage>
#include <QSize>

#include <cstdint>

// The scaling threads of one frame, woken ahead of it: waking them takes the caller's
// thread tens of microseconds each and they start 0.1 to 0.3 ms later (on the machine this
// was measured on), time better spent before the frame is locked. As many are woken as the
// frame before was scaled with (none after a small one); they spin until scale() gives
// them its frame and end with that pass, or when this is destroyed.
class ScalingThreads
{
public:
    ScalingThreads();

    // scaleFrame() with these threads; a second call wakes its threads as it goes.
    QImage scale(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                 uint32_t channels, QSize size);

private:
    ScalingBands bands;
};

#endif
