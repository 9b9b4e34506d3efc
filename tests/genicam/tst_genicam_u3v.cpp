// The GenICam library's USB3 Vision path end to end: the SDK functions on an emulated
// USB3 Vision camera (u3vcamera.h) that the real libusb and Aravis of this process reach
// through umockdev. ctest runs it with LD_PRELOAD=libumockdev-preload.so.0, only the
// USB3Vision interface, once per Aravis USB stream mode (TARNIX_GENICAM_USB_MODE).

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "genicamsupport.h"
#include "tarnix.h"
#include "tarnix_genicam.h"
#include "u3vcamera.h"
#include "u3vpattern.h"
#include "viewercalls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QtTest>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace u3v;

namespace {

// Generous upper bounds on how long a call may block (docs/genicam.md: 10 ms per frame
// call, 1.6 s on the camera's thread, 400 ms for Stop and Close, 3 s for an open).
const qint64 frameCallMs = 250;
const qint64 cameraCallMs = 3000;
const qint64 openBoundMs = 6000;

using support::delivered;
using support::Frame;
using support::grab;

struct Geometry
{
    uint32_t format = Mono8, bits = 8, width = 0, height = 0, x = 0, y = 0, bin = 1;
};

// The frame the library should deliver of camera frame `index`.
std::vector<uint8_t> expectedFrame(const Geometry &g, uint64_t index)
{
    std::vector<uint8_t> out;
    uint8_t raw[3];
    const QString format = QString::fromLatin1(pixelFormatName(g.format));
    for (uint32_t row = 0; row < g.height; ++row) {
        for (uint32_t col = 0; col < g.width; ++col) {
            rawPixel(g.format, index, col, row, g.x, g.y, g.bin, g.bin, raw);
            const std::vector<uint8_t> px = delivered(format, raw, g.bits);
            out.insert(out.end(), px.begin(), px.end());
        }
    }
    return out;
}

// The pattern repeats every 256 frames: some index in [0, 256) gives every byte.
bool matchesPattern(const Frame &frame, const Geometry &g)
{
    const size_t length = frame.length();
    if (frame.width != g.width || frame.height != g.height || frame.bpp != g.bits
        || length > frame.bytes.size())
        return false;
    Geometry first = g;
    first.width = 1;
    first.height = 1;
    for (uint64_t index = 0; index < 256; ++index) {
        const std::vector<uint8_t> head = expectedFrame(first, index);
        if (std::memcmp(head.data(), frame.bytes.data(), head.size()) != 0)
            continue;
        const std::vector<uint8_t> all = expectedFrame(g, index);
        if (all.size() == length && std::memcmp(all.data(), frame.bytes.data(), length) == 0)
            return true;
    }
    return false;
}

std::string cameraId(const CameraOptions &o)
{
    // Aravis 0.8 names a USB3 Vision camera vendor-GUID-serial (its device id).
    return o.identity.vendor + "-" + o.identity.guid + "-" + o.identity.serial;
}

bool scanFor(const std::string &id, int ms = 8000)
{
    const bool trace = std::getenv("U3V_TEST_TRACE") != nullptr;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (u3v::scanLists(id))
            return true;
        if (trace) {
            const uint32_t count = ScanTARNIX();
            for (uint32_t i = 0; i < count; ++i) {
                char text[TARNIX_TEXT_LENGTH] = {};
                GetTARNIXId(i, text);
                qInfo("listed: %s", text);
            }
        }
        QThread::msleep(100);
    }
    return false;
}

CameraOptions optionsFor(Layout layout, bool colour)
{
    CameraOptions o;
    o.layout = layout;
    o.colour = colour;
    // One serial per kind, so that no id stands for two different cameras.
    o.identity.serial = std::string("EMU-") + layoutName(layout) + (colour ? "" : "-mono");
    o.identity.guid = "U3V-" + std::to_string(int(layout) * 2 + (colour ? 0 : 1));
    return o;
}

// What this process writes on stderr while `call` runs.
std::string stderrOf(const std::function<void()> &call)
{
    std::fflush(stderr);
    FILE *file = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    if (!file || saved < 0)
        return "(stderr not captured)";
    dup2(fileno(file), STDERR_FILENO);
    call();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    std::rewind(file);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    std::fclose(file);
    return text;
}

int occurrences(const std::string &text, const std::string &part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// This process's CPU time, in seconds.
double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

qint64 timed(const std::function<int()> &call, int &result)
{
    QElapsedTimer timer;
    timer.start();
    result = call();
    return timer.elapsed();
}

// A capture thread looping on frames as the viewer's does, counting those it got, until
// stopped.
class FrameLoop
{
public:
    FrameLoop(TarnixHandle handle, std::vector<uint8_t> &buffer)
        : thread_([this, handle, &buffer] {
              uint32_t w, h, b, c;
              while (!stop_) {
                  if (GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) == 0)
                      ++got;
              }
          })
    {
    }
    ~FrameLoop() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::atomic<int> got {0};

private:
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// Every thread of this process on `cpus` (threads started later inherit it from theirs).
void pinThreads(const cpu_set_t &cpus)
{
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks)
        sched_setaffinity(pid_t(task.toInt()), sizeof cpus, &cpus);
}

} // namespace

class TestGenicamU3v : public QObject
{
    Q_OBJECT

private:
    U3vCamera *camera = nullptr;
    CameraOptions current;
    TarnixHandle handle = nullptr;

    // The emulated camera as `options` describe it, listed and opened through the viewer's
    // first steps.
    void openCamera(const CameraOptions &options)
    {
        if (cameraId(options) != cameraId(current) || !camera->plugged()) {
            camera->unplug();
            camera->replug(options);
            current = options;
        }
        QVERIFY2(scanFor(cameraId(options)), cameraId(options).c_str());
        QElapsedTimer timer;
        timer.start();
        handle = OpenTARNIX(cameraId(options).c_str());
        QVERIFY(handle);
        QVERIFY(timer.elapsed() < openBoundMs);
        QCOMPARE(SetTARNIXReadMode(handle, 0), 0);
        QCOMPARE(SetTARNIXStreamMode(handle, STREAM_MODE_LIVE), 0);
        QCOMPARE(InitTARNIX(handle), 0);
    }

    // Streams the open camera in 8 bits and takes its first frame into `frame`.
    void streamEightBits(Frame &frame)
    {
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8.0), 0);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        QVERIFY(grab(handle, frame));
    }

    Geometry fullFrame(uint32_t format, uint32_t bits) const
    {
        Geometry g;
        g.format = format;
        g.bits = bits;
        g.width = current.sensorWidth;
        g.height = current.sensorHeight;
        return g;
    }

private slots:
    void initTestCase()
    {
        if (!std::getenv("LD_PRELOAD") || !std::strstr(std::getenv("LD_PRELOAD"), "umockdev"))
            QSKIP("needs LD_PRELOAD=libumockdev-preload.so.0");
        current = optionsFor(Layout::FloatNoInc, true);
        camera = new U3vCamera(current);
        std::string error;
        QVERIFY2(camera->start(&error), error.c_str());
        // The testbed exists before the library's libusb looks for devices.
        QCOMPARE(InitTARNIXResource(), 0);
    }

    void cleanup()
    {
        if (handle) {
            StopTARNIXLive(handle);
            CloseTARNIX(handle);
        }
        handle = nullptr;
        if (camera && !camera->plugged())
            camera->replug(current);
        if (camera)
            camera->setFrameRate(current.framesPerSecond);
    }

    void cleanupTestCase()
    {
        ReleaseTARNIXResource();
        delete camera;
        camera = nullptr;
    }

    void discovery()
    {
        QVERIFY(scanFor(cameraId(current)));
        // The id is Aravis's own for the device.
        arv_update_device_list();
        bool aravisKnows = false;
        for (unsigned i = 0; i < arv_get_n_devices(); ++i)
            aravisKnows = aravisKnows || cameraId(current) == arv_get_device_id(i);
        QVERIFY(aravisKnows);
        QCOMPARE(QByteArray(cameraId(current).c_str()), QByteArray("Emulated-U3V-0-EMU-float-noinc"));
    }

    // The viewer's Connect, step by step, as src/moravel.cpp makes it.
    void viewerConnectSequence_data()
    {
        QTest::addColumn<int>("layout");
        for (Layout l : {Layout::FloatNoInc, Layout::FloatInc, Layout::Integer, Layout::Converter})
            QTest::newRow(layoutName(l)) << int(l);
    }

    void viewerConnectSequence()
    {
        QFETCH(int, layout);
        openCamera(optionsFor(Layout(layout), true));
        if (QTest::currentTestFailed())
            return;
        uint32_t count = 0;
        QCOMPARE(GetTARNIXNumberOfReadModes(handle, &count), 0);
        QVERIFY(count >= 1);
        QCOMPARE(IsTARNIXControlAvailable(handle, CONTROL_BIN_2X2), 0);
        QCOMPARE(IsTARNIXControlAvailable(handle, CONTROL_BIN_4X4), 0);
        double chipW, chipH, pixW, pixH;
        uint32_t width, height, bpp;
        QCOMPARE(GetTARNIXChipInfo(handle, &chipW, &chipH, &width, &height, &pixW, &pixH, &bpp), 0);
        QCOMPARE(width, current.sensorWidth);
        QCOMPARE(height, current.sensorHeight);
        QCOMPARE(bpp, 16u);
        QCOMPARE(pixW, 3.45);
        QCOMPARE(SetTARNIXBinMode(handle, 1, 1), 0);
        QCOMPARE(SetTARNIXResolution(handle, 0, 0, width, height), 0);
        QCOMPARE(IsTARNIXControlAvailable(handle, CONTROL_COLOR_SENSOR), 0);
        QCOMPARE(SetTARNIXDebayerOnOff(handle, false), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 16.0), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_EXPOSURE, 20000.0), 0);
        for (int control : {CONTROL_GAIN, CONTROL_OFFSET, CONTROL_USBTRAFFIC}) {
            double min = 0, max = 100, step = 1;
            QCOMPARE(GetTARNIXParamMinMaxStep(handle, control, &min, &max, &step), 0);
            QVERIFY(min < max);
            QCOMPARE(SetTARNIXParam(handle, control, control == CONTROL_USBTRAFFIC ? 50.0 : 20.0), 0);
        }
        QVERIFY(GetTARNIXMemLength(handle) >= width * height * 6);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        Geometry g = fullFrame(BayerRG8, 16);
        QVERIFY(matchesPattern(frame, g));
        QCOMPARE(StopTARNIXLive(handle), 0);
        QCOMPARE(CloseTARNIX(handle), 0);
        handle = nullptr;
    }

    // Each setting in its feature's register, in the feature's unit, over the layouts.
    void settings_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("control");
        QTest::addColumn<double>("asked");
        QTest::addColumn<QString>("feature");
        QTest::addColumn<double>("written"); // the feature's value afterwards
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        const int fn = int(Layout::FloatNoInc), fi = int(Layout::FloatInc),
                  in = int(Layout::Integer), cv = int(Layout::Converter);
        // Float features without <Inc>: a step of 0 (continuous).
        QTest::newRow("float-noinc exposure") << fn << int(CONTROL_EXPOSURE) << 20000.0 << "ExposureTime" << 20000.0 << 10.0 << 1e6 << 0.0;
        QTest::newRow("float-noinc exposure at its minimum") << fn << int(CONTROL_EXPOSURE) << 10.0 << "ExposureTime" << 10.0 << 10.0 << 1e6 << 0.0;
        QTest::newRow("float-noinc gain") << fn << int(CONTROL_GAIN) << 20.0 << "Gain" << 20.0 << 0.0 << 24.0 << 0.0;
        QTest::newRow("float-noinc gain clamped") << fn << int(CONTROL_GAIN) << 100.0 << "Gain" << 24.0 << 0.0 << 24.0 << 0.0;
        QTest::newRow("float-noinc offset") << fn << int(CONTROL_OFFSET) << 20.0 << "BlackLevel" << 20.0 << 0.0 << 255.0 << 0.0;
        // Traffic on the simulated camera's scale, as the share of the link (the limit's
        // maximum, 400 MB/s) the camera keeps: all at 0, three quarters at 50, half at 100.
        QTest::newRow("float-noinc traffic 0") << fn << int(CONTROL_USBTRAFFIC) << 0.0 << "DeviceLinkThroughputLimit" << 4e8 << 0.0 << 100.0 << 1.0;
        QTest::newRow("float-noinc traffic 50") << fn << int(CONTROL_USBTRAFFIC) << 50.0 << "DeviceLinkThroughputLimit" << 3e8 << 0.0 << 100.0 << 1.0;
        QTest::newRow("float-noinc traffic 100") << fn << int(CONTROL_USBTRAFFIC) << 100.0 << "DeviceLinkThroughputLimit" << 2e8 << 0.0 << 100.0 << 1.0;
        QTest::newRow("float-inc exposure") << fi << int(CONTROL_EXPOSURE) << 20000.0 << "ExposureTime" << 20000.0 << 10.0 << 1e6 << 10.0;
        QTest::newRow("float-inc gain") << fi << int(CONTROL_GAIN) << 12.5 << "Gain" << 12.5 << 0.0 << 24.0 << 0.1;
        QTest::newRow("float-inc offset") << fi << int(CONTROL_OFFSET) << 20.0 << "BlackLevel" << 20.0 << 0.0 << 255.0 << 0.25;
        // Integer features: rounded to the step from the minimum.
        QTest::newRow("integer exposure") << in << int(CONTROL_EXPOSURE) << 20004.0 << "ExposureTimeAbs" << 20000.0 << 10.0 << 1e6 << 10.0;
        QTest::newRow("integer gain") << in << int(CONTROL_GAIN) << 20.0 << "GainRaw" << 20.0 << 0.0 << 480.0 << 1.0;
        QTest::newRow("integer gain clamped") << in << int(CONTROL_GAIN) << 1000.0 << "GainRaw" << 480.0 << 0.0 << 480.0 << 1.0;
        QTest::newRow("integer offset") << in << int(CONTROL_OFFSET) << 20.0 << "BlackLevelRaw" << 20.0 << 0.0 << 255.0 << 1.0;
        QTest::newRow("integer traffic 1") << in << int(CONTROL_USBTRAFFIC) << 1.0 << "DeviceLinkThroughputLimit" << 3.98e8 << 0.0 << 100.0 << 1.0;
        // Converters over integer registers: exposure in 10 µs, gain in 0.1 dB, black level
        // in quarters.
        QTest::newRow("converter exposure") << cv << int(CONTROL_EXPOSURE) << 20000.0 << "ExposureTime" << 20000.0 << 10.0 << 1e6 << 0.0;
        QTest::newRow("converter gain") << cv << int(CONTROL_GAIN) << 12.5 << "Gain" << 12.5 << 0.0 << 24.0 << 0.0;
        QTest::newRow("converter offset") << cv << int(CONTROL_OFFSET) << 20.0 << "BlackLevel" << 20.0 << 0.0 << 255.0 << 0.0;
    }

    void settings()
    {
        QFETCH(int, layout);
        QFETCH(int, control);
        QFETCH(double, asked);
        QFETCH(QString, feature);
        QFETCH(double, written);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        openCamera(optionsFor(Layout(layout), true));
        if (QTest::currentTestFailed())
            return;
        double low = -1, high = -1, inc = -1;
        QCOMPARE(GetTARNIXParamMinMaxStep(handle, control, &low, &high, &inc), 0);
        QCOMPARE(low, min);
        QCOMPARE(high, max);
        QVERIFY2(qAbs(inc - step) < 1e-6, qPrintable(QString::number(inc)));
        camera->clearJournal();
        QCOMPARE(SetTARNIXParam(handle, control, asked), 0);
        const std::string name = feature.toStdString();
        const auto writes = camera->writesTo(name);
        QVERIFY2(!writes.empty(), "nothing written to the feature's register");
        QCOMPARE(writes.back().value, camera->registerValue(name));
        QVERIFY2(qAbs(camera->featureValue(name) - written) <= 1e-6 * qMax(1.0, written),
                 qPrintable(QString::number(camera->featureValue(name), 'g', 10)));
        if (control == CONTROL_USBTRAFFIC) {
            // The limit acts only while its mode is On.
            QCOMPARE(camera->registerValue("DeviceLinkThroughputLimitMode"), 1u);
        }
    }

    // Frames byte for byte for each format, binning and region, through Begin/Stop/Begin.
    void frames_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<uint32_t>("bits");
        QTest::addColumn<bool>("debayer");
        QTest::addColumn<uint32_t>("format"); // the camera's pixel format
        QTest::addColumn<uint32_t>("channels");
        QTest::addColumn<uint32_t>("bin");
        QTest::addColumn<QRect>("region"); // empty: the full frame of the bin
        QTest::newRow("RAW8 (BayerRG8)") << true << 8u << false << uint32_t(BayerRG8) << 1u << 1u << QRect();
        QTest::newRow("RAW16 (BayerRG8 in 16)") << true << 16u << false << uint32_t(BayerRG8) << 1u << 1u << QRect();
        QTest::newRow("RGB24 (RGB8)") << true << 8u << true << uint32_t(RGB8) << 3u << 1u << QRect();
        QTest::newRow("RAW8 2x2") << true << 8u << false << uint32_t(BayerRG8) << 1u << 2u << QRect();
        QTest::newRow("RAW8 region") << true << 8u << false << uint32_t(BayerRG8) << 1u << 1u << QRect(64, 32, 320, 240);
        QTest::newRow("RAW16 3x3 region") << true << 16u << false << uint32_t(BayerRG8) << 1u << 3u << QRect(8, 4, 100, 60);
        QTest::newRow("MONO8") << false << 8u << false << uint32_t(Mono8) << 1u << 1u << QRect();
        QTest::newRow("MONO16") << false << 16u << false << uint32_t(Mono16) << 1u << 1u << QRect();
        QTest::newRow("MONO16 4x4") << false << 16u << false << uint32_t(Mono16) << 1u << 4u << QRect();
    }

    void frames()
    {
        QFETCH(bool, colour);
        QFETCH(uint32_t, bits);
        QFETCH(bool, debayer);
        QFETCH(uint32_t, format);
        QFETCH(uint32_t, channels);
        QFETCH(uint32_t, bin);
        QFETCH(QRect, region);
        openCamera(optionsFor(Layout::FloatNoInc, colour));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(SetTARNIXDebayerOnOff(handle, debayer), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, double(bits)), 0);
        QCOMPARE(SetTARNIXBinMode(handle, bin, bin), 0);
        Geometry g = fullFrame(format, bits);
        g.bin = bin;
        g.width = current.sensorWidth / bin;
        g.height = current.sensorHeight / bin;
        if (!region.isEmpty()) {
            g.x = uint32_t(region.x());
            g.y = uint32_t(region.y());
            g.width = uint32_t(region.width());
            g.height = uint32_t(region.height());
            QCOMPARE(SetTARNIXResolution(handle, g.x, g.y, g.width, g.height), 0);
        }
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(BeginTARNIXLive(handle), 0);
            QCOMPARE(camera->registerValue(RegPixelFormat), format);
            QCOMPARE(camera->registerValue(RegBinningHorizontal), bin);
            QCOMPARE(camera->registerValue(RegWidth), g.width);
            Frame frame;
            QVERIFY(grab(handle, frame));
            QCOMPARE(frame.width, g.width);
            QCOMPARE(frame.height, g.height);
            QCOMPARE(frame.bpp, bits);
            QCOMPARE(frame.channels, channels);
            QVERIFY2(matchesPattern(frame, g), "the frame is not the camera's picture");
            QVERIFY(grab(handle, frame)); // a later frame is whole too
            QVERIFY(matchesPattern(frame, g));
            int result = -1;
            QVERIFY(timed([&] { return StopTARNIXLive(handle); }, result) < cameraCallMs);
            QCOMPARE(result, 0);
            QVERIFY(!camera->acquiring());
        }
        int result = -1;
        QVERIFY(timed([&] { return CloseTARNIX(handle); }, result) < cameraCallMs);
        QCOMPARE(result, 0);
        handle = nullptr;
    }

    // Traffic takes effect as the share of the link the camera keeps: at 100 it sends no
    // faster than half its link allows (the emulator honours the limit only while its mode
    // is On). A camera whose link (20 MB/s) the emulated bus can fill, 320 x 240 Mono8 at
    // up to 1000 frames a second; the rates at 0 and 50 are measured, not asserted.
    void trafficLimitsTheRate()
    {
        CameraOptions slowLink = optionsFor(Layout::FloatNoInc, false);
        slowLink.identity.serial = "EMU-link20";
        slowLink.identity.guid = "U3V-link20";
        slowLink.linkBytesPerSecond = 20000000;
        openCamera(slowLink);
        if (QTest::currentTestFailed())
            return;
        camera->setFrameRate(1000);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8.0), 0);
        QCOMPARE(SetTARNIXResolution(handle, 0, 0, 320, 240), 0);
        const double frameBytes = 320 * 240;
        QString rates;
        for (const double traffic : {0.0, 50.0, 100.0}) {
            QCOMPARE(SetTARNIXParam(handle, CONTROL_USBTRAFFIC, traffic), 0);
            const double limit = camera->featureValue("DeviceLinkThroughputLimit");
            QCOMPARE(limit, slowLink.linkBytesPerSecond * (1 - traffic / 200));
            QCOMPARE(BeginTARNIXLive(handle), 0);
            Frame frame;
            QVERIFY(grab(handle, frame));
            const uint64_t before = camera->framesSent();
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 2000)
                grab(handle, frame, 100);
            const double seconds = timer.elapsed() / 1000.0;
            const double sent = double(camera->framesSent() - before);
            QCOMPARE(StopTARNIXLive(handle), 0);
            const double allowed = seconds * limit / frameBytes;
            rates += QString(" traffic %1: %2 frames/s (the limit allows %3);")
                         .arg(traffic)
                         .arg(sent / seconds, 0, 'f', 1)
                         .arg(limit / frameBytes, 0, 'f', 1);
            QVERIFY(sent > 0);
            if (traffic == 100)
                QVERIFY2(sent <= allowed + 2, qPrintable(rates));
        }
        qInfo("%s mode:%s", qgetenv("TARNIX_GENICAM_USB_MODE").constData(), qPrintable(rates));
    }

    // TARNIX_GENICAM_USB_MODE reaches Aravis: one streaming transfer at a time when
    // synchronous, several in flight when asynchronous, the library's default.
    void usbMode()
    {
        const QByteArray asked = qgetenv("TARNIX_GENICAM_USB_MODE");
        const QByteArray mode = asked.isEmpty() ? QByteArray("async") : asked;
        if (mode != "sync" && mode != "async")
            QSKIP("TARNIX_GENICAM_USB_MODE is neither sync nor async");
        openCamera(current);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QVERIFY(grab(handle, frame));
        QCOMPARE(StopTARNIXLive(handle), 0);
        const int inFlight = camera->streamUrbsInFlightMax();
        qInfo("streaming URBs in flight at most: %d", inFlight);
        if (mode == "sync")
            QCOMPARE(inFlight, 1);
        else
            QVERIFY(inFlight > 1);
    }

    // Stop ends the run before its bound, in either USB mode, while a caller loops on
    // frames: the stop is done when it returns, not left to the camera's thread. (Aravis's
    // synchronous stream thread waits in a bulk transfer that only data or the camera's
    // 500 ms response time ends; stopped after AcquisitionStop, every Stop took the whole
    // 400 ms.) Each stop is followed by a start, as a format change makes them.
    void stopBeforeItsBound()
    {
        openCamera(current);
        if (QTest::currentTestFailed())
            return;
        camera->setFrameRate(100);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8.0), 0);
        QCOMPARE(SetTARNIXResolution(handle, 0, 0, 320, 240), 0);
        std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
        const int lateBefore = tarnixgenicam::stopsPastTheirBound();
        QList<qint64> stops;
        for (int run = 0; run < 3; ++run) {
            QCOMPARE(BeginTARNIXLive(handle), 0);
            FrameLoop capture(handle, buffer);
            QElapsedTimer timer;
            timer.start();
            while (capture.got < 5 && timer.elapsed() < 10000)
                QThread::msleep(10);
            int result = -1;
            stops.append(timed([&] { return StopTARNIXLive(handle); }, result));
            capture.stop();
            QCOMPARE(result, 0);
            QVERIFY2(capture.got >= 5, "the camera did not stream");
            QVERIFY(!camera->acquiring());
        }
        qInfo("Stop in %s mode: %lld, %lld, %lld ms", qgetenv("TARNIX_GENICAM_USB_MODE").constData(),
              stops[0], stops[1], stops[2]);
        QCOMPARE(tarnixgenicam::stopsPastTheirBound() - lateBefore, 0);
    }

    // Runs stopped as the viewer stops them, its capture thread first, while frames come,
    // with the binning changed between runs as the window does: each run's stream buffers
    // are let go with its stream. Aravis 0.8.26's asynchronous mode loses buffers whose
    // transfers were under way at the stop, a few MiB a minute of the window's changes. It
    // showed on two cores (six runs of six failed before the fix), not on one or on six,
    // so the process runs on two for this test.
    void streamBuffersLetGo()
    {
        cpu_set_t allowed, two;
        CPU_ZERO(&two);
        QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        pinThreads(two);
        struct Unpin
        {
            const cpu_set_t &cpus;
            ~Unpin() { pinThreads(cpus); }
        } unpin {allowed};
        openCamera(current);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 16.0), 0);
        std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
        for (int run = 0; run < 20; ++run) {
            QCOMPARE(BeginTARNIXLive(handle), 0);
            QVERIFY(tarnixgenicam::streamBuffersAlive() > 0);
            FrameLoop capture(handle, buffer);
            const bool streamed = QTest::qWaitFor([&] { return capture.got >= 3; }, 10000);
            QThread::msleep(150); // a few frames more: transfers under way at the stop
            capture.stop();
            QVERIFY2(streamed, "the camera did not stream");
            QCOMPARE(StopTARNIXLive(handle), 0);
            // Stop returns once the stream has gone, unless past its bound.
            QVERIFY2(QTest::qWaitFor([] { return tarnixgenicam::streamBuffersAlive() == 0; }, 3000),
                     qPrintable(QString("run %1: %2 buffers left")
                                    .arg(run)
                                    .arg(tarnixgenicam::streamBuffersAlive())));
            const uint32_t bin = 1 + run % 2;
            QCOMPARE(SetTARNIXBinMode(handle, bin, bin), 0);
            QCOMPARE(SetTARNIXResolution(handle, 0, 0, current.sensorWidth / bin,
                                         current.sensorHeight / bin),
                     0);
        }
    }

    // TARNIX_GENICAM_FRAME_RATE on a camera without AcquisitionFrameRate (the emulated one
    // has none): ignored with one line on stderr, and the camera connects and streams.
    // ctest runs this once with the setting, and the other runs check that the line is
    // not written without it.
    void frameRateWithoutTheFeature()
    {
        const bool asked = !qgetenv("TARNIX_GENICAM_FRAME_RATE").isEmpty();
        const std::string printed = stderrOf([&] { openCamera(current); });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(occurrences(printed, "has no AcquisitionFrameRate: ignoring "
                                      "TARNIX_GENICAM_FRAME_RATE"),
                 asked ? 1 : 0);
        Frame frame;
        streamEightBits(frame);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(matchesPattern(frame, fullFrame(BayerRG8, 8)));
        QCOMPARE(StopTARNIXLive(handle), 0);
    }

    // Unplugged while a capture thread loops on frames: every call returns within its
    // bound, nothing is delivered afterwards, Stop and Close succeed; plugged in again, a
    // new scan finds it and it streams.
    void unplugWhileStreaming()
    {
        openCamera(optionsFor(Layout::FloatNoInc, true));
        if (QTest::currentTestFailed())
            return;
        Frame frame;
        streamEightBits(frame);
        if (QTest::currentTestFailed())
            return;

        std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
        std::atomic<bool> stop {false}, unplugged {false};
        std::atomic<int> framesAfter {0};
        std::atomic<qint64> longest {0};
        std::thread capture([&] {
            uint32_t w, h, b, c;
            QElapsedTimer since;
            while (!stop) {
                QElapsedTimer call;
                call.start();
                const int result = GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data());
                if (call.elapsed() > longest)
                    longest = call.elapsed();
                if (unplugged && !since.isValid())
                    since.start();
                // Frames already buffered may still come in the first moments.
                if (result == 0 && since.isValid() && since.elapsed() > 500)
                    ++framesAfter;
            }
        });
        QThread::msleep(300);
        camera->unplug();
        unplugged = true;
        QThread::msleep(2000);
        // Lost and not stopped yet: nothing may keep trying to stream from it (an Aravis
        // stream thread left running resubmits at once, burning a core).
        const uint64_t submitsBefore = camera->submitsAfterUnplug();
        const double cpuBefore = cpuSeconds();
        QThread::msleep(1000);
        const double cpuLost = cpuSeconds() - cpuBefore;
        const uint64_t submitsInASecond = camera->submitsAfterUnplug() - submitsBefore;
        qInfo("URBs submitted to the unplugged camera in a second: %llu",
              (unsigned long long)submitsInASecond);
        // A setting on the lost camera fails, within the bound.
        int result = 0;
        QVERIFY(timed([&] { return SetTARNIXParam(handle, CONTROL_USBTRAFFIC, 50); }, result)
                < cameraCallMs);
        QCOMPARE(result, -1);
        stop = true;
        capture.join();
        qInfo("longest frame call after the unplug: %lld ms", qint64(longest));
        QVERIFY(longest < frameCallMs);
        QCOMPARE(int(framesAfter), 0);
        QCOMPARE(InitTARNIX(handle), -1); // reported lost: calls fail at once
        const qint64 stopMs = timed([&] { return StopTARNIXLive(handle); }, result);
        QCOMPARE(result, 0);
        QVERIFY(stopMs < cameraCallMs);
        QThread::msleep(200);
        const double cpuStoppedFrom = cpuSeconds();
        QThread::msleep(1000);
        const double cpuStopped = cpuSeconds() - cpuStoppedFrom;
        qInfo("CPU seconds in a second, lost camera before Stop: %.2f, after Stop: %.2f", cpuLost,
              cpuStopped);
        const qint64 closeMs = timed([&] { return CloseTARNIX(handle); }, result);
        handle = nullptr;
        QCOMPARE(result, 0);
        QVERIFY(closeMs < cameraCallMs);
        qInfo("after the unplug: Stop %lld ms, Close %lld ms", stopMs, closeMs);

        // Gone from the list (the newest round found nothing), then plugged in again: the
        // first scan after that must list it.
        QElapsedTimer timer;
        timer.start();
        while (u3v::scanLists(cameraId(current)) && timer.elapsed() < 8000)
            QThread::msleep(100);
        QVERIFY(!u3v::scanLists(cameraId(current)));
        QThread::msleep(1500); // a discovery round that finds nothing has ended
        camera->replug(current);
        timer.start();
        const bool firstScan = u3v::scanLists(cameraId(current));
        qInfo("first scan after the replug: %lld ms, %s", timer.elapsed(),
              firstScan ? "listed" : "not listed");
        QVERIFY(scanFor(cameraId(current)));
        openCamera(current);
        if (QTest::currentTestFailed())
            return;
        streamEightBits(frame);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(matchesPattern(frame, fullFrame(BayerRG8, 8)));
        QCOMPARE(StopTARNIXLive(handle), 0);
        QVERIFY2(submitsInASecond < 20, "the lost camera's stream was kept");
        // Released at once, the stream thread does not spin (a core) until Stop.
        QVERIFY2(cpuLost < cpuStopped + 0.5, "the lost camera's stream was kept");
        QVERIFY2(firstScan, "a scan right after the replug did not list the camera");
    }

    // A caller that never closes the handle of a camera that was lost (the window keeps the
    // one its scan opened), and opens it again once it is back: the lost connection's
    // threads and USB device file go when the new one is made, however often it happens.
    void lostConnectionLetGo()
    {
        openCamera(optionsFor(Layout::FloatNoInc, true));
        if (QTest::currentTestFailed())
            return;
        TarnixHandle kept = handle;
        handle = nullptr;
        const auto entries = QDir::NoDotAndDotDot | QDir::AllEntries;
        auto threads = [&] { return int(QDir("/proc/self/task").entryList(entries).size()); };
        auto deviceFiles = [&] {
            const QString devices
                = QString::fromStdString(camera->umockdevDir()) + "/dev/bus/usb/";
            const QDir fds("/proc/self/fd");
            int count = 0;
            for (const QString &fd : fds.entryList(entries))
                count += QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(devices) ? 1 : 0;
            return count;
        };
        const int threadsOpen = threads();
        QCOMPARE(deviceFiles(), 1);
        for (int loss = 0; loss < 3; ++loss) {
            camera->unplug();
            QCOMPARE(SetTARNIXParam(kept, CONTROL_GAIN, 1.0), -1); // noticed: lost
            camera->replug(current);
            openCamera(current);
            if (QTest::currentTestFailed())
                return;
            kept = handle;
            handle = nullptr;
            QVERIFY2(QTest::qWaitFor([&] { return threads() <= threadsOpen; }, 3000),
                     qPrintable(QString("%1 threads, %2 with one camera open")
                                    .arg(threads())
                                    .arg(threadsOpen)));
            QCOMPARE(deviceFiles(), 1);
        }
        handle = kept;
    }

    // A camera that answers nothing for a while, and a streaming endpoint that halts:
    // every call returns in time. Afterwards a stall shorter than Aravis's 2.5 s timeout
    // leaves the camera working on the same handle; a longer one, and a halt (which Aravis
    // 0.8 clears only at open), leave it reported lost, and a new open streams.
    void stallAndHalt_data()
    {
        QTest::addColumn<bool>("halt");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<bool>("lost");
        QTest::newRow("stall 1 s: kept") << false << 1000 << false;
        QTest::newRow("stall 4 s: lost") << false << 4000 << true;
        QTest::newRow("halted endpoint: lost") << true << 0 << true;
    }

    void stallAndHalt()
    {
        QFETCH(bool, halt);
        QFETCH(int, stallMs);
        QFETCH(bool, lost);
        openCamera(optionsFor(Layout::FloatNoInc, true));
        if (QTest::currentTestFailed())
            return;
        Frame frame;
        streamEightBits(frame);
        if (QTest::currentTestFailed())
            return;
        if (halt)
            camera->haltStream();
        else
            camera->stall(stallMs);
        std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
        qint64 longestFrame = 0;
        uint32_t w, h, b, c;
        // Frame calls for a while, then a setting and Stop while the camera still stalls.
        const int loopMs = halt ? 1500 : stallMs / 4;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < loopMs) {
            QElapsedTimer call;
            call.start();
            GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data());
            longestFrame = qMax(longestFrame, call.elapsed());
        }
        QVERIFY(longestFrame < frameCallMs);
        int result = 0;
        // A register write: it waits for the camera.
        const qint64 settingMs
            = timed([&] { return SetTARNIXParam(handle, CONTROL_USBTRAFFIC, 50); }, result);
        QVERIFY(settingMs < cameraCallMs);
        const qint64 stopMs = timed([&] { return StopTARNIXLive(handle); }, result);
        QCOMPARE(result, 0);
        QVERIFY(stopMs < cameraCallMs);
        qInfo("longest frame call %lld ms, setting %lld ms, Stop %lld ms", longestFrame,
              settingMs, stopMs);
        QThread::msleep(uint32_t(qMax(0, stallMs - int(timer.elapsed()))) + 500);

        // Afterwards, on the same handle: streams again, or is reported lost.
        bool streamed = false;
        for (int attempt = 0; attempt < 3 && !streamed && InitTARNIX(handle) == 0; ++attempt) {
            const qint64 beginMs = timed([&] { return BeginTARNIXLive(handle); }, result);
            QVERIFY(beginMs < cameraCallMs);
            if (result == 0)
                streamed = grab(handle, frame, 2500) && matchesPattern(frame, fullFrame(BayerRG8, 8));
            StopTARNIXLive(handle);
            if (!streamed)
                QThread::msleep(500);
        }
        if (!lost) {
            QVERIFY2(streamed, "a stall shorter than Aravis's timeout lost the camera");
        } else {
            // Reported lost: every call fails at once; a new open works.
            QVERIFY2(!streamed, "streamed again on the handle of a camera that should be lost");
            QVERIFY2(InitTARNIX(handle) == -1, "not reported lost");
            QCOMPARE(CloseTARNIX(handle), 0);
            handle = nullptr;
            qInfo("the camera was reported lost; opening it again");
            openCamera(current);
            streamEightBits(frame);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(matchesPattern(frame, fullFrame(BayerRG8, 8)));
        }
        QCOMPARE(StopTARNIXLive(handle), 0);
        QCOMPARE(CloseTARNIX(handle), 0);
        handle = nullptr;
    }
};

QTEST_GUILESS_MAIN(TestGenicamU3v)
#include "tst_genicam_u3v.moc"
