// The GenICam camera library's SDK functions against Aravis's in-process fake camera
// (Fake_1), with the GigE Vision and USB3 Vision interfaces off; ctest runs it again with
// the fake taken as a mono sensor (TARNIX_GENICAM_SENSOR=mono).

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "config.h"
#include "emulation.h"
#include "genicamsupport.h"
#include "refusedhandle.h"
#include "tarnix.h"
#include "tarnix_genicam.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace support;
using namespace tarnixgenicam;

namespace {

const uint32_t sensorSide = 2048; // the fake

bool monoRun()
{
    return config().sensor == SensorKind::Mono;
}

// The fake's pattern is a diagonal ramp that moves by one pixel per frame: some shift along x maps
// the library's frame onto a raw one Aravis took itself, pixel for pixel, when the library's layout
// is right.
bool matchesRaw(const Frame &frame, const QString &format, const uint8_t *raw, uint32_t rawPixel)
{
    const uint32_t outPixel = frame.channels * frame.bpp / 8;
    const int width = int(frame.width);
    for (int shift = 256 - width; shift < width - 256; ++shift) {
        bool all = true;
        for (int y = 0; y < int(frame.height) && all; ++y) {
            for (int x = std::max(0, -shift); x < width && x + shift < width && all; ++x) {
                const size_t from = (size_t(y) * frame.width + size_t(x + shift)) * rawPixel;
                const std::vector<uint8_t> want = delivered(format, raw + from, frame.bpp);
                all = std::memcmp(frame.bytes.data()
                                      + (size_t(y) * frame.width + size_t(x)) * outPixel,
                                  want.data(), outPixel)
                    == 0;
            }
        }
        if (all)
            return true;
    }
    return false;
}

// GLib's criticals, such as Aravis's "assertion 'ARV_IS_CAMERA (camera)' failed", counted
// while it lives.
class CriticalCounter
{
public:
    CriticalCounter() { previous = g_log_set_default_handler(&CriticalCounter::handle, this); }
    ~CriticalCounter() { g_log_set_default_handler(previous, nullptr); }
    std::atomic<int> count {0};

private:
    static void handle(const gchar *domain, GLogLevelFlags level, const gchar *message,
                       gpointer self)
    {
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
            ++static_cast<CriticalCounter *>(self)->count;
            std::fprintf(stderr, "%s: %s\n", domain ? domain : "", message);
        }
    }
    GLogFunc previous = nullptr;
};

QString pixelFormat(TarnixHandle handle)
{
    GError *error = nullptr;
    const char *name = arv_camera_get_pixel_format_as_string(cameraOf(handle), &error);
    g_clear_error(&error);
    return QString::fromLatin1(name ? name : "");
}

double featureValue(TarnixHandle handle, const char *feature)
{
    GError *error = nullptr;
    ArvCamera *camera = cameraOf(handle);
    ArvGcNode *node = arv_device_get_feature(arv_camera_get_device(camera), feature);
    const double value = ARV_IS_GC_FLOAT(node)
        ? arv_camera_get_float(camera, feature, &error)
        : double(arv_camera_get_integer(camera, feature, &error));
    g_clear_error(&error);
    return value;
}

} // namespace

class TestGenicamFake : public QObject
{
    Q_OBJECT

private:
    TarnixHandle handle = nullptr;

    // Scans, opens Fake_1 and runs the viewer's connect sequence on it.
    void connectFake()
    {
        QVERIFY(ScanTARNIX() >= 1);
        char id[TARNIX_TEXT_LENGTH] = {};
        QCOMPARE(GetTARNIXId(0, id), 0);
        handle = OpenTARNIX(id);
        QVERIFY(handle);
        QCOMPARE(SetTARNIXReadMode(handle, 0), 0);
        QCOMPARE(SetTARNIXStreamMode(handle, STREAM_MODE_LIVE), 0);
        QCOMPARE(InitTARNIX(handle), 0);
    }

private slots:
    // Only the in-process camera.
    void initTestCase() { enableOnly("Fake"); }

    void cleanup() { releaseAll(handle); }

    void idsAndOpen()
    {
        QCOMPARE(ScanTARNIX(), 1u); // the GigE and USB3 interfaces are off
        char id[TARNIX_TEXT_LENGTH];
        std::memset(id, 'x', sizeof id);
        QCOMPARE(GetTARNIXId(0, id), 0);
        QCOMPARE(QByteArray(id), QByteArray("Fake_1"));
        QCOMPARE(GetTARNIXId(1, id), -1);
        QCOMPARE(GetTARNIXId(0, nullptr), -1);
        QVERIFY(!OpenTARNIX("No-Such-Camera"));
        QVERIFY(!OpenTARNIX(nullptr));

        TarnixHandle first = OpenTARNIX(id);
        QVERIFY(first);
        // The viewer opens again on Connect without closing: at once, and working.
        QElapsedTimer timer;
        timer.start();
        handle = OpenTARNIX(id);
        const qint64 secondMs = timer.elapsed();
        QVERIFY(handle && handle != first);
        // At once: the second handle shares the first one's device.
        qInfo("second open %lld ms", secondMs);
        QCOMPARE(cameraOf(handle), cameraOf(first));
        QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 7), 0);
        QCOMPARE(featureValue(first, "GainRaw"), 7.0);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QCOMPARE(StopTARNIXLive(handle), 0);

        // Closing one handle leaves the other working; a closed handle is unknown.
        QCOMPARE(CloseTARNIX(first), 0);
        QCOMPARE(CloseTARNIX(first), -1);
        QCOMPARE(InitTARNIX(first), -1);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 3), 0);
        QCOMPARE(featureValue(handle, "GainRaw"), 3.0);

        // Closing the newest handle gives the camera back, as the viewer's Disconnect does:
        // the older handle fails at once, its close still succeeds, and a new open
        // connects afresh.
        const TarnixHandle older = handle;
        const TarnixHandle newest = OpenTARNIX(id);
        QVERIFY(newest);
        QCOMPARE(CloseTARNIX(newest), 0);
        QVERIFY(!cameraOf(older));
        QCOMPARE(InitTARNIX(older), -1);
        // Nothing of the camera stays behind the older handle: the viewer never closes the
        // handles its scans open, and each would keep one released connection a Disconnect.
        QVERIFY2(QTest::qWaitFor([] { return tarnixgenicam::devicesAlive() == 0; }, 3000),
                 qPrintable(QString::number(tarnixgenicam::devicesAlive())));
        // Nor is it an entry of the handle table, which would grow by a scan's handles
        // every Disconnect; it is still known, once.
        QCOMPARE(tarnixgenicam::handlesHeld(), 0);
        QCOMPARE(CloseTARNIX(older), 0);
        QCOMPARE(CloseTARNIX(older), -1);
        handle = OpenTARNIX(id);
        QVERIFY(handle);
        QCOMPARE(InitTARNIX(handle), 0);
        QVERIFY(cameraOf(handle));
    }

    // The viewer's connect sequence, call for call, stopping at the first -1 as it does.
    void viewerConnectSequence()
    {
        QCOMPARE(InitTARNIXResource(), 0);
        connectFake();
        uint32_t count = 0;
        QCOMPARE(GetTARNIXNumberOfReadModes(handle, &count), 0);
        QVERIFY(count >= 1);
        double chipW, chipH, pixW, pixH;
        uint32_t width, height, bpp;
        QCOMPARE(GetTARNIXChipInfo(handle, &chipW, &chipH, &width, &height, &pixW, &pixH, &bpp), 0);
        QCOMPARE(SetTARNIXBinMode(handle, 1, 1), 0);
        QCOMPARE(SetTARNIXResolution(handle, 0, 0, width, height), 0);
        QCOMPARE(SetTARNIXDebayerOnOff(handle, false), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 16.0), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_EXPOSURE, 20000.0), 0);
        for (int control : {CONTROL_GAIN, CONTROL_OFFSET, CONTROL_USBTRAFFIC}) {
            double min = 0, max = 100, step = 1;
            GetTARNIXParamMinMaxStep(handle, control, &min, &max, &step);
            QCOMPARE(SetTARNIXParam(handle, control, control == CONTROL_USBTRAFFIC ? 50.0 : 20.0),
                     0);
        }
        QVERIFY(GetTARNIXMemLength(handle) > 0);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QCOMPARE(frame.width, width);
        QCOMPARE(frame.height, height);
        QCOMPARE(frame.bpp, 16u);
    }

    void controlAvailable_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("status");
        QTest::newRow("gain: GainRaw") << int(CONTROL_GAIN) << 0;
        QTest::newRow("offset: no BlackLevel") << int(CONTROL_OFFSET) << -1;
        QTest::newRow("exposure: ExposureTimeAbs") << int(CONTROL_EXPOSURE) << 0;
        QTest::newRow("transfer bits: the library's") << int(CONTROL_TRANSFERBIT) << 0;
        QTest::newRow("traffic: GevSCPD") << int(CONTROL_USBTRAFFIC) << 0;
        QTest::newRow("bin 2x2") << int(CONTROL_BIN_2X2) << 0;
        QTest::newRow("bin 3x3") << int(CONTROL_BIN_3X3) << 0;
        QTest::newRow("bin 4x4") << int(CONTROL_BIN_4X4) << 0;
        QTest::newRow("colour sensor: Bayer formats")
            << int(CONTROL_COLOR_SENSOR) << (monoRun() ? -1 : 0);
        QTest::newRow("unknown id") << 99 << -1;
    }

    void controlAvailable()
    {
        QFETCH(int, control);
        QFETCH(int, status);
        connectFake();
        QCOMPARE(IsTARNIXControlAvailable(handle, control), status);
    }

    void ranges_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        QTest::newRow("gain: GainRaw's own units") << int(CONTROL_GAIN) << 0 << 0.0 << 10.0 << 1.0;
        QTest::newRow("exposure: us, continuous")
            << int(CONTROL_EXPOSURE) << 0 << 10.0 << 1e7 << 0.0;
        QTest::newRow("traffic: the simulated camera's scale")
            << int(CONTROL_USBTRAFFIC) << 0 << 0.0 << 100.0 << 1.0;
        QTest::newRow("transfer bits") << int(CONTROL_TRANSFERBIT) << 0 << 8.0 << 16.0 << 8.0;
        QTest::newRow("offset: none") << int(CONTROL_OFFSET) << -1 << -1.0 << -1.0 << -1.0;
        QTest::newRow("bin: no range") << int(CONTROL_BIN_2X2) << -1 << -1.0 << -1.0 << -1.0;
    }

    void ranges()
    {
        QFETCH(int, control);
        QFETCH(int, status);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        connectFake();
        double gotMin = -1, gotMax = -1, gotStep = -1;
        QCOMPARE(GetTARNIXParamMinMaxStep(handle, control, &gotMin, &gotMax, &gotStep), status);
        QCOMPARE(gotMin, min); // nothing written on failure
        QCOMPARE(gotMax, max);
        QCOMPARE(gotStep, step);
        if (status == 0) // null out-pointers are skipped
            QCOMPARE(GetTARNIXParamMinMaxStep(handle, control, nullptr, nullptr, nullptr), 0);
    }

    void setParam_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("feature");
        QTest::addColumn<double>("written");
        QTest::newRow("gain") << int(CONTROL_GAIN) << 4.0 << 0 << "GainRaw" << 4.0;
        QTest::newRow("gain 20 clamped") << int(CONTROL_GAIN) << 20.0 << 0 << "GainRaw" << 10.0;
        QTest::newRow("gain below clamped") << int(CONTROL_GAIN) << -5.0 << 0 << "GainRaw" << 0.0;
        QTest::newRow("gain rounded") << int(CONTROL_GAIN) << 6.6 << 0 << "GainRaw" << 7.0;
        QTest::newRow("exposure") << int(CONTROL_EXPOSURE) << 20000.0 << 0 << "ExposureTimeAbs"
                                  << 20000.0;
        // Outside the camera's range: refused and unchanged, as the simulated camera does.
        QTest::newRow("exposure at its maximum")
            << int(CONTROL_EXPOSURE) << 1e7 << 0 << "ExposureTimeAbs" << 1e7;
        QTest::newRow("exposure above refused")
            << int(CONTROL_EXPOSURE) << 2e7 << -1 << "ExposureTimeAbs" << 0.0;
        QTest::newRow("exposure below refused")
            << int(CONTROL_EXPOSURE) << 1.0 << -1 << "ExposureTimeAbs" << 0.0;
        // Traffic as the delay (in the fake's ticks of 1 ns) that leaves the share of a
        // gigabit link (it gives no link speed) to its packets of 1400 bytes, 11.5 us
        // on the wire: 0 at 0, 1/199 of that at 1, 1/99 at 2; from 9 on past the fake's
        // longest delay, 1000.
        QTest::newRow("traffic 0: the whole link")
            << int(CONTROL_USBTRAFFIC) << 0.0 << 0 << "GevSCPD" << 0.0;
        QTest::newRow("traffic 1") << int(CONTROL_USBTRAFFIC) << 1.0 << 0 << "GevSCPD" << 58.0;
        QTest::newRow("traffic 2") << int(CONTROL_USBTRAFFIC) << 2.0 << 0 << "GevSCPD" << 116.0;
        QTest::newRow("traffic 50: the fake's longest delay")
            << int(CONTROL_USBTRAFFIC) << 50.0 << 0 << "GevSCPD" << 1000.0;
        QTest::newRow("traffic above 100 refused")
            << int(CONTROL_USBTRAFFIC) << 101.0 << -1 << "GevSCPD" << 0.0;
        QTest::newRow("traffic below 0 refused")
            << int(CONTROL_USBTRAFFIC) << -1.0 << -1 << "GevSCPD" << 0.0;
        QTest::newRow("offset: accepted, no-op") << int(CONTROL_OFFSET) << 20.0 << 0 << "" << 0.0;
        // Values that are not finite are refused and change nothing, where the camera has
        // the feature and where it has none.
        const struct
        {
            int control;
            const char *name, *feature;
        } controls[] = {{CONTROL_EXPOSURE, "exposure", "ExposureTimeAbs"},
                        {CONTROL_GAIN, "gain", "GainRaw"},
                        {CONTROL_OFFSET, "offset (none)", ""},
                        {CONTROL_USBTRAFFIC, "traffic", "GevSCPD"}};
        const struct
        {
            double value;
            const char *name;
        } nonFinite[] = {{qInf(), "+inf"}, {-qInf(), "-inf"}, {qQNaN(), "NaN"}};
        for (const auto &control : controls) {
            for (const auto &value : nonFinite)
                QTest::addRow("%s %s refused", control.name, value.name)
                    << control.control << value.value << -1 << control.feature << 0.0;
        }
        QTest::newRow("transfer bits 12 refused")
            << int(CONTROL_TRANSFERBIT) << 12.0 << -1 << "" << 0.0;
        QTest::newRow("bin id is no parameter") << int(CONTROL_BIN_2X2) << 1.0 << -1 << "" << 0.0;
        QTest::newRow("unknown id") << 99 << 1.0 << -1 << "" << 0.0;
    }

    void setParam()
    {
        QFETCH(int, control);
        QFETCH(double, value);
        QFETCH(int, status);
        QFETCH(QString, feature);
        QFETCH(double, written);
        connectFake();
        const QByteArray name = feature.toLatin1();
        const double before = name.isEmpty() ? 0 : featureValue(handle, name.constData());
        QCOMPARE(SetTARNIXParam(handle, control, value), status);
        if (!name.isEmpty())
            QCOMPARE(featureValue(handle, name.constData()), status == 0 ? written : before);
    }

    // Each format as delivered, byte for byte, from the fake filled with a known pattern.
    void formats_data()
    {
        QTest::addColumn<bool>("debayer");
        QTest::addColumn<uint>("bits");
        QTest::addColumn<QString>("pixelFormat");
        QTest::addColumn<uint>("channels");
        if (monoRun()) {
            QTest::newRow("MONO16: Mono16 as is") << false << 16u << "Mono16" << 1u;
            QTest::newRow("MONO8") << false << 8u << "Mono8" << 1u;
            QTest::newRow("debayer on mono: one channel") << true << 16u << "Mono16" << 1u;
        } else {
            QTest::newRow("RAW16: Bayer8 in 16-bit containers") << false << 16u << "BayerBG8" << 1u;
            QTest::newRow("RAW8") << false << 8u << "BayerBG8" << 1u;
            QTest::newRow("RGB24: RGB8 as blue, green, red") << true << 8u << "RGB8" << 3u;
            QTest::newRow("RGB48: RGB8 in 16-bit containers") << true << 16u << "RGB8" << 3u;
        }
    }

    void formats()
    {
        QFETCH(bool, debayer);
        QFETCH(uint, bits);
        QFETCH(QString, pixelFormat);
        QFETCH(uint, channels);
        connectFake();
        // Wide enough for the ramp's period (255) twice over.
        QCOMPARE(SetTARNIXResolution(handle, 0, 0, 1024, 4), 0);
        QCOMPARE(SetTARNIXDebayerOnOff(handle, debayer), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, bits), 0);
        QCOMPARE(::pixelFormat(handle), pixelFormat);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QCOMPARE(frame.width, 1024u);
        QCOMPARE(frame.height, 4u);
        QCOMPARE(frame.bpp, bits);
        QCOMPARE(frame.channels, channels);
        // Nothing written past the frame.
        QVERIFY(std::all_of(frame.bytes.begin() + long(frame.length()), frame.bytes.end(),
                            [](uint8_t b) { return b == 0; }));
        QCOMPARE(StopTARNIXLive(handle), 0);

        GError *error = nullptr;
        ArvBuffer *raw = arv_camera_acquisition(cameraOf(handle), 3000000, &error);
        QVERIFY2(raw, error ? error->message : "no frame");
        size_t size = 0;
        const auto *data = static_cast<const uint8_t *>(arv_buffer_get_image_data(raw, &size));
        const uint32_t rawPixel = pixelFormat == "RGB8" ? 3 : pixelFormat == "Mono16" ? 2 : 1;
        QCOMPARE(size, size_t(1024) * 4 * rawPixel);
        const bool matches = matchesRaw(frame, pixelFormat, data, rawPixel);
        g_object_unref(raw);
        QVERIFY(matches);
    }

    // Every format and bin the viewer can select, at full size, fits GetTARNIXMemLength.
    void memLengthCoversEveryFormat()
    {
        connectFake();
        const uint32_t length = GetTARNIXMemLength(handle);
        QCOMPARE(length, sensorSide * sensorSide * (monoRun() ? 2u : 6u));
        for (bool debayer : {false, true}) {
            for (uint32_t bits : {8u, 16u}) {
                for (uint32_t bin : {1u, 2u, 4u}) {
                    QCOMPARE(SetTARNIXBinMode(handle, bin, bin), 0);
                    QCOMPARE(SetTARNIXResolution(handle, 0, 0, sensorSide / bin, sensorSide / bin),
                             0);
                    QCOMPARE(SetTARNIXDebayerOnOff(handle, debayer), 0);
                    QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, bits), 0);
                    QCOMPARE(BeginTARNIXLive(handle), 0);
                    Frame frame;
                    QVERIFY(grab(handle, frame));
                    QCOMPARE(frame.width, sensorSide / bin);
                    QVERIFY(frame.length() <= length);
                    QCOMPARE(GetTARNIXMemLength(handle), length);
                    QCOMPARE(StopTARNIXLive(handle), 0);
                }
            }
        }
    }

    void geometry_data()
    {
        QTest::addColumn<uint>("bin");
        QTest::addColumn<uint>("x");
        QTest::addColumn<uint>("y");
        QTest::addColumn<uint>("width");
        QTest::addColumn<uint>("height");
        QTest::addColumn<int>("status");
        QTest::newRow("full") << 1u << 0u << 0u << sensorSide << sensorSide << 0;
        QTest::newRow("region") << 1u << 100u << 200u << 640u << 480u << 0;
        QTest::newRow("corner") << 1u << sensorSide - 16 << sensorSide - 8 << 16u << 8u << 0;
        QTest::newRow("bin 2 full") << 2u << 0u << 0u << sensorSide / 2 << sensorSide / 2 << 0;
        QTest::newRow("bin 3 full") << 3u << 0u << 0u << sensorSide / 3 << sensorSide / 3 << 0;
        QTest::newRow("past the edge") << 1u << 2000u << 0u << 100u << 10u << -1;
        QTest::newRow("zero width") << 1u << 0u << 0u << 0u << 10u << -1;
        QTest::newRow("wider than the sensor") << 1u << 0u << 0u << sensorSide + 1 << 10u << -1;
    }

    void geometry()
    {
        QFETCH(uint, bin);
        QFETCH(uint, x);
        QFETCH(uint, y);
        QFETCH(uint, width);
        QFETCH(uint, height);
        QFETCH(int, status);
        connectFake();
        QCOMPARE(SetTARNIXBinMode(handle, bin, bin), 0);
        QCOMPARE(SetTARNIXResolution(handle, x, y, width, height), status);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        // A refused region leaves the full one of the bin.
        QCOMPARE(frame.width, status == 0 ? width : sensorSide);
        QCOMPARE(frame.height, status == 0 ? height : sensorSide);
    }

    // What the library offers where the fake has nothing: no made-up measurements.
    void substitutes()
    {
        connectFake();
        double chipW = -1, chipH = -1, pixW = -1, pixH = -1;
        uint32_t width = 0, height = 0, bpp = 0;
        QCOMPARE(GetTARNIXChipInfo(handle, &chipW, &chipH, &width, &height, &pixW, &pixH, &bpp), 0);
        QCOMPARE(width, sensorSide);
        QCOMPARE(height, sensorSide);
        QCOMPARE(pixW, 0.0); // no SensorPixelWidth: unknown, not guessed
        QCOMPARE(pixH, 0.0);
        QCOMPARE(chipW, 0.0);
        QCOMPARE(chipH, 0.0);
        QCOMPARE(bpp, 16u); // its deepest format, Mono16
        QCOMPARE(GetTARNIXChipInfo(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
                 0);

        uint32_t count = 0;
        QCOMPARE(GetTARNIXNumberOfReadModes(handle, &count), 0);
        QCOMPARE(count, 1u); // no readout-mode enumeration: the camera's one mode
        char name[TARNIX_TEXT_LENGTH] = {};
        QCOMPARE(GetTARNIXReadModeName(handle, 0, name), 0);
        QCOMPARE(QByteArray(name), QByteArray("Normal"));
        QCOMPARE(GetTARNIXReadModeName(handle, 1, name), -1);
        QCOMPARE(SetTARNIXReadMode(handle, 1), -1);
    }

    void refusedWhileLive()
    {
        connectFake();
        const QString format = ::pixelFormat(handle);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        QCOMPARE(BeginTARNIXLive(handle), 0); // already live
        // Changes of the payload would leave the stream's buffers the wrong size.
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 16), -1);
        QCOMPARE(SetTARNIXDebayerOnOff(handle, true), -1);
        QCOMPARE(SetTARNIXBinMode(handle, 2, 2), -1);
        QCOMPARE(SetTARNIXResolution(handle, 0, 0, 64, 64), -1);
        QCOMPARE(::pixelFormat(handle), format);
        // Controls that leave the payload alone still work.
        QCOMPARE(SetTARNIXParam(handle, CONTROL_EXPOSURE, 30000), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 2), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QCOMPARE(StopTARNIXLive(handle), 0);
        QCOMPARE(StopTARNIXLive(handle), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 16), 0);
    }

    // The viewer's Stop while its capture thread loops on frames: the frame path lets go
    // of the stream at once, so Stop waits at most one frame wait.
    void stopAgainstFrameLoop()
    {
        connectFake();
        std::vector<qint64> times;
        for (int round = 0; round < 20; ++round) {
            QCOMPARE(BeginTARNIXLive(handle), 0);
            std::atomic<bool> loop {true};
            std::thread capture([this, &loop] {
                std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
                uint32_t w, h, b, c;
                while (loop)
                    GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data());
            });
            QThread::msleep(30);
            qint64 ms = 0;
            const TarnixHandle h = handle;
            const bool returned = returnsWithin(
                5000, [h] { StopTARNIXLive(h); }, ms);
            loop = false;
            capture.join();
            QVERIFY2(returned, qPrintable(QString("round %1: Stop hangs").arg(round)));
            times.push_back(ms);
        }
        std::sort(times.begin(), times.end());
        qInfo("StopTARNIXLive against a frame loop, 20 rounds: median %lld ms, longest %lld ms",
              times[times.size() / 2], times.back());
        // Generous: one frame wait is 10 ms.
        const qint64 bound = nativeSpeedBound<qint64>(
            200, 1000, "Stop within 200 ms of a frame loop needs native speed");
        QVERIFY2(times.back() < bound, qPrintable(QString::number(times.back())));
    }

    // Every call that talks to the camera, racing CloseTARNIX of its handle from another
    // thread: none reaches Aravis after the camera is let go, and one that starts after
    // the close has returned fails.
    void callsRacingClose_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<int>("rounds");
        QTest::newRow("SetTARNIXParam") << 0 << 1000;
        QTest::newRow("GetTARNIXParamMinMaxStep") << 1 << 200;
        QTest::newRow("SetTARNIXDebayerOnOff") << 2 << 200;
        QTest::newRow("SetTARNIXBinMode") << 3 << 200;
        QTest::newRow("SetTARNIXResolution") << 4 << 200;
        QTest::newRow("BeginTARNIXLive") << 5 << 200;
        QTest::newRow("StopTARNIXLive") << 6 << 200;
        QTest::newRow("SetTARNIXParam transfer bits") << 7 << 200;
    }

    void callsRacingClose()
    {
        QFETCH(int, call);
        QFETCH(int, rounds);
        // Each round is one more chance to catch the race. Under emulation a round costs
        // about ten times as much: a tenth of the rounds there keeps the step's time, and the
        // native builds run them all.
        rounds = nativeSpeedBound(rounds, rounds / 10, "as many rounds need native speed");
        QVERIFY(ScanTARNIX() >= 1);
        char id[TARNIX_TEXT_LENGTH] = {};
        QCOMPARE(GetTARNIXId(0, id), 0);
        const auto run = [call](TarnixHandle h) {
            double d;
            switch (call) {
            case 0:
                return SetTARNIXParam(h, CONTROL_GAIN, 3);
            case 1:
                return GetTARNIXParamMinMaxStep(h, CONTROL_GAIN, &d, &d, &d);
            case 2:
                return SetTARNIXDebayerOnOff(h, false);
            case 3:
                return SetTARNIXBinMode(h, 1, 1);
            case 4:
                return SetTARNIXResolution(h, 0, 0, 640, 480);
            case 5:
                return BeginTARNIXLive(h);
            case 6:
                return StopTARNIXLive(h);
            default:
                return SetTARNIXParam(h, CONTROL_TRANSFERBIT, 8);
            }
        };
        CriticalCounter criticals;
        std::mt19937 random(17);
        int lateSuccesses = 0, racedCalls = 0, succeededCalls = 0;
        for (int round = 0; round < rounds; ++round) {
            const TarnixHandle h = OpenTARNIX(id);
            QVERIFY(h);
            std::atomic<bool> closed {false};
            std::atomic<int> late {0}, calls {0}, succeeded {0};
            std::thread racer([&] {
                for (;;) {
                    const bool after = closed;
                    const int status = run(h);
                    ++calls;
                    succeeded += status == 0;
                    if (after) {
                        late += status == 0;
                        break;
                    }
                }
            });
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            QCOMPARE(CloseTARNIX(h), 0);
            closed = true;
            racer.join();
            lateSuccesses += late;
            racedCalls += calls;
            succeededCalls += succeeded;
        }
        qInfo("%d rounds: %d calls raced the close, %d of them succeeded", rounds, racedCalls,
              succeededCalls);
        QCOMPARE(criticals.count.load(), 0);
        QCOMPARE(lateSuccesses, 0);
    }

    void frameCalls()
    {
        connectFake();
        std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
        uint32_t w, h, b, c;
        QElapsedTimer timer;
        timer.start();
        // Not live: no wait for a frame. Twenty calls that each waited the 10 ms frame wait
        // would take 200 ms; without waiting they take microseconds, hiccups included.
        for (int i = 0; i < 20; ++i)
            QVERIFY(GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) != 0);
        QVERIFY2(timer.elapsed() < 200, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(BeginTARNIXLive(handle), 0);
        QCOMPARE(GetTARNIXLiveFrame(handle, &w, &h, &b, &c, nullptr), -1);
        // The fake runs at 25 fps: most calls wait ~10 ms and return no frame. Every frame the
        // stream completed in that second is handed out (one may be in flight at each end),
        // and a call waits for a frame only its own short wait, not a frame's period.
        int frames = 0;
        qint64 longest = 0;
        std::vector<qint64> callMs;
        uint64_t completedBefore = 0, completed = 0, failed = 0, underruns = 0;
        QVERIFY(tarnixgenicam::streamStatistics(handle, completedBefore, failed, underruns));
        timer.start();
        while (timer.elapsed() < 1000) {
            QElapsedTimer call;
            call.start();
            if (GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) == 0)
                ++frames;
            callMs.push_back(call.elapsed());
            longest = std::max(longest, callMs.back());
        }
        QVERIFY(tarnixgenicam::streamStatistics(handle, completed, failed, underruns));
        const int streamed = int(completed - completedBefore);
        std::sort(callMs.begin(), callMs.end());
        const qint64 median = callMs[callMs.size() / 2];
        qInfo("in 1 s: %d frames handed out of %d completed; frame calls: median %lld ms, "
              "longest %lld ms",
              frames, streamed, median, longest);
        QVERIFY2(frames >= 1 && frames >= streamed - 2 && frames <= streamed + 2,
                 qPrintable(QString("%1 of %2").arg(frames).arg(streamed)));
        QVERIFY2(median < 30, qPrintable(QString::number(median)));
        // Far beyond a scheduling hiccup, below Aravis's 500 ms control timeout.
        QVERIFY2(longest < 500, qPrintable(QString::number(longest)));
        // Null geometry pointers are skipped.
        Frame frame;
        QVERIFY(grab(handle, frame));
        timer.start();
        int status = 1;
        while (status != 0 && timer.elapsed() < 3000)
            status = GetTARNIXLiveFrame(handle, nullptr, nullptr, nullptr, nullptr, buffer.data());
        QCOMPARE(status, 0);
    }

    void badHandles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("null") << "null";
        QTest::newRow("foreign pointer") << "foreign pointer";
        QTest::newRow("closed") << "closed";
        QTest::newRow("released") << "released";
    }

    void badHandles()
    {
        QFETCH(QString, kind);
        int foreign = 0;
        TarnixHandle bad = nullptr;
        if (kind == "foreign pointer")
            bad = &foreign;
        if (kind == "closed" || kind == "released") {
            connectFake();
            bad = handle;
            if (kind == "closed")
                QCOMPARE(CloseTARNIX(bad), 0);
            else
                QCOMPARE(ReleaseTARNIXResource(), 0);
            handle = nullptr;
        }
        support::checkHandleRefused(bad);
    }

    void badArguments()
    {
        connectFake();
        QCOMPARE(GetTARNIXNumberOfReadModes(handle, nullptr), -1);
        QCOMPARE(GetTARNIXReadModeName(handle, 0, nullptr), -1);
        QCOMPARE(SetTARNIXStreamMode(handle, 0), -1);
        QCOMPARE(SetTARNIXBinMode(handle, 5, 5), -1);
        QCOMPARE(SetTARNIXBinMode(handle, 2, 3), -1);
        QCOMPARE(SetTARNIXBinMode(handle, 0, 0), -1);
        QCOMPARE(SetTARNIXResolution(handle, UINT32_MAX, 0, 16, 16), -1);
        // The settings refused left the camera streaming what it did.
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QCOMPARE(frame.width, sensorSide);
    }

    // A camera whose binning bounds cannot be read (the fake's own description, with one
    // bound's maximum in a register no port reaches) is offered no binning, and otherwise
    // works: nothing is made of the bounds that were not read.
    void binningBoundsUnreadable_data()
    {
        QTest::addColumn<QString>("feature");
        QTest::newRow("horizontal") << "BinningHorizontal";
        QTest::newRow("vertical") << "BinningVertical";
    }

    void binningBoundsUnreadable()
    {
        QFETCH(QString, feature);
        connectFake();
        size_t size = 0;
        const char *xml
            = arv_device_get_genicam_xml(arv_camera_get_device(cameraOf(handle)), &size);
        QVERIFY(xml);
        QString description = QString::fromUtf8(xml, int(size));
        ReleaseTARNIXResource();
        handle = nullptr;

        const QString integer = QString("<Integer Name=\"%1\"").arg(feature);
        const int at = description.indexOf(integer);
        QVERIFY(at >= 0);
        const int max = description.indexOf("<Max>16</Max>", at);
        QVERIFY(max > at && max < description.indexOf("</Integer>", at));
        description.replace(max, int(strlen("<Max>16</Max>")), "<pMax>UnreachableMax</pMax>");
        description.replace(integer,
                            "<IntReg Name=\"UnreachableMax\"><Address>0x108</Address>"
                            "<Length>4</Length><AccessMode>RO</AccessMode>"
                            "<pPort>NoSuchPort</pPort><Sign>Unsigned</Sign>"
                            "<Endianess>BigEndian</Endianess></IntReg>"
                                + integer);
        QTemporaryDir dir;
        QFile file(dir.filePath("fake.xml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(description.toUtf8());
        file.close();
        const QByteArray path = QFile::encodeName(file.fileName());
        // Read by each fake camera Aravis makes from here on (at the next open).
        arv_set_fake_camera_genicam_filename(path.constData());
        connectFake();
        arv_set_fake_camera_genicam_filename(nullptr);
        for (int control : {CONTROL_BIN_2X2, CONTROL_BIN_3X3, CONTROL_BIN_4X4})
            QCOMPARE(IsTARNIXControlAvailable(handle, control), -1);
        QCOMPARE(SetTARNIXBinMode(handle, 2, 2), -1);
        QCOMPARE(SetTARNIXBinMode(handle, 1, 1), 0);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QCOMPARE(frame.width, sensorSide);
        QCOMPARE(frame.height, sensorSide);
    }
};

QTEST_GUILESS_MAIN(TestGenicamFake)
#include "tst_genicam_fake.moc"
