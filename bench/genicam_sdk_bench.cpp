// A caller of the GenICam library's SDK functions, as the viewer's capture thread calls
// them but without a window, against a GigE Vision camera (Aravis's fake unless another id is
// given; bench/genicam_bench.sh also runs it on the emulated one): the viewer's connect
// sequence (each call timed), then GetTARNIXLiveFrame as fast as frames come. Aravis's own
// counts for the library's stream are the ones arv-camera-test-0.8 prints, so the two
// compare directly. bench/genicam_bench.sh runs it in a network namespace, with and without
// packet loss.
//
//   genicam_sdk_bench [seconds, default 10] [width height, default 512 512 [camera id]]
//
// Prints one line: "sdk <complete/s> <delivered/s> <delivered / complete %> <underruns>
// <failed buffers> <failed calls> <longest call ms> <seconds> <delivered> <complete>", the
// counts over the timed part, then the frames delivered and completed over the whole
// stream; or a message on stderr and exit status 1.
// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include "tarnix_genicam.h"

#include "gigesupport.h"
#include "tarnix.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "genicam_sdk_bench: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (!support::onlyLoopback())
        return fail("GigE Vision discovery broadcasts on every interface: run this in a "
                    "network namespace with only lo (bench/genicam_bench.sh does)");
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString(argv[1]).toDouble() : 10.0;
    const uint32_t width = argc > 3 ? QString(argv[2]).toUInt() : 512;
    const uint32_t height = argc > 3 ? QString(argv[3]).toUInt() : 512;
    const QByteArray cameraIdText = argc > 4 ? QByteArray(argv[4]) : QByteArray("Aravis-Fake-GV01");
    const char *cameraId = cameraIdText.constData();
    if (!(seconds > 0) || !width || !height)
        return fail("usage: genicam_sdk_bench [seconds] [width height [camera id]]");

    int failedCalls = 0;
    qint64 longestMs = 0;
    auto timed = [&](const char *what, const std::function<int()> &call) {
        QElapsedTimer timer;
        timer.start();
        const int status = call();
        longestMs = std::max(longestMs, timer.elapsed());
        if (status != 0) {
            ++failedCalls;
            std::fprintf(stderr, "genicam_sdk_bench: %s failed after %lld ms\n", what,
                         static_cast<long long>(timer.elapsed()));
        }
        return status;
    };

    InitTARNIXResource();
    QElapsedTimer scanning;
    scanning.start();
    bool listed = false;
    while (!listed && scanning.elapsed() < 10000) {
        const uint32_t count = ScanTARNIX();
        char id[TARNIX_TEXT_LENGTH];
        for (uint32_t i = 0; i < count; ++i)
            listed = listed || (GetTARNIXId(i, id) == 0 && QString(id) == cameraId);
        if (!listed)
            QThread::msleep(200);
    }
    if (!listed)
        return fail(QString("the scan did not list ") + cameraId);
    TarnixHandle handle = nullptr;
    for (int attempt = 0; attempt < 3 && !handle; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        handle = OpenTARNIX(cameraId);
        if (!handle)
            ++failedCalls;
        longestMs = std::max(longestMs, timer.elapsed());
    }
    if (!handle)
        return fail("OpenTARNIX failed three times");
    timed("SetTARNIXStreamMode", [&] { return SetTARNIXStreamMode(handle, STREAM_MODE_LIVE); });
    timed("InitTARNIX", [&] { return InitTARNIX(handle); });
    timed("SetTARNIXReadMode", [&] { return SetTARNIXReadMode(handle, 0); });
    for (int control : {CONTROL_EXPOSURE, CONTROL_GAIN, CONTROL_USBTRAFFIC}) {
        double min, max, step;
        timed("GetTARNIXParamMinMaxStep",
              [&] { return GetTARNIXParamMinMaxStep(handle, control, &min, &max, &step); });
    }
    timed("SetTARNIXParam(TRANSFERBIT)",
          [&] { return SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8); });
    timed("SetTARNIXDebayerOnOff", [&] { return SetTARNIXDebayerOnOff(handle, false); });
    timed("SetTARNIXBinMode", [&] { return SetTARNIXBinMode(handle, 1, 1); });
    timed("SetTARNIXResolution", [&] { return SetTARNIXResolution(handle, 0, 0, width, height); });
    timed("SetTARNIXParam(EXPOSURE)",
          [&] { return SetTARNIXParam(handle, CONTROL_EXPOSURE, 10000); });
    timed("SetTARNIXParam(GAIN)", [&] { return SetTARNIXParam(handle, CONTROL_GAIN, 0); });
    if (timed("BeginTARNIXLive", [&] { return BeginTARNIXLive(handle); }) != 0
        && BeginTARNIXLive(handle) != 0)
        return fail("BeginTARNIXLive failed twice");

    std::vector<uint8_t> frame(GetTARNIXMemLength(handle));
    uint32_t w, h, bpp, channels;
    uint64_t deliveredInAll = 0;
    // The stream settles before the figures start.
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 1000) {
        if (GetTARNIXLiveFrame(handle, &w, &h, &bpp, &channels, frame.data()) == 0)
            ++deliveredInAll;
    }
    uint64_t completed0 = 0, failed0 = 0, underruns0 = 0;
    if (!tarnixgenicam::streamStatistics(handle, completed0, failed0, underruns0))
        return fail("no stream statistics: not streaming");
    uint64_t delivered = 0;
    wall.restart();
    while (double(wall.nsecsElapsed()) / 1e9 < seconds) {
        if (GetTARNIXLiveFrame(handle, &w, &h, &bpp, &channels, frame.data()) == 0)
            ++delivered;
    }
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    deliveredInAll += delivered;
    uint64_t completed = 0, failed = 0, underruns = 0;
    tarnixgenicam::streamStatistics(handle, completed, failed, underruns);
    const uint64_t completedInAll = completed;
    completed -= completed0;
    failed -= failed0;
    underruns -= underruns0;
    timed("StopTARNIXLive", [&] { return StopTARNIXLive(handle); });
    CloseTARNIX(handle);
    ReleaseTARNIXResource();
    std::printf("sdk %.1f %.1f %.1f %llu %llu %d %lld %.2f %llu %llu\n", completed / elapsed,
                delivered / elapsed,
                completed ? 100.0 * double(delivered) / double(completed) : 0.0,
                static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(failed),
                failedCalls, static_cast<long long>(longestMs), elapsed,
                static_cast<unsigned long long>(deliveredInAll),
                static_cast<unsigned long long>(completedInAll));
    return 0;
}
