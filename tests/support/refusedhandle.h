// The check both camera libraries' tests make of a handle the library must refuse (null,
// never given out, closed, from before a reset or release): every SDK call that takes a
// handle fails and writes nothing.
#ifndef REFUSEDHANDLE_H
#define REFUSEDHANDLE_H

#include "tarnix.h"

#include <QByteArray>
#include <QVector>
#include <QtTest>

namespace support {

// Arguments the library would otherwise accept, so that only the handle is at fault.
inline void checkHandleRefused(TarnixHandle handle)
{
    uint32_t count = 77, w = 77, h = 77, bpp = 77, channels = 77;
    double d = 77, min = 77, max = 77, step = 77;
    char text[TARNIX_TEXT_LENGTH] = "untouched";
    uint8_t buffer[16] = {};
    QCOMPARE(GetTARNIXNumberOfReadModes(handle, &count), -1);
    QCOMPARE(GetTARNIXReadModeName(handle, 0, text), -1);
    QCOMPARE(SetTARNIXReadMode(handle, 0), -1);
    QCOMPARE(SetTARNIXStreamMode(handle, STREAM_MODE_LIVE), -1);
    QCOMPARE(InitTARNIX(handle), -1);
    QCOMPARE(IsTARNIXControlAvailable(handle, CONTROL_GAIN), -1);
    QCOMPARE(GetTARNIXChipInfo(handle, &d, &d, &w, &h, &d, &d, &bpp), -1);
    QCOMPARE(GetTARNIXParamMinMaxStep(handle, CONTROL_GAIN, &min, &max, &step), -1);
    QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 1), -1);
    QCOMPARE(SetTARNIXDebayerOnOff(handle, false), -1);
    QCOMPARE(SetTARNIXBinMode(handle, 1, 1), -1);
    QCOMPARE(SetTARNIXResolution(handle, 0, 0, 16, 16), -1);
    QCOMPARE(GetTARNIXMemLength(handle), 0u);
    QCOMPARE(BeginTARNIXLive(handle), -1);
    QCOMPARE(StopTARNIXLive(handle), -1);
    QCOMPARE(GetTARNIXLiveFrame(handle, &w, &h, &bpp, &channels, buffer), -1);
    QCOMPARE(CloseTARNIX(handle), -1);
    QCOMPARE((QVector<double> {d, min, max, step}), QVector<double>(4, 77));
    QCOMPARE((QVector<uint32_t> {count, w, h, bpp, channels}), QVector<uint32_t>(5, 77));
    QCOMPARE(QByteArray(text), QByteArray("untouched"));
}

} // namespace support

#endif
