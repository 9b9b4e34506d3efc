// For the programs that test the GenICam camera library through the SDK's functions: the
// interfaces they enable, frames and a raw pixel as delivered, a start asked again, calls
// with a time limit, scans that wait for a camera, the end of each test, and what the GigE
// Vision fake's programs share.
#ifndef GENICAMSUPPORT_H
#define GENICAMSUPPORT_H

#include "config.h"
#include "gigesupport.h"
#include "tarnix.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace support {

// Enables only the Aravis interface named, whatever the environment says (GigE Vision
// discovery broadcasts on every interface). Before the library reads its configuration:
// from a test program's initTestCase().
inline void enableOnly(const char *interface)
{
    qputenv("TARNIX_GENICAM_INTERFACES", interface);
    QCOMPARE(tarnixgenicam::config().interfaces, std::vector<std::string> {interface});
}

// A test's end: the handle's stream stopped and every handle let go.
inline void releaseAll(TarnixHandle &handle)
{
    if (handle)
        StopTARNIXLive(handle);
    ReleaseTARNIXResource();
    handle = nullptr;
}

struct Frame
{
    uint32_t width = 0, height = 0, bpp = 0, channels = 0;
    std::vector<uint8_t> bytes;
    size_t length() const { return size_t(width) * height * channels * bpp / 8; }
};

// A raw camera pixel as the SDK delivers it: 8-bit samples as they are or in the high byte
// of 16, Mono16 as it is, RGB8 reordered blue, green, red.
inline std::vector<uint8_t> delivered(const QString &format, const uint8_t *raw, uint32_t bits)
{
    if (format == "Mono16")
        return bits == 16 ? std::vector<uint8_t> {raw[0], raw[1]} : std::vector<uint8_t> {raw[1]};
    std::vector<uint8_t> samples;
    if (format == "RGB8")
        samples = {raw[2], raw[1], raw[0]};
    else
        samples = {raw[0]};
    if (bits == 8)
        return samples;
    std::vector<uint8_t> out;
    for (uint8_t s : samples) {
        out.push_back(0);
        out.push_back(s);
    }
    return out;
}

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
// library's 1.6 s bound; the library then returns -1 and undoes the late start, and the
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

// The test programs on the GigE Vision fake camera: only inside a network namespace with lo
// alone (ctest runs them under unshare -n), with GigE Vision alone; the handle a test opens
// is let go after it.
class GigeTest : public QObject
{
    Q_OBJECT

protected:
    TarnixHandle handle = nullptr;

private slots:
    void initTestCase()
    {
        if (!onlyLoopback())
            QSKIP("GigE Vision discovery only inside a network namespace with lo alone");
        enableOnly("GigEVision");
    }

    void cleanup() { releaseAll(handle); }
};

} // namespace support

#endif
