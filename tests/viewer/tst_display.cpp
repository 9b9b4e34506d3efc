// What the window shows of a published frame (each sample layout, stretched over the
// image label, frames it must ignore), the scaling threads (a busy pool, passes one after
// another), MORAVEL_DISPLAY_SIMD, the rate window and the two counter labels.
#include "support.h"

#include "display/scaleframe.h"
#include "referencepictures.h"
#include "display/scalingthreads.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

bool processImageData(Moravel &window)
{
    return QMetaObject::invokeMethod(&window, "processImageData");
}

// The picture as the conversion table describes it: one byte per shown sample, grey or
// red, green, blue.
QImage shownImage(const QByteArray &samples, int width, int height, int channels)
{
    return QImage(reinterpret_cast<const uchar *>(samples.constData()), width, height,
                  width * channels,
                  channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888)
        .copy();
}

QImage rgb32(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

const qint64 epochMs = 1700000000000; // frame times are wall-clock milliseconds

// Keeps one thread of the global pool busy until released.
class Blocker : public QRunnable
{
public:
    Blocker(QSemaphore &started, QSemaphore &release)
        : started(started), release(release)
    { }
    void run() override
    {
        started.release();
        release.acquire();
    }

private:
    QSemaphore &started;
    QSemaphore &release;
};

// Random frame bytes.
std::vector<uint8_t> randomFrame(size_t length, unsigned seed)
{
    std::vector<uint8_t> frame(length);
    std::mt19937 random(seed);
    for (uint8_t &byte : frame)
        byte = uint8_t(random());
    return frame;
}

} // namespace

class TestDisplay : public QObject
{
    Q_OBJECT

private slots:
    void conversion_data();
    void conversion();
    void stretchesOverLabel();
#ifndef MORAVEL_TSAN
    // ThreadSanitizer builds scale on the calling thread: there is no pool to keep busy.
    void busyPool();
#endif
    void passAfterPass_data();
    void passAfterPass();
    void unknownSimdLevel_data();
    void unknownSimdLevel();
    void keepsLastPicture_data();
    void keepsLastPicture();
    void rateWindow_data();
    void rateWindow();
    void fpsLabel_data();
    void fpsLabel();
    void frameLabel_data();
    void frameLabel();
};

void TestDisplay::conversion_data()
{
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("shown");
    // The stored Qt 5 picture of the stretched frame, where Qt 6 scales the literal one
    // to other pixels.
    QTest::addColumn<QString>("stored");

    QTest::newRow("8-bit grey, 2x2") << 8u << 1u << 2 << 2 << QByteArray("\x0a\x14\x1e\x28")
                                     << QByteArray("\x0a\x14\x1e\x28") << QString();
    QTest::newRow("16-bit grey: the high byte")
        << 16u << 1u << 2 << 1 << QByteArray("\x34\x12\xff\x80") << QByteArray("\x12\x80")
        << QString("conversion-16bit-1ch-2x1");
    QTest::newRow("8-bit colour: first and third trade places")
        << 8u << 3u << 1 << 1 << QByteArray("\x01\x02\x03") << QByteArray("\x03\x02\x01")
        << QString();
    QTest::newRow("16-bit colour: high bytes, first and third trade places")
        << 16u << 3u << 1 << 1 << QByteArray("\xa0\xa1\xb0\xb1\xc0\xc1")
        << QByteArray("\xc1\xb1\xa1") << QString();
}

// The converted frame, exactly, and the label's picture: that frame smoothly stretched
// over the whole label.
void TestDisplay::conversion()
{
    QFETCH(uint, bpp);
    QFETCH(uint, channels);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, shown);
    QFETCH(QString, stored);
    const QImage expected = shownImage(shown, width, height, int(channels));

    // At the frame's own size the picture is the plain conversion.
    const QImage converted
        = scaleFrame(reinterpret_cast<const uint8_t *>(frame.constData()), uint32_t(width),
                     uint32_t(height), bpp, channels, QSize(width, height));
    QCOMPARE(converted, rgb32(expected));

    support::Window window;
    support::publish(frame, uint32_t(width), uint32_t(height), bpp, channels);
    QVERIFY(processImageData(*window));
    const QPixmap pixmap = support::labelPixmap(*window);
    QCOMPARE(pixmap.size(), QSize(511, 321));
    const QImage stretched
        = expected.scaled(511, 321, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (stored.isEmpty())
        QCOMPARE(rgb32(pixmap.toImage()), rgb32(stretched));
    else
        reference::compare(stored, rgb32(pixmap.toImage()), stretched);
}

void TestDisplay::stretchesOverLabel()
{
    const int width = 1920;
    const int height = 1080;
    QByteArray frame(width * height, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[y * width + x] = char((x + 3 * y) & 0xff);

    support::Window window;
    support::publish(frame, width, height, 8, 1);
    QVERIFY(processImageData(*window));
    const QPixmap pixmap = support::labelPixmap(*window);
    QCOMPARE(pixmap.size(), QSize(511, 321));
    QCOMPARE(pixmap.size(), support::widget<QLabel>(*window, "label_Image")->size());
    QCOMPARE(rgb32(pixmap.toImage()),
             rgb32(shownImage(frame, width, height, 1)
                       .scaled(511, 321, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

#ifndef MORAVEL_TSAN
// Every thread of the global pool busy elsewhere: a frame big enough to be shared out is
// scaled all the same, without waiting for the pool, also by threads woken ahead (as many
// as the frame before needed, so queued here), and threads woken ahead for nothing end.
void TestDisplay::busyPool()
{
    const uint32_t width = 1920, height = 1080;
    const std::vector<uint8_t> frame = randomFrame(size_t(width) * height, 7);
    const QSize size(511, 321);
    const QImage expected = scaleFrame(frame.data(), width, height, 8, 1, size);

    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore started, release;
    for (int i = 0; i < threads; ++i)
        pool->start(new Blocker(started, release));
    QVERIFY(started.tryAcquire(threads, 10000));
    QImage picture, wokenAhead;
    std::atomic<bool> returned {false};
    std::thread scaler([&] {
        picture = scaleFrame(frame.data(), width, height, 8, 1, size);
        {
            ScalingThreads threads;
            wokenAhead = threads.scale(frame.data(), width, height, 8, 1, size);
        }
        { ScalingThreads unused; }
        returned = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!returned && waited.elapsed() < 10000)
        QThread::msleep(5);
    const bool inTime = returned;
    release.release(threads);
    scaler.join();
    pool->waitForDone();
    QVERIFY2(inTime, "scaling waited for the busy pool");
    QCOMPARE(picture, expected);
    QCOMPARE(wokenAhead, expected);
}
#endif

void TestDisplay::passAfterPass_data()
{
    // Frames scaled one after the other with the same threads, as WxH>WxH; the big ones
    // are shared out among the pool's threads, the small ones not.
    QTest::addColumn<QStringList>("passes");

    QTest::newRow("big, big") << QStringList {"1920x1080>511x321", "1920x1080>511x321"};
    QTest::newRow("big, small, big")
        << QStringList {"1920x1080>511x321", "64x48>511x321", "4096x2160>1022x642"};
    QTest::newRow("small, big") << QStringList {"64x48>511x321", "1920x1080>1022x642"};
    QTest::newRow("big down, big up") << QStringList {"2048x1536>511x321", "640x480>1600x1200"};
}

// Every pass with the same threads (woken ahead for the first, by the pass for the later
// ones) writes all its rows: the same picture as on one thread.
void TestDisplay::passAfterPass()
{
    QFETCH(QStringList, passes);
    struct Pass
    {
        QSize frame, picture;
        std::vector<uint8_t> bytes;
        QImage expected;
    };
    std::vector<Pass> frames;
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    for (const QString &pass : passes) {
        const QStringList sizes = pass.split('>');
        const QStringList frame = sizes[0].split('x');
        const QStringList picture = sizes[1].split('x');
        Pass p {QSize(frame[0].toInt(), frame[1].toInt()),
                QSize(picture[0].toInt(), picture[1].toInt()), {}, {}};
        // 16-bit colour, each pass's frame its own.
        p.bytes = randomFrame(size_t(p.frame.width()) * size_t(p.frame.height()) * 6,
                              unsigned(frames.size()) + 11);
        p.expected = scaleFrame(p.bytes.data(), uint32_t(p.frame.width()),
                                uint32_t(p.frame.height()), 16, 3, p.picture);
        frames.push_back(std::move(p));
    }
    pool->setMaxThreadCount(threads);

    // The frame before this test was big, so threads are woken ahead.
    const std::vector<uint8_t> warm = randomFrame(size_t(1920) * 1080, 3);
    scaleFrame(warm.data(), 1920, 1080, 8, 1, QSize(511, 321));
    ScalingThreads scaling;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Pass &p = frames[i];
        const QImage picture = scaling.scale(p.bytes.data(), uint32_t(p.frame.width()),
                                             uint32_t(p.frame.height()), 16, 3, p.picture);
        QVERIFY2(picture == p.expected, qPrintable(passes[int(i)]));
    }
}

void TestDisplay::unknownSimdLevel_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("reported");

    QTest::newRow("none") << "none" << false;
    QTest::newRow("sse4.1") << "sse4.1" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("avx512") << "avx512" << true;
    QTest::newRow("SSE4.1") << "SSE4.1" << true;
}

// This program's conversion test with MORAVEL_DISPLAY_SIMD set: a value it does not know
// is said once on stderr and the kernels are chosen as without it.
void TestDisplay::unknownSimdLevel()
{
    QFETCH(QString, value);
    QFETCH(bool, reported);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORAVEL_DISPLAY_SIMD", value);
    process.setProcessEnvironment(env);
    // Text mode: a Windows child ends its lines with \r\n.
    process.start(QCoreApplication::applicationFilePath(), QStringList {"conversion"},
                  QIODevice::ReadOnly | QIODevice::Text);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardOutput().constData());
    QStringList lines;
    for (const QString &line : QString::fromUtf8(process.readAllStandardError()).split('\n'))
        if (line.contains("MORAVEL_DISPLAY_SIMD"))
            lines << line;
    QCOMPARE(lines, reported ? QStringList {"moravel: ignoring MORAVEL_DISPLAY_SIMD=\"" + value
                                            + "\" (expected none or sse4.1)"}
                             : QStringList());
}

void TestDisplay::keepsLastPicture_data()
{
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<uint>("width");
    QTest::addColumn<bool>("withBuffer");

    QTest::newRow("12-bit, 2 channels") << 12u << 2u << 2u << true;
    QTest::newRow("8-bit, 2 channels") << 8u << 2u << 2u << true;
    QTest::newRow("16-bit, 4 channels") << 16u << 4u << 2u << true;
    QTest::newRow("buffers released") << 8u << 1u << 2u << false;
    QTest::newRow("nothing published") << 8u << 1u << 0u << true;
}

void TestDisplay::keepsLastPicture()
{
    QFETCH(uint, bpp);
    QFETCH(uint, channels);
    QFETCH(uint, width);
    QFETCH(bool, withBuffer);

    support::Window window;
    support::publish(QByteArray("\x80"), 1, 1, 8, 1);
    QVERIFY(processImageData(*window));
    const QPixmap before = support::labelPixmap(*window);
    QVERIFY(!before.isNull());

    support::publish(QByteArray(64, '\x40'), width, width, bpp, channels);
    if (!withBuffer) {
        std::free(imageBuffer);
        imageBuffer = nullptr;
    }
    QVERIFY(processImageData(*window));
    QCOMPARE(support::labelPixmap(*window).cacheKey(), before.cacheKey());
}

void TestDisplay::rateWindow_data()
{
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<QVector<qint64>>("frameMs");
    QTest::addColumn<QStringList>("closed"); // "arrival: frames/elapsed"

    const auto every10ms = [](qint64 last) {
        QVector<qint64> times;
        for (qint64 ms = 10; ms <= last; ms += 10)
            times.append(ms);
        return times;
    };
    QTest::newRow("10 ms frames up to 500 ms") << qint64(0) << every10ms(500) << QStringList();
    QTest::newRow("10 ms frames up to 1020 ms")
        << qint64(0) << every10ms(1020) << QStringList {"510: 51/510", "1020: 51/510"};
    QTest::newRow("first frame after 2000 ms")
        << qint64(0) << QVector<qint64> {2000} << QStringList {"2000: 1/2000"};
    QTest::newRow("clock steps back")
        << qint64(1000) << QVector<qint64> {1100, 400, 900, 1500, 1501}
        << QStringList {"1501: 5/501"};
}

void TestDisplay::rateWindow()
{
    QFETCH(qint64, startMs);
    QFETCH(QVector<qint64>, frameMs);
    QFETCH(QStringList, closed);

    uint32_t lastCount = 0;
    int64_t windowStart = epochMs + startMs;
    QStringList windows;
    for (int i = 0; i < frameMs.size(); ++i) {
        FpsWindow window {0, 0};
        if (rateWindowStep(uint32_t(i + 1), epochMs + frameMs[i], lastCount, windowStart, window))
            windows.append(
                QString("%1: %2/%3").arg(frameMs[i]).arg(window.frames).arg(window.elapsedMs));
    }
    QCOMPARE(windows, closed);
}

void TestDisplay::fpsLabel_data()
{
    QTest::addColumn<uint>("frames");
    QTest::addColumn<uint>("elapsedMs");
    QTest::addColumn<QString>("text");

    QTest::newRow("51 in 510 ms") << 51u << 510u << "FPS : 100.0000";
    QTest::newRow("15 in 501 ms") << 15u << 501u << "FPS : 29.9401";
    QTest::newRow("1 in 2000 ms") << 1u << 2000u << "FPS : 0.5000";
}

void TestDisplay::fpsLabel()
{
    QFETCH(uint, frames);
    QFETCH(uint, elapsedMs);
    QFETCH(QString, text);

    support::Window window;
    fpsWindow = FpsWindow {frames, elapsedMs};
    QVERIFY(QMetaObject::invokeMethod(&*window, "showFPS"));
    QCOMPARE(support::widget<QLabel>(*window, "label_FPS")->text(), text);
}

void TestDisplay::frameLabel_data()
{
    QTest::addColumn<uint>("count");
    QTest::addColumn<QString>("text");

    QTest::newRow("1234") << 1234u << "Frame : 1234";
    QTest::newRow("largest count") << 4294967295u << "Frame : 4294967295";
}

void TestDisplay::frameLabel()
{
    QFETCH(uint, count);
    QFETCH(QString, text);

    support::Window window;
    frameCount = count;
    QVERIFY(QMetaObject::invokeMethod(&*window, "showFrame"));
    QCOMPARE(support::widget<QLabel>(*window, "label_Frame")->text(), text);
}

QTEST_MAIN(TestDisplay)
#include "tst_display.moc"
