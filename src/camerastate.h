// Camera state shared by the window's slots (GUI thread) and the capture thread.
// One instance per process, deliberately not owned by any object.
#ifndef CAMERASTATE_H
#define CAMERASTATE_H

#include "tarnix.h"

#include <QMutex>

#include <atomic>
#include <cstdint>

#ifdef MORAVEL_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

// Status of the SDK call a window slot made last (GUI thread only).
extern int32_t retVal;
// The open camera; null when none is open. Fixed while the capture thread runs.
extern TarnixHandle camHandle;

// Sensor information from the connect sequence (GUI thread only).
extern double chipWidth;
extern double chipHeight;
extern uint32_t maxImageWidth;
extern uint32_t maxImageHeight;
extern double pixelWidth;
extern double pixelHeight;
extern uint32_t chipBpp;

// Geometry of the frame in liveBuffer (capture thread only).
extern uint32_t liveWidth;
extern uint32_t liveHeight;
extern uint32_t liveBpp;
extern uint32_t liveChannels;

// Geometry of the published frame in imageBuffer, guarded by imageMutex. A width of 0
// means nothing is published (set when the buffers are released or replaced).
extern uint32_t imageWidth;
extern uint32_t imageHeight;
extern uint32_t imageBpp;
extern uint32_t imageChannels;

// Stop request (GUI sets true) and its acknowledgement (capture thread sets false).
extern std::atomic<bool> stopLive;
// Frames received since the run loop last started.
extern std::atomic<uint32_t> frameCount;

// Rate window bookkeeping (capture thread only).
extern uint32_t fpsLastCount;
extern int64_t fpsNowMs;
extern int64_t fpsStartMs;

// The last closed rate window. Frames and length travel as one atomic value so the
// display never mixes the frames of one window with the length of another.
struct FpsWindow
{
    uint32_t frames;
    uint32_t elapsedMs;
};
extern std::atomic<FpsWindow> fpsWindow;

// One flag per capture-thread signal: set by the thread when it emits, cleared by the slot
// when it runs. The thread emits only while the flag is clear, so at most one announcement
// of each kind waits in the GUI thread's queue however fast frames come; the slot then
// shows the newest frame, count or rate. Cleared again when a run starts.
extern std::atomic<bool> imageAnnounced;
extern std::atomic<bool> fpsAnnounced;
extern std::atomic<bool> frameAnnounced;

// Frame buffers: allocated by connect, released by disconnect and close, both of
// bufferLength bytes. Fixed while the capture thread runs.
extern uint8_t *liveBuffer;
extern uint8_t *imageBuffer;
extern uint32_t bufferLength;

// Guards the contents of imageBuffer and imageWidth, imageHeight, imageBpp and
// imageChannels: the capture thread only tries it, the display waits for it.
extern QMutex imageMutex;

// Lock wrappers: ThreadSanitizer cannot see inside the uninstrumented QMutex, so its
// builds are told about the acquire and release explicitly.
inline void lockImage()
{
    imageMutex.lock();
#ifdef MORAVEL_TSAN
    __tsan_acquire(&imageMutex);
#endif
}

inline bool tryLockImage()
{
    const bool locked = imageMutex.tryLock(0);
#ifdef MORAVEL_TSAN
    if (locked)
        __tsan_acquire(&imageMutex);
#endif
    return locked;
}

inline void unlockImage()
{
#ifdef MORAVEL_TSAN
    __tsan_release(&imageMutex);
#endif
    imageMutex.unlock();
}

// Releases both frame buffers (if any) and forgets the published frame. Only while the
// capture thread is not running.
void freeFrameBuffers();

#endif
