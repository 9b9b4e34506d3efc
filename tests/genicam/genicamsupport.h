// For the programs that test the GenICam camera library through the SDK's functions:
// frames, a start asked again, calls with a time limit, scans that wait for a camera.
#ifndef GENICAMSUPPORT_H
#define GENICAMSUPPORT_H

#include "tarnix.h"

#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace support {

struct Frame
{
    uint32_t width = 0, height = 0, bpp = 0, channels = 0;
    std::vector<uint8_t> bytes;
    size_t length() const { return size_t(width) * height * channels * bpp / 8; }
};

// Waits up to `ms` for a frame.
inline bool grab(TarnixHandle handle, Frame &frame, int ms = 3000)
{
    frame.bytes.assign(GetTARNIXMemLength(handle), 0);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (GetTARNIXLiveFrame(handle, &frame.width, &frame.height, &frame.bpp, &frame.channels,
                               frame.bytes.data())
            == 0)
            return true;
    }
    return false;
}

// Starts streaming from the GigE Vision fake, a process of its own. On a loaded machine
// (two cores, sanitizers, tests side by side) the fake can answer a start later than the
// library's 400 ms bound; the library then returns -1 and undoes the late start, and the
// start is asked again, as a user would press Capture again, up to three times.
inline int beginLive(TarnixHandle handle)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (BeginTARNIXLive(handle) == 0)
            return 0;
        QThread::msleep(200);
    }
    return -1;
}

// Runs `call` on a thread of its own and waits for it up to `limitMs`, so that a call
// that hangs fails the test instead of hanging it. The time it took in `ms`.
inline bool returnsWithin(int limitMs, std::function<void()> call, qint64 &ms)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    QElapsedTimer timer;
    timer.start();
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    const bool ok
        = returned.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready;
    ms = timer.elapsed();
    return ok;
}

// Scans until `count` cameras are listed, for up to 5 s: a scan returns the list of the
// newest discovery round, which may be older than a camera that just started.
inline uint32_t scanFor(uint32_t count)
{
    QElapsedTimer timer;
    timer.start();
    uint32_t found = ScanTARNIX();
    while (found != count && timer.elapsed() < 5000) {
        QThread::msleep(100);
        found = ScanTARNIX();
    }
    return found;
}

} // namespace support

#endif
