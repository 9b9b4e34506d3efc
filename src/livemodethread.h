#ifndef LIVEMODETHREAD_H
#define LIVEMODETHREAD_H

#include "camerastate.h"

#include <QThread>

#include <cstdint>

// One step of the frame-rate measurement: the frame numbered `count` arrived at nowMs.
// Closes the current window when more than 500 ms have passed since it began,
// writing the closed window to `closed` and starting the next one at this frame.
bool rateWindowStep(uint32_t count, int64_t nowMs, uint32_t &lastCount, int64_t &startMs,
                    FpsWindow &closed);

// Byte length of a frame, computed wide so that no geometry overflows it.
inline uint64_t frameByteLength(uint32_t width, uint32_t height, uint32_t bpp, uint32_t channels)
{
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t bitsPerPixel = uint64_t(bpp) * channels;
    if (bitsPerPixel != 0 && pixels > UINT64_MAX / bitsPerPixel)
        return UINT64_MAX; // can never fit a buffer
    return pixels * bitsPerPixel / 8;
}

// The capture thread: pulls frames from the camera as fast as they come, counts them,
// measures the rate and publishes the newest frame to the display.
class LiveModeThread : public QThread
{
    Q_OBJECT
public:
    explicit LiveModeThread(QObject *parent);

signals:
    void gotImageData();
    void showFPS();
    void showFrame();

protected:
    void run() override;
};

#endif
