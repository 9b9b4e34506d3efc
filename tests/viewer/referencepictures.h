// The display shows the picture that the literal path gives under Qt 5: a Grayscale8 or
// RGB888 image scaled smoothly, which there equals scaling its Format_RGB32 copy. Qt 6
// scales those two formats in their own format and, for small sources at scale factors
// between 0.5 and 2, gets other pixels; its scaling of Format_RGB32 is Qt 5's. So where
// Qt 6 disagrees, the display tests hold the window to pictures that the literal path made
// under Qt 5, kept as PNG files in data/display here (remade by generate.sh there).
#ifndef REFERENCEPICTURES_H
#define REFERENCEPICTURES_H

#include <QImage>
#include <QtTest>

#include <cstdint>

namespace reference {

// Whether the literal path computed by this build is the Qt 5 picture.
constexpr bool literalIsQt5Picture = QT_VERSION < QT_VERSION_CHECK(6, 0, 0);

// The build copies data/display beside the test programs, so they find the pictures
// wherever they run (a Windows build's tests run under Wine).
inline QString path(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/display/") + name
        + QStringLiteral(".png");
}

// Checks the window's picture against the stored picture `name`, and against the literal
// path's picture wherever that is the Qt 5 one. With MORAVEL_WRITE_REFERENCES=1 (the
// generator, Qt 5 only) it stores the literal picture as `name` there, compressed the most.
inline void compare(const QString &name, const QImage &shown, const QImage &literal)
{
    const QImage expected = literal.convertToFormat(QImage::Format_RGB32);
    if (literalIsQt5Picture)
        QVERIFY2(shown == expected, qPrintable(name + ": not the literal path's picture"));
    if (qEnvironmentVariableIntValue("MORAVEL_WRITE_REFERENCES") == 1) {
        QVERIFY2(literalIsQt5Picture, "reference pictures are made by the Qt 5 build");
        // Grey pictures as grey PNG files, about half the size.
        const QImage stored
            = expected.allGray() ? expected.convertToFormat(QImage::Format_Grayscale8) : expected;
        QVERIFY2(stored.save(path(name), "PNG", 0), qPrintable(path(name)));
        return;
    }
    const QImage stored(path(name));
    QVERIFY2(!stored.isNull(), qPrintable(path(name) + " is missing"));
    QVERIFY2(shown == stored.convertToFormat(QImage::Format_RGB32),
             qPrintable(name + ": not the stored Qt 5 picture"));
}

// A frame that shows every layout's faults (channel order, the byte of a 16-bit sample that
// is shown, a kernel's tail) yet stays small as a PNG when scaled: diagonal ramps with a
// different phase per channel and per `seed`. Low bytes of 16-bit samples run another way.
inline QByteArray rampFrame(uint32_t width, uint32_t height, uint32_t bpp, uint32_t channels,
                            uint32_t seed)
{
    const int bytes = int(bpp / 8);
    QByteArray frame(int(width * height * channels) * bytes, '\0');
    char *out = frame.data();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                const auto high = char((x * 5 + y * 3 + c * 85 + seed * 37) & 0xff);
                if (bytes == 2)
                    *out++ = char((x * 11 + 255 - y + c * 29) & 0xff);
                *out++ = high;
            }
    return frame;
}

// The stored picture of the ramp frame (seed 0) of a size at a label's device size, for
// the ratio named `ratio` ("x2", "x1_5"). The 8-bit and 16-bit ramps show the same
// samples, so they share it.
inline QString deviceName(const char *ratio, uint32_t channels, uint32_t width, uint32_t height)
{
    return QString("device-%1-%2ch-%3x%4").arg(ratio).arg(channels).arg(width).arg(height);
}

} // namespace reference

#endif
