// The window's display path against the literal one: for every sample layout the table
// converts, at sizes that hit the vector kernels' tails, the thread bands and every
// direction of scaling, the label must show exactly the pixels of the literal path (under
// Qt 6, at the sizes where its scaling differs, the ones that path gave under Qt 5); and
// so must the picture at the label's device size on scaled screens.
#include "display/displaykernels.h"
#include "display/scaleframe.h"
#include "literalpath.h"
#include "referencepictures.h"
#include "support.h"

#include <QLabel>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The layouts the conversion table has a row for.
const struct
{
    uint bpp, channels;
    const char *name;
} layouts[] = {
    {8, 1, "8-bit grey"}, {16, 1, "16-bit grey"}, {8, 3, "8-bit colour"}, {16, 3, "16-bit colour"}};

QImage rgb32(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// The first pixel that differs, for the failure message.
QString firstDifference(const QImage &actual, const QImage &expected)
{
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QString("(%1, %2): %3, literal %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16, QChar('0'))
                    .arg(expected.pixel(x, y), 8, 16, QChar('0'));
    return QString();
}

// Sizes at which Qt 6 scales the literal path's images to other pixels than Qt 5: their
// frames are ramps compared with stored pictures.
bool hasReference(uint width, uint height)
{
    return (width == 3 && height == 2) || (width == 37 && height == 19)
        || (width == 641 && height == 479);
}

QString referenceName(const char *test, uint bpp, uint channels, uint width, uint height, uint seed)
{
    return QString("%1-%2bit-%3ch-%4x%5-%6")
        .arg(test)
        .arg(bpp)
        .arg(channels)
        .arg(width)
        .arg(height)
        .arg(seed);
}

// Publishes a frame the way the capture thread does (freeFrameBuffers releases it), runs
// processImageData and compares the label with the literal path. The frame is random bytes,
// or a ramp at the sizes with stored pictures (which random bytes would bloat).
void showAndCompare(Moravel &window, const char *test, uint bpp, uint channels, uint width,
                    uint height, uint seed)
{
    QLabel *label = support::widget<QLabel>(window, "label_Image");
    const size_t length = size_t(width) * height * bpp / 8 * channels;
    auto *frame = static_cast<uint8_t *>(std::malloc(length));
    QVERIFY(frame);
    const bool stored = hasReference(width, height);
    if (stored) {
        const QByteArray ramp = reference::rampFrame(width, height, bpp, channels, seed);
        std::memcpy(frame, ramp.constData(), length);
    } else {
        std::mt19937 random(seed);
        for (size_t i = 0; i < length; ++i)
            frame[i] = uint8_t(random());
    }

    freeFrameBuffers();
    lockImage();
    imageBuffer = frame;
    bufferLength = uint32_t(length);
    imageWidth = width;
    imageHeight = height;
    imageBpp = bpp;
    imageChannels = channels;
    unlockImage();

    QVERIFY(QMetaObject::invokeMethod(&window, "processImageData"));
    const QImage shown = rgb32(support::labelPixmap(window).toImage());
    const QImage literal = rgb32(
        literal::pixmap(frame, width, height, bpp, channels, label->width(), label->height())
            .toImage());

    QCOMPARE(shown.size(), label->size());
    if (stored)
        reference::compare(referenceName(test, bpp, channels, width, height, seed), shown, literal);
    else
        QVERIFY2(shown == literal, qPrintable(firstDifference(shown, literal)));
}

} // namespace

class TestDisplayIdentity : public QObject
{
    Q_OBJECT

private slots:
    void kernelSet();
    void sameAsLiteral_data();
    void sameAsLiteral();
    void keptImage();
    void deviceSize_data();
    void deviceSize();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5's scaler is the reference here, so only the Qt 5 build has these.
    void edgeSizes_data();
    void edgeSizes();
#endif
};

// The kernel set the display runs is the one this entry of the test is for: the build's
// test list says which in MORAVEL_DISPLAY_EXPECTED, set beside MORAVEL_DISPLAY_SIMD ("none",
// "sse4.1"); without it, the widest this processor has. So an entry for fewer sets cannot
// silently run the widest.
void TestDisplayIdentity::kernelSet()
{
    const QByteArray expected = qgetenv("MORAVEL_DISPLAY_EXPECTED");
    display::Rows rows = display::scaleRowsPlain;
    const char *name = "none";
#ifdef MORAVEL_X86_KERNELS
    if (expected != "none" && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1")) {
        rows = display::scaleRowsSse41;
        name = "sse4.1";
    }
    if (expected.isEmpty() && __builtin_cpu_supports("avx2")) {
        rows = display::scaleRowsAvx2;
        name = "avx2";
    }
#endif
    if (!expected.isEmpty())
        QCOMPARE(QByteArray(name), expected);
    for (const auto &layout : layouts)
        QVERIFY2(display::kernelsFor(layout.bpp, layout.channels).rows == rows,
                 qPrintable(QString("%1: not the %2 kernels").arg(layout.name, name)));
}

void TestDisplayIdentity::sameAsLiteral_data()
{
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");

    // Up both ways, the label's own size, down one way and up the other, down both
    // ways in one band and in many.
    const QSize sizes[]
        = {{1, 1}, {3, 2}, {37, 19}, {511, 321}, {2001, 13}, {641, 479}, {1920, 1080}};
    for (const auto &layout : layouts)
        for (const QSize &size : sizes)
            QTest::addRow("%s %dx%d", layout.name, size.width(), size.height())
                << layout.bpp << layout.channels << uint(size.width()) << uint(size.height());
}

void TestDisplayIdentity::sameAsLiteral()
{
    QFETCH(uint, bpp);
    QFETCH(uint, channels);
    QFETCH(uint, width);
    QFETCH(uint, height);

    support::Window window;
    support::widget<QLabel>(*window, "label_Image")->setPixmap(QPixmap());
    showAndCompare(*window, "frame", bpp, channels, width, height,
                   width * 7919u + height + bpp + channels);
}

// The window keeps its converted image between frames: a frame of the same size must
// overwrite all of it, in any layout, also while the label's pixmap shares it (a frame
// of the label's own size is not scaled), and a new size must replace it.
void TestDisplayIdentity::keptImage()
{
    const struct
    {
        uint bpp, channels, width, height;
    } frames[] = {{16, 1, 641, 479}, {16, 1, 641, 479}, {8, 3, 641, 479},  {8, 1, 511, 321},
                  {8, 1, 511, 321},  {16, 3, 37, 19},   {8, 1, 1920, 1080}};
    support::Window window;
    uint seed = 1;
    for (const auto &frame : frames) {
        showAndCompare(*window, "kept", frame.bpp, frame.channels, frame.width, frame.height,
                       seed++);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QString("frame %1: %2x%3, %4 bits, channels %5")
                                 .arg(seed - 1)
                                 .arg(frame.width)
                                 .arg(frame.height)
                                 .arg(frame.bpp)
                                 .arg(frame.channels)));
    }
}

// The label's size in device pixels at ratios 2 and 1.5 (766.5 x 481.5, rounded as Qt
// rounds a size), from full and binned frames: reducing both ways, and enlarging both
// ways (960 x 540 at ratio 2). Qt 6 scales the binned frames' literal images to other
// pixels, so theirs are stored; at 1920 x 1080 it agrees with Qt 5.
void TestDisplayIdentity::deviceSize_data()
{
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<QSize>("device");
    QTest::addColumn<bool>("stored");

    const struct
    {
        const char *name;
        qreal ratio;
    } ratios[] = {{"x2", 2}, {"x1_5", 1.5}};
    const QSize frames[] = {{1920, 1080}, {960, 540}};
    for (const auto &ratio : ratios)
        for (const auto &layout : layouts)
            for (const QSize &frame : frames)
                QTest::addRow("%s %s %dx%d", ratio.name, layout.name, frame.width(), frame.height())
                    << layout.bpp << layout.channels << uint(frame.width()) << uint(frame.height())
                    << QString(ratio.name) << QSize(511, 321) * ratio.ratio
                    << (frame.width() < 1920);
}

void TestDisplayIdentity::deviceSize()
{
    QFETCH(uint, bpp);
    QFETCH(uint, channels);
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(QString, ratio);
    QFETCH(QSize, device);
    QFETCH(bool, stored);

    const QByteArray ramp = reference::rampFrame(width, height, bpp, channels, 0);
    const auto *frame = reinterpret_cast<const uint8_t *>(ramp.constData());
    const QImage shown = scaleFrame(frame, width, height, bpp, channels, device);
    const QImage literal = rgb32(
        literal::scaledFrame(frame, width, height, bpp, channels, device.width(), device.height()));
    QCOMPARE(shown.size(), device);
    if (stored)
        reference::compare(reference::deviceName(qPrintable(ratio), channels, width, height), shown,
                           literal);
    else
        QVERIFY2(shown == literal, qPrintable(firstDifference(shown, literal)));
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Frames at the edges of each case of the scaling, at the label's sizes for ratios 1, 1.5
// and 2, against Qt 5's own scaler.
void TestDisplayIdentity::edgeSizes_data()
{
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("target");

    const struct
    {
        const char *name;
        QSize size;
    } frames[] = {{"1x1", {1, 1}},
                  {"one row", {700, 1}},
                  {"one column", {1, 500}},
                  {"smaller than the label", {300, 200}},
                  {"the label's size", {511, 321}},
                  {"the label's device size at ratio 2", {1022, 642}}};
    const QSize targets[] = {{511, 321}, {767, 482}, {1022, 642}};
    for (const auto &frame : frames)
        for (const QSize &target : targets)
            for (const auto &layout : layouts)
                QTest::addRow("%s to %dx%d, %s", frame.name, target.width(), target.height(),
                              layout.name)
                    << layout.bpp << layout.channels << frame.size << target;
}

void TestDisplayIdentity::edgeSizes()
{
    QFETCH(uint, bpp);
    QFETCH(uint, channels);
    QFETCH(QSize, frame);
    QFETCH(QSize, target);

    const auto width = uint32_t(frame.width());
    const auto height = uint32_t(frame.height());
    std::vector<uint8_t> bytes(size_t(width) * height * bpp / 8 * channels);
    std::mt19937 random(width * 31u + height + bpp + channels);
    for (uint8_t &byte : bytes)
        byte = uint8_t(random());
    const QImage shown = scaleFrame(bytes.data(), width, height, bpp, channels, target);
    const QImage literal = rgb32(literal::scaledFrame(bytes.data(), width, height, bpp, channels,
                                                      target.width(), target.height()));
    QCOMPARE(shown.size(), target);
    QVERIFY2(shown == literal, qPrintable(firstDifference(shown, literal)));
}
#endif

QTEST_MAIN(TestDisplayIdentity)
#include "tst_display_identity.moc"
