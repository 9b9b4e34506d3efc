#include "livemodethread.h"

#include <QDateTime>

#include <cstring>
#include <limits>

bool rateWindowStep(uint32_t count, int64_t nowMs, uint32_t &lastCount, int64_t &startMs,
                    FpsWindow &closed)
{
    const int64_t elapsed = nowMs - startMs;
    if (elapsed <= 500)
        return false;
    closed.frames = count - lastCount;
    lastCount = count;
    closed.elapsedMs = elapsed > std::numeric_limits<uint32_t>::max()
        ? std::numeric_limits<uint32_t>::max()
        : static_cast<uint32_t>(elapsed);
    startMs = nowMs;
    return true;
}

LiveModeThread::LiveModeThread(QObject *parent)
    : QThread(parent)
{
}

void LiveModeThread::run()
{
    frameCount = 0;
    fpsLastCount = 0;
    fpsStartMs = QDateTime::currentMSecsSinceEpoch();
    // An announcement of an earlier run may never have reached a slot.
    imageAnnounced = false;
    fpsAnnounced = false;
    frameAnnounced = false;

    while (!stopLive) {
        const int status = GetTARNIXLiveFrame(camHandle, &liveWidth, &liveHeight, &liveBpp,
                                              &liveChannels, liveBuffer);
        if (status != 0)
            continue;

        const uint32_t count = frameCount.fetch_add(1) + 1;
        fpsNowMs = QDateTime::currentMSecsSinceEpoch();
        if (!frameAnnounced.exchange(true))
            emit showFrame();

        FpsWindow closed;
        if (rateWindowStep(count, fpsNowMs, fpsLastCount, fpsStartMs, closed)) {
            fpsWindow = closed;
            if (!fpsAnnounced.exchange(true))
                emit showFPS();
        }

        if (!tryLockImage())
            continue; // the display is busy: counted, not shown
        const uint64_t length = frameByteLength(liveWidth, liveHeight, liveBpp, liveChannels);
        // A frame the SDK claims is longer than the buffer is not shown.
        if (length <= bufferLength) {
            std::memcpy(imageBuffer, liveBuffer, length);
            imageWidth = liveWidth;
            imageHeight = liveHeight;
            imageBpp = liveBpp;
            imageChannels = liveChannels;
            if (!imageAnnounced.exchange(true))
                emit gotImageData();
        }
        unlockImage();
    }
    stopLive = false;
}
