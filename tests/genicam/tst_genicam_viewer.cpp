// End to end against a camera nobody here wrote: the unchanged window, linked against the
// simulated camera library but run on the GenICam one (LD_LIBRARY_PATH), streaming from
// Aravis's GigE Vision fake camera, a process of its own that the test starts and kills.
//
// GigE Vision discovery broadcasts on every interface, so the program refuses to run
// unless it is in a network namespace whose only interface is loopback (ctest runs it
// under unshare -n).

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "camerastate.h"
#include "gigesupport.h"
#include "livemodethread.h"
#include "moravel.h"
#include "tarnix.h"
#include "windowhelpers.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <signal.h>

#include <cstring>
#include <memory>

namespace {

using support::capturing;
using support::click;
using support::FakeCamera;
using support::labelPixmap;
using support::logLines;
using support::networkInterfaces;
using support::longestEventGap;
using support::Published;
using support::published;
using support::tarnixLibrary;
using support::timedClick;
using support::widget;

const char cameraId[] = "Aravis-Fake-GV01";

// The camera's settings as Aravis reads them through a connection of its own, not
// through the library under test.
struct CameraSettings
{
    bool read = false;
    double exposureUs = 0;
    gint64 gainRaw = 0;
    QString pixelFormat;
    double frameRate = 0;
    gint64 packetSize = 0;
    gint64 packetDelay = 0; // GevSCPD
    gint64 binning = 0; // horizontal
};

// That connection: a second one to the camera, which only reads (the library holds the
// control). Opening it takes seconds, so it is kept while the camera's process lives.
class CameraReader
{
public:
    ~CameraReader() { close(); }

    CameraSettings read()
    {
        CameraSettings settings;
        GError *error = nullptr;
        if (!camera)
            camera = arv_camera_new(cameraId, &error);
        if (!camera) {
            qWarning("arv_camera_new: %s", error ? error->message : "?");
            g_clear_error(&error);
            return settings;
        }
        ArvDevice *device = arv_camera_get_device(camera);
        settings.exposureUs = arv_device_get_float_feature_value(device, "ExposureTimeAbs", &error);
        if (!error)
            settings.gainRaw = arv_device_get_integer_feature_value(device, "GainRaw", &error);
        if (!error)
            settings.pixelFormat = QString::fromLatin1(
                arv_device_get_string_feature_value(device, "PixelFormat", &error));
        if (!error)
            settings.frameRate
                = arv_device_get_float_feature_value(device, "AcquisitionFrameRate", &error);
        if (!error)
            settings.packetSize
                = arv_device_get_integer_feature_value(device, "GevSCPSPacketSize", &error);
        if (!error)
            settings.packetDelay = arv_device_get_integer_feature_value(device, "GevSCPD", &error);
        if (!error)
            settings.binning
                = arv_device_get_integer_feature_value(device, "BinningHorizontal", &error);
        if (error)
            qWarning("reading the camera's features: %s", error->message);
        settings.read = !error;
        g_clear_error(&error);
        return settings;
    }

    // Before the camera's process goes away.
    void close()
    {
        if (camera)
            g_object_unref(camera);
        camera = nullptr;
    }

private:
    ArvCamera *camera = nullptr;
};

// The fake camera draws diagonal stripes, (x + y + frame number) modulo 255 times its gain,
// in every format; a Bayer mosaic samples it per colour site. So a pixel equals the one two
// columns right and two rows up, and both dark and bright samples occur. Checked on a grid.
QString stripeFault(const Published &frame)
{
    if (frame.width < 64 || frame.height < 64 || frame.bytes.isEmpty())
        return QString("no frame (%1 x %2)").arg(frame.width).arg(frame.height);
    const size_t pixelBytes = frame.bpp / 8 * frame.channels;
    const size_t rowBytes = frame.width * pixelBytes;
    const auto *bytes = reinterpret_cast<const uint8_t *>(frame.bytes.constData());
    // The most significant byte of a sample: the last one of a little-endian 16-bit sample.
    const size_t high = frame.bpp / 8 - 1;
    int matches = 0, samples = 0, dark = 0, bright = 0;
    for (uint32_t y = 2; y < frame.height; y += 13) {
        for (uint32_t x = 0; x + 2 < frame.width; x += 7) {
            const uint8_t *pixel = bytes + y * rowBytes + x * pixelBytes;
            const uint8_t *diagonal = bytes + (y - 2) * rowBytes + (x + 2) * pixelBytes;
            ++samples;
            matches += std::memcmp(pixel, diagonal, pixelBytes) == 0;
            dark += pixel[high] < 64;
            bright += pixel[high] > 192;
        }
    }
    if (matches < samples * 95 / 100 || dark == 0 || bright == 0)
        return QString("%1 of %2 samples on their diagonal, %3 dark, %4 bright")
            .arg(matches)
            .arg(samples)
            .arg(dark)
            .arg(bright);
    return QString();
}

// Dark-to-bright changes along the middle row of the label's picture: the stripes, scaled.
int labelStripes(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull())
        return 0;
    const uchar *row = image.constScanLine(image.height() / 2);
    int stripes = 0;
    bool wasDark = row[0] < 64;
    for (int x = 1; x < image.width(); ++x) {
        if (wasDark && row[x] > 192)
            ++stripes;
        if (row[x] < 64)
            wasDark = true;
        else if (row[x] > 192)
            wasDark = false;
    }
    return stripes;
}

// Another program takes the camera: Aravis's arv-camera-test-0.8, run for `ms` and
// interrupted. The frames it completed; 0 when it could not take control (it then waits at
// "Looking for camera" with its register writes timing out).
int otherProgramFrames(int ms)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start("arv-camera-test-0.8", {"-n", cameraId});
    if (!tool.waitForStarted(5000)) {
        qWarning("arv-camera-test-0.8 did not start: %s", qPrintable(tool.errorString()));
        return -1;
    }
    QTest::qWait(ms);
    ::kill(pid_t(tool.processId()), SIGINT);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    const QString output = QString::fromLocal8Bit(tool.readAll());
    const QRegularExpression completed("n_completed_buffers\\s*=\\s*(\\d+)");
    const QRegularExpressionMatch match = completed.match(output);
    if (!match.hasMatch())
        qInfo("arv-camera-test-0.8 got no frames: %s", qPrintable(output.simplified().left(300)));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Frames counted over `ms` of streaming, per second.
double measuredRate(int ms)
{
    const uint32_t before = frameCount;
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(ms);
    return double(frameCount - before) * 1000.0 / double(timer.elapsed());
}

} // namespace

class TestGenicamViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scanConnectCapture();
    void settingsReachCamera_data();
    void settingsReachCamera();
    void formatChangeRestartsCapture_data();
    void formatChangeRestartsCapture();
    void binningRestartsCapture_data();
    void binningRestartsCapture();
    void closeWhileStreaming();
    void disconnectGivesTheCameraBack();
    void cameraKilledWhileStreaming_data();
    void cameraKilledWhileStreaming();
    void cleanupTestCase();

private:
    // Scan, pick the fake camera, connect and capture in `window`.
    bool streamFrom(QWidget &window);

    FakeCamera camera;
    CameraReader reader;
    std::unique_ptr<support::CameraWindow> window;
};

void TestGenicamViewer::initTestCase()
{
    const QStringList interfaces = networkInterfaces();
    if (interfaces != QStringList {"lo"})
        QFAIL(qPrintable("GigE Vision discovery broadcasts on every interface: run this in a "
                         "network namespace with only lo (unshare -n), not beside "
                         + interfaces.join(", ")));
    QVERIFY2(support::notOnGenicamLibrary().isEmpty(), qPrintable(support::notOnGenicamLibrary()));
    QVERIFY(camera.start());
}

bool TestGenicamViewer::streamFrom(QWidget &w)
{
    // A scan lists what the newest discovery round found: a camera that has just started
    // again may take another click, as it would for a user.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int lines = logLines(w).size();
        click(w, "pBtn_ScanCamera");
        if (!logLines(w).mid(lines).contains("ScanTARNIX no Camera be found ...")
            || timer.elapsed() > 5000)
            break;
        QTest::qWait(200);
    }
    auto *list = widget<QComboBox>(w, "comboBox_CameraList");
    const int index = list->findText(cameraId);
    if (index < 0) {
        qWarning("the scan did not list %s: %s", cameraId, qPrintable(logLines(w).join(" / ")));
        return false;
    }
    list->setCurrentIndex(index);
    click(w, "pBtn_Connect");
    if (logLines(w).last() != QString("Connected Camera,the Camera ID is ") + cameraId) {
        qWarning("connect failed: %s", qPrintable(logLines(w).join(" / ")));
        return false;
    }
    frameCount = 0;
    click(w, "pBtn_Capture");
    return logLines(w).last() == "Start capturing ..."
        && QTest::qWaitFor([] { return frameCount >= 3; }, 10000);
}

void TestGenicamViewer::scanConnectCapture()
{
    window.reset(new support::CameraWindow);
    Moravel &w = **window;
    click(w, "pBtn_ScanCamera");
    auto *list = widget<QComboBox>(w, "comboBox_CameraList");
    QVERIFY2(list->findText(cameraId) >= 0, qPrintable(logLines(w).join(" / ")));
    list->setCurrentIndex(list->findText(cameraId));

    QElapsedTimer connectTime;
    connectTime.start();
    click(w, "pBtn_Connect");
    qInfo("Connect took %lld ms", connectTime.elapsed());
    QCOMPARE(logLines(w).last(), QString("Connected Camera,the Camera ID is ") + cameraId);
    QCOMPARE(w.windowTitle(), QString("TARNIX Qt Demo | ") + cameraId);

    frameCount = 0;
    click(w, "pBtn_Capture");
    QCOMPARE(logLines(w).last(), QString("Start capturing ..."));
    QVERIFY(QTest::qWaitFor([] { return frameCount >= 3; }, 10000));

    // The count rises at the camera's own rate, neither slower nor faster.
    const CameraSettings settings = reader.read();
    QVERIFY(settings.read);
    const double rate = measuredRate(3000);
    qInfo("%s at %g fps: the window counts %.1f frames/s (%s, packet size %lld)", cameraId,
          settings.frameRate, rate, qPrintable(settings.pixelFormat),
          static_cast<long long>(settings.packetSize));
    // How many of the camera's frames a loaded machine receives complete is no check of the
    // window (every complete frame reaching the caller is tst_genicam_fake's check, the
    // lossy link's); the window counts what comes, and never more than the camera sends.
    QVERIFY2(rate >= 1 && rate <= 1.1 * settings.frameRate + 1,
             qPrintable(
                 QString("%1 frames/s against the camera's %2").arg(rate).arg(settings.frameRate)));
    QVERIFY(QTest::qWaitFor(
        [&] { return widget<QLabel>(w, "label_Frame")->text().mid(8).toUInt() >= 10; }, 5000));

    // Its stripes, moving, in the frames and in the label.
    const Published first = published();
    QCOMPARE(first.width, 2048u);
    QCOMPARE(first.height, 2048u);
    QVERIFY2(stripeFault(first).isEmpty(), qPrintable(stripeFault(first)));
    QVERIFY(QTest::qWaitFor([&] { return published().bytes != first.bytes; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return !labelPixmap(w).isNull(); }, 5000));
    const QPixmap shown = labelPixmap(w);
    QVERIFY2(labelStripes(shown) >= 2, qPrintable(QString::number(labelStripes(shown))));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QPixmap later = labelPixmap(w);
            return later.cacheKey() != shown.cacheKey() && later.toImage() != shown.toImage();
        },
        5000));
}

void TestGenicamViewer::settingsReachCamera_data()
{
    QTest::addColumn<QString>("unit"); // empty: a gain control
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("exposureUs");
    QTest::addColumn<int>("gainRaw");
    QTest::addColumn<int>("packetDelay"); // -1: not looked at

    QTest::newRow("exposure spin box, ms") << "ms"
                                           << "spinBox_Exposure" << 35 << 35000.0 << -1 << -1;
    QTest::newRow("exposure slider, us") << "us"
                                         << "hSlider_Exposure" << 800 << 800.0 << -1 << -1;
    QTest::newRow("gain slider") << ""
                                 << "hSlider_Gain" << 3 << -1.0 << 3 << -1;
    QTest::newRow("gain spin box") << ""
                                   << "spinBox_Gain" << 7 << -1.0 << 7 << -1;
    // The fake has no black level: the library accepts the offset and changes nothing.
    QTest::newRow("offset slider") << ""
                                   << "hSlider_Offset" << 30 << -1.0 << -1 << -1;
    // Traffic 0..100, the share of a gigabit link left to packets of 8192 bytes (65.8 us on
    // the wire): no delay at 0; at 1, 1/199 of a packet's time, in the fake's 1 ns ticks.
    QTest::newRow("traffic slider, 0: the whole link")
        << "" << "hSlider_Traffic" << 0 << -1.0 << -1 << 0;
    QTest::newRow("traffic spin box, 1") << "" << "spinBox_Traffic" << 1 << -1.0 << -1 << 331;
}

// While streaming: what the window sets is what the camera then holds.
void TestGenicamViewer::settingsReachCamera()
{
    QFETCH(QString, unit);
    QFETCH(QString, control);
    QFETCH(int, value);
    QFETCH(double, exposureUs);
    QFETCH(int, gainRaw);
    QFETCH(int, packetDelay);

    QVERIFY(window);
    Moravel &w = **window;
    QVERIFY(capturing(w));
    if (!unit.isEmpty())
        widget<QComboBox>(w, "comboBox_Unit")->setCurrentText(unit);
    const QByteArray name = control.toLatin1();
    if (control.startsWith("spinBox"))
        widget<QSpinBox>(w, name.constData())->setValue(value);
    else
        widget<QSlider>(w, name.constData())->setValue(value);
    QVERIFY2(logLines(w).last().endsWith(" success ..."), qPrintable(logLines(w).last()));

    const CameraSettings settings = reader.read();
    QVERIFY(settings.read);
    if (exposureUs >= 0)
        QCOMPARE(settings.exposureUs, exposureUs);
    if (gainRaw >= 0)
        QCOMPARE(settings.gainRaw, gint64(gainRaw));
    if (packetDelay >= 0)
        QCOMPARE(settings.packetDelay, gint64(packetDelay));
    // Streaming went on through the change.
    const uint32_t counted = frameCount;
    QVERIFY(QTest::qWaitFor([&] { return frameCount >= counted + 3; }, 5000));
}

void TestGenicamViewer::formatChangeRestartsCapture_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<QString>("cameraFormat"); // a prefix of the camera's PixelFormat

    // The fake offers Bayer and RGB formats, so the window offers the colour ones. Its
    // first format is RAW16: 8-bit Bayer samples in 16-bit containers.
    QTest::newRow("RAW16 to RGB24: three times the payload") << "RGB24" << 8u << 3u << "RGB8";
    QTest::newRow("RGB24 to RAW8") << "RAW8" << 8u << 1u << "Bayer";
}

// A format change while streaming stops the capture, sets the camera and captures again:
// frames of the new layout arrive, with the camera's stripes in them.
void TestGenicamViewer::formatChangeRestartsCapture()
{
    QFETCH(QString, format);
    QFETCH(uint, bpp);
    QFETCH(uint, channels);
    QFETCH(QString, cameraFormat);

    QVERIFY(window);
    Moravel &w = **window;
    QVERIFY(capturing(w));
    auto *formats = widget<QComboBox>(w, "comboBox_Format");
    QVERIFY2(formats->findText(format) >= 0, qPrintable(formats->currentText()));
    const int lines = logLines(w).size();

    formats->setCurrentText(format);
    QCOMPARE(logLines(w).mid(lines),
             (QStringList {"Stop capturing ...", "Setup " + format + " success ...",
                           "Start capturing ..."}));
    QVERIFY(capturing(w));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const Published frame = published();
            return frame.bpp == bpp && frame.channels == channels;
        },
        10000));
    const Published frame = published();
    QCOMPARE(frame.width, 2048u);
    QCOMPARE(frame.height, 2048u);
    QVERIFY2(stripeFault(frame).isEmpty(), qPrintable(stripeFault(frame)));
    QVERIFY(QTest::qWaitFor([] { return frameCount >= 10; }, 10000));

    const CameraSettings settings = reader.read();
    QVERIFY(settings.read);
    QVERIFY2(settings.pixelFormat.startsWith(cameraFormat)
                 && settings.pixelFormat.endsWith(QString::number(bpp)),
             qPrintable(settings.pixelFormat));
}

// Disconnect lets go of the camera at once: another program takes control and streams while
// the window stays open, and the window connects again after it. Closing the window does
// the same, with the program still running.
void TestGenicamViewer::disconnectGivesTheCameraBack()
{
    QVERIFY(window);
    Moravel &w = **window;
    QVERIFY(capturing(w));
    click(w, "pBtn_Disconnect");
    QCOMPARE(logLines(w).last(), QString("Disconnected Camera ..."));
    const int afterDisconnect = otherProgramFrames(3000);
    qInfo("another program after Disconnect: %d frames", afterDisconnect);
    QVERIFY2(afterDisconnect > 0, "after Disconnect another program could not take the camera");

    QVERIFY(streamFrom(w));
    w.close();
    QVERIFY(!camHandle);
    const int afterClose = otherProgramFrames(3000);
    qInfo("another program after the window closed: %d frames", afterClose);
    QVERIFY2(afterClose > 0, "after the window closed another program could not take the camera");
    window.reset();
}

void TestGenicamViewer::binningRestartsCapture_data()
{
    QTest::addColumn<QString>("bin");
    QTest::addColumn<uint>("factor");

    QTest::newRow("2x2") << "2x2" << 2u;
    QTest::newRow("4x4") << "4x4" << 4u;
    QTest::newRow("back to 1x1") << "1x1" << 1u;
}

// A binning chosen while streaming: capture stops, the camera bins, the region shrinks to the
// binned sensor and capture starts again, with frames of that size.
void TestGenicamViewer::binningRestartsCapture()
{
    QFETCH(QString, bin);
    QFETCH(uint, factor);

    QVERIFY(window);
    Moravel &w = **window;
    QVERIFY(capturing(w));
    auto *bins = widget<QComboBox>(w, "comboBox_Bin");
    QVERIFY2(bins->findText(bin) >= 0, qPrintable(bins->currentText()));
    const int lines = logLines(w).size();
    bins->setCurrentText(bin);
    QCOMPARE(logLines(w).mid(lines), (QStringList {"Stop capturing ...", "Setup " + bin + " success ...",
                                                   "Start capturing ..."}));
    QVERIFY(capturing(w));
    const uint32_t side = 2048 / factor;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const Published frame = published();
                     return frame.width == side && frame.height == side
                            && frame.bytes.size() == int(frameByteLength(side, side, frame.bpp,
                                                                         frame.channels));
                 },
                 10000),
             qPrintable(QString("%1 x %2").arg(published().width).arg(published().height)));
    const CameraSettings settings = reader.read();
    QVERIFY(settings.read);
    QCOMPARE(settings.binning, gint64(factor));
}

// The window closed while the live camera streams: the close stops the capture and gives
// the camera back, and a new window connects and streams from it.
void TestGenicamViewer::closeWhileStreaming()
{
    QVERIFY(window);
    Moravel &w = **window;
    QVERIFY(capturing(w));
    QElapsedTimer timer;
    timer.start();
    w.close();
    const qint64 closeMs = timer.elapsed();
    qInfo("streaming camera: close took %lld ms", closeMs);
    QVERIFY(!w.isVisible());
    QVERIFY(!capturing(w));
    QVERIFY(!camHandle);
    QVERIFY2(closeMs < 5000, qPrintable(QString::number(closeMs)));
    window.reset();

    window.reset(new support::CameraWindow);
    QVERIFY(streamFrom(**window));
    QVERIFY2(QTest::qWaitFor([] { return stripeFault(published()).isEmpty(); }, 5000),
             qPrintable(stripeFault(published())));
}

void TestGenicamViewer::cameraKilledWhileStreaming_data()
{
    QTest::addColumn<bool>("closeAtOnce");

    QTest::newRow("Stop and Disconnect, then the camera again in the same window") << false;
    QTest::newRow("close, then the camera again in a new window") << true;
}

// The camera's process dies while the window streams from it: the window keeps running its
// events, Stop, Disconnect and close finish in time, and once the camera is back it
// streams again without restarting the program.
void TestGenicamViewer::cameraKilledWhileStreaming()
{
    QFETCH(bool, closeAtOnce);

    if (!window || !capturing(**window)) {
        window.reset(new support::CameraWindow);
        QVERIFY(streamFrom(**window));
    }
    Moravel &w = **window;
    QVERIFY(QTest::qWaitFor([] { return frameCount >= 5; }, 5000));

    reader.close();
    camera.kill(SIGKILL);
    QTest::qWait(500); // frames already on their way may still land
    const uint32_t counted = frameCount;
    const qint64 gap = longestEventGap(3000);
    qInfo("camera killed: the longest the event loop went without running was %lld ms", gap);
    QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
    QCOMPARE(frameCount.load(), counted);
    QVERIFY(w.isVisible());

    if (closeAtOnce) {
        QElapsedTimer timer;
        timer.start();
        w.close();
        const qint64 closeMs = timer.elapsed();
        qInfo("dead camera: close took %lld ms", closeMs);
        QVERIFY(!w.isVisible());
        QVERIFY2(closeMs < 5000, qPrintable(QString::number(closeMs)));
        QVERIFY(!camHandle);
        timer.start();
        window.reset();
        qInfo("dead camera: destroying the window took %lld ms", timer.elapsed());
    } else {
        const qint64 stopMs = timedClick(w, "pBtn_Stop");
        qInfo("dead camera: Stop took %lld ms (%s)", stopMs, qPrintable(logLines(w).last()));
        QVERIFY2(stopMs < 5000, qPrintable(QString::number(stopMs)));
        QVERIFY(!capturing(w));
        const qint64 disconnectMs = timedClick(w, "pBtn_Disconnect");
        qInfo("dead camera: Disconnect took %lld ms", disconnectMs);
        QVERIFY2(disconnectMs < 5000, qPrintable(QString::number(disconnectMs)));
        QCOMPARE(logLines(w).last(), QString("Disconnected Camera ..."));
        QVERIFY(!camHandle);
    }

    QVERIFY(camera.start());
    if (!window)
        window.reset(new support::CameraWindow);
    QVERIFY(streamFrom(**window));
    QVERIFY2(QTest::qWaitFor([] { return stripeFault(published()).isEmpty(); }, 5000),
             qPrintable(stripeFault(published())));
}

void TestGenicamViewer::cleanupTestCase()
{
    window.reset();
    reader.close();
    camera.kill(SIGTERM);
}

QTEST_MAIN(TestGenicamViewer)
#include "tst_genicam_viewer.moc"
