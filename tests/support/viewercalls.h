// The viewer's calls on a camera straight on the SDK, in the viewer's order (open, set up,
// ranges, stream, bin 2x2, stream, close), with what a caller must be able to rely on
// checked at each step whatever the camera says: every call returns within its bound,
// every range given is usable, every delivered frame fits the buffer the SDK sized. For
// the table of bad cameras and the randomized run over them.
#ifndef VIEWERCALLS_H
#define VIEWERCALLS_H

#include "tarnix.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cmath>
#include <string>
#include <vector>

namespace u3v {

// How far the calls got.
enum Outcome {
    NoOpen, // OpenTARNIX gave no handle
    NoStart, // it opened, but streaming did not start
    NoFrames, // it streamed, but no frame was delivered
    Frames, // frames were delivered
    Either, // (a table row's expectation) any of these, as long as it is handled
};

inline const char *outcomeName(int outcome)
{
    static const char *const names[] = {"no open", "no start", "no frames", "frames", "either"};
    return outcome >= 0 && outcome <= Either ? names[outcome] : "?";
}

// Bounds on a call's time from the library's own waits (docs/genicam.md: 1.6 s on the
// camera's thread, 3 s for an open), with room for a loaded machine.
const qint64 callMs = 4000;
const qint64 openMs = 8000;

// Whether one scan (ScanTARNIX) lists the camera of this id.
inline bool scanLists(const std::string &id)
{
    const uint32_t count = ScanTARNIX();
    for (uint32_t i = 0; i < count; ++i) {
        char text[TARNIX_TEXT_LENGTH] = {};
        if (GetTARNIXId(i, text) == 0 && id == text)
            return true;
    }
    return false;
}

// The calls' statuses go to `trace`, what broke a caller's expectation to `problems`.
inline Outcome viewerCalls(const std::string &id, QString &trace, QStringList &problems)
{
    QElapsedTimer timer;
    auto timed = [&](const char *what, int status) {
        trace += QString(" %1=%2").arg(what).arg(status);
        if (timer.elapsed() > callMs)
            problems << QString("%1 took %2 ms").arg(what).arg(timer.elapsed());
        timer.start();
        return status;
    };
    auto frameFits = [&](uint32_t w, uint32_t h, uint32_t b, uint32_t c, uint32_t memLength) {
        if (uint64_t(w) * h * c * (b / 8) > memLength || w == 0 || h == 0)
            problems << QString("a frame of %1x%2, %3 bits, %4 channels in %5 bytes")
                            .arg(w).arg(h).arg(b).arg(c).arg(memLength);
    };
    timer.start();
    TarnixHandle handle = OpenTARNIX(id.c_str());
    if (timer.elapsed() > openMs)
        problems << QString("OpenTARNIX took %1 ms").arg(timer.elapsed());
    if (!handle) {
        trace += " open=null";
        return NoOpen;
    }
    Outcome outcome = NoStart;
    timer.start();
    double chipW, chipH, pixW, pixH;
    uint32_t width = 0, height = 0, bpp = 0;
    timed("readmode", SetTARNIXReadMode(handle, 0));
    timed("init", InitTARNIX(handle));
    timed("chip", GetTARNIXChipInfo(handle, &chipW, &chipH, &width, &height, &pixW, &pixH, &bpp));
    trace += QString(" %1x%2").arg(width).arg(height);
    timed("bin", SetTARNIXBinMode(handle, 1, 1));
    timed("res", SetTARNIXResolution(handle, 0, 0, width, height));
    timed("bits", SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8.0));
    for (int control : {CONTROL_EXPOSURE, CONTROL_GAIN, CONTROL_OFFSET, CONTROL_USBTRAFFIC}) {
        double min = 0, max = 0, step = 0;
        if (timed("range", GetTARNIXParamMinMaxStep(handle, control, &min, &max, &step)) != 0)
            continue;
        trace += QString("[%1,%2,%3]").arg(min).arg(max).arg(step);
        // Infinite bounds are the camera's to give; a range that fits nothing is not.
        if (!(min <= max) || !(step >= 0) || !std::isfinite(step))
            problems << QString("control %1: range [%2, %3] step %4")
                            .arg(control).arg(min).arg(max).arg(step);
        timed("set", SetTARNIXParam(handle, control, std::isfinite(min) ? min : max));
    }
    const uint32_t memLength = GetTARNIXMemLength(handle);
    trace += QString(" mem=%1").arg(memLength);
    std::vector<uint8_t> buffer(std::max<uint32_t>(memLength, 1));
    auto stream = [&](int most, int ms) {
        int frames = 0;
        QElapsedTimer streaming;
        streaming.start();
        while (streaming.elapsed() < ms && frames < most) {
            uint32_t w = 0, h = 0, b = 0, c = 0;
            timer.start();
            if (GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) == 0) {
                ++frames;
                frameFits(w, h, b, c, memLength);
            }
            if (timer.elapsed() > callMs)
                problems << QString("GetTARNIXLiveFrame took %1 ms").arg(timer.elapsed());
        }
        trace += QString(" frames=%1").arg(frames);
        timer.start();
        return frames;
    };
    timer.start();
    if (timed("begin", BeginTARNIXLive(handle)) == 0) {
        outcome = stream(10, 800) > 0 ? Frames : NoFrames;
        timed("stop", StopTARNIXLive(handle));
        // Binned, as the window's bin box asks; a refused bin leaves the camera usable.
        if (IsTARNIXControlAvailable(handle, CONTROL_BIN_2X2) == 0) {
            timed("bin2", SetTARNIXBinMode(handle, 2, 2));
            timed("res", SetTARNIXResolution(handle, 0, 0, width / 2, height / 2));
            if (timed("begin", BeginTARNIXLive(handle)) == 0) {
                stream(3, 500);
                timed("stop", StopTARNIXLive(handle));
            }
        }
    }
    timed("close", CloseTARNIX(handle));
    return outcome;
}

} // namespace u3v

#endif
