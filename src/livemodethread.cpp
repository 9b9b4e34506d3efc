#include "livemodethread.h"

#include <QDateTime>
#include <QElapsedTimer>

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

#ifdef MORAVEL_TSAN
extern "C" void __tsan_ignore_thread_begin(void);
extern "C" void __tsan_ignore_thread_end(void);
#endif

namespace {

// A no-frame answer quicker than this did not wait for a frame (the SDK waits about 10 ms)...
const qint64 noFrameAnswerNs = 2000000;
// ...and is followed by a pause of about one frame wait before the next call.
const unsigned long noFramePauseMs = 10;

// Emits one of the thread's signals unless the last one of its kind still waits for its
// slot. ThreadSanitizer cannot see the lock under which Qt queues the call for the GUI
// thread (it is inside the uninstrumented Qt library), so its builds ignore the memory Qt
// touches on this thread while it queues the call; no data of this program passes there.
void announce(LiveModeThread *thread, void (LiveModeThread::*signal)(), std::atomic<bool> &pending)
{
    if (pending.exchange(true))
        return;
#ifdef MORAVEL_TSAN
    __tsan_ignore_thread_begin();
#endif
    (thread->*signal)();
#ifdef MORAVEL_TSAN
    __tsan_ignore_thread_end();
#endif
}

} // namespace

LiveModeThread::LiveModeThread(QObject *parent)
    : QThread(parent)
{ }

void LiveModeThread::run()
{
    frameCount = 0;
    fpsLastCount = 0;
    fpsStartMs = QDateTime::currentMSecsSinceEpoch();
    // An announcement of an earlier run may never have reached a slot.
    imageAnnounced = false;
    fpsAnnounced = false;
    frameAnnounced = false;

    // Closes the rate window once it has run its time, with frames or without.
    const auto stepRateWindow = [this](uint32_t count) {
        FpsWindow closed;
        if (rateWindowStep(count, fpsNowMs, fpsLastCount, fpsStartMs, closed)) {
            fpsWindow = closed;
            announce(this, &LiveModeThread::showFPS, fpsAnnounced);
        }
    };
    QElapsedTimer call;
    while (!stopLive) {
        call.start();
        const int status = GetTARNIXLiveFrame(camHandle, &liveWidth, &liveHeight, &liveBpp,
                                              &liveChannels, liveBuffer);
        if (status != 0) {
            // No frame: a window that has run its time closes all the same, so the rate
            // shown falls to 0 when frames stop.
            fpsNowMs = QDateTime::currentMSecsSinceEpoch();
            stepRateWindow(frameCount);
            // An answer that came at once (a failing SDK, or one that does not wait for a
            // frame) would make this loop spin on a whole core: pace it as a frame wait would.
            if (call.nsecsElapsed() < noFrameAnswerNs)
                QThread::msleep(noFramePauseMs);
            continue;
        }

        const uint32_t count = frameCount.fetch_add(1) + 1;
        fpsNowMs = QDateTime::currentMSecsSinceEpoch();
        announce(this, &LiveModeThread::showFrame, frameAnnounced);
        stepRateWindow(count);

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
            announce(this, &LiveModeThread::gotImageData, imageAnnounced);
        }
        unlockImage();
    }
    stopLive = false;
}
