// The GenICam camera library on its own: the pure mapping and conversion rules, then the
// SDK's functions against Aravis's in-process fake camera (Fake_1), and the loss of the
// GigE Vision fake camera (a process of its own) while it streams.
//
// The interfaces come from TARNIX_GENICAM_INTERFACES, read once: the Fake run has only
// the in-process camera; the loss run has only GigE Vision, inside a network namespace
// with loopback alone (ctest runs it under unshare -n).

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "../emulation.h"
#include "config.h"
#include "convert.h"
#include "gigesupport.h"
#include "mapping.h"
#include "registry.h"
#include "tarnix.h"
#include "tarnix_genicam.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <vector>

using namespace tarnixgenicam;

namespace {

// Expected sizes are worked out from this side: bin 2 gives 1024, bin 3 gives 682 (2048 / 3
// rounded down), and a full frame of three 16-bit channels takes 2048 * 2048 * 6 = 25165824 bytes.
// A fake with another sensor size would need this value changed with it.
const uint32_t sensorSide = 2048; // both fakes

// True when the variable is exactly "Fake"; unset, or a list such as "Fake,GigEVision", counts as
// not the Fake run, and the tests on the in-process camera then skip. The null check comes first
// because std::getenv returns null for an unset variable, which std::string must not be built
// from.
bool fakeRun()
{
    const char *value = std::getenv("TARNIX_GENICAM_INTERFACES");
    return value && std::string(value) == "Fake";
}

// The sensor kind comes from the library's own configuration, so expectation and library agree on
// it. It switches the expected answer for CONTROL_COLOR_SENSOR, the frame buffer length (2 bytes a
// pixel in place of 6) and the rows of formats_data().
bool monoRun()
{
    return config().sensor == SensorKind::Mono;
}

// A frame as GetTARNIXLiveFrame() reports it. The vector `bytes` is as long as the whole buffer
// asked for, usually more than the picture fills; length() is the part the picture takes. For 1024
// x 4, 3 channels and 16 bits that is 1024 * 4 * 3 * 16 / 8 = 24576 bytes. The first factor is
// widened to size_t so that the product is not computed in 32 bits.
struct Frame
{
    uint32_t width = 0, height = 0, bpp = 0, channels = 0;
    std::vector<uint8_t> bytes;
    size_t length() const { return size_t(width) * height * channels * bpp / 8; }
};

// Waits up to `ms` for a frame.
bool grab(TarnixHandle handle, Frame &frame, int ms = 3000)
{
    // The buffer is sized by the library's own answer and cleared on each call. formats() depends
    // on the zeros: it checks that the bytes behind the picture are still 0, which would mean
    // nothing in a buffer that kept an older frame.
    frame.bytes.assign(GetTARNIXMemLength(handle), 0);
    QElapsedTimer timer;
    timer.start();
    // A non-zero status just means no frame in this short wait, so the call is repeated until the
    // time is up. The limit is checked between calls, so the total can run over `ms` by the length
    // of one call.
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
// library's 400 ms bound; the library then returns -1 and undoes the late start, and the
// start is asked again, as a user would press Capture again, up to three times.
int beginLive(TarnixHandle handle)
{
    // A start that succeeds returns at once; after each failure there is a pause of 200 ms, which
    // gives the fake time to catch up before it is asked again. Tests compare the result with 0,
    // so three failures in a row fail the test.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (BeginTARNIXLive(handle) == 0)
            return 0;
        QThread::msleep(200);
    }
    return -1;
}

// A raw camera pixel as the SDK delivers it: 8-bit samples as they are or in the high byte
// of 16, Mono16 as it is, RGB8 reordered blue, green, red.
std::vector<uint8_t> delivered(const QString &format, const uint8_t *raw, uint32_t bits)
{
    // Mono16 arrives low byte first, so its 8-bit form is raw[1]: the bytes 0x34, 0x12 become
    // 0x12. It returns here because the code below treats each raw byte as a sample of its own.
    if (format == "Mono16")
        return bits == 16 ? std::vector<uint8_t> {raw[0], raw[1]} : std::vector<uint8_t> {raw[1]};
    std::vector<uint8_t> samples;
    if (format == "RGB8")
        samples = {raw[2], raw[1], raw[0]};
    else
        samples = {raw[0]};
    if (bits == 8)
        return samples;
    // Widening puts a zero low byte before the sample, little endian: 0x12 becomes the bytes 0x00,
    // 0x12, that is 0x1200. For RGB8 the samples are already in the order blue, green, red, so the
    // result is six bytes.
    std::vector<uint8_t> out;
    for (uint8_t s : samples) {
        out.push_back(0);
        out.push_back(s);
    }
    return out;
}

// The fake's pattern is a diagonal ramp that moves by one pixel per frame: some shift along x maps
// the library's frame onto a raw one Aravis took itself, pixel for pixel, when the library's layout
// is right.
bool matchesRaw(const Frame &frame, const QString &format, const uint8_t *raw, uint32_t rawPixel)
{
    // Two pixel sizes are in play: outPixel is the delivered one, rawPixel the camera's. RGB8
    // delivered with 16 bits has outPixel 6 and rawPixel 3, so the two frames need separate
    // offsets although they share width and height.
    const uint32_t outPixel = frame.channels * frame.bpp / 8;
    const int width = int(frame.width);
    // The two frames were taken at different moments, so the shift between them is unknown and
    // each is tried. The limits keep at least 256 columns compared, more than one period of the
    // ramp, so a match cannot rest on a narrow strip. At width 1024 the shifts run from -768 to
    // 767. A width of 256 or less leaves no shift to try and the answer is false.
    for (int shift = 256 - width; shift < width - 256; ++shift) {
        bool all = true;
        for (int y = 0; y < int(frame.height) && all; ++y) {
            // x starts and ends where both x and x + shift lie inside the row. With shift -100 it
            // starts at 100, with shift 100 it ends at width - 101. Without these limits the raw
            // pointer would run into a neighbouring row or out of the buffer.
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

// Runs `call` on a thread of its own and waits for it up to `limitMs`, so that a call
// that hangs fails the test instead of hanging it. The time it took in `ms`.
bool returnsWithin(int limitMs, std::function<void()> call, qint64 &ms)
{
    // The promise is shared between this function and the thread because either can finish first:
    // when the limit passes, this function returns while the thread still runs and will set the
    // promise later. A promise on this stack would be gone by then.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    QElapsedTimer timer;
    timer.start();
    // The thread is detached because joining a call that hangs would hang the test too. It may
    // therefore outlive the calling test, so what `call` uses has to be captured by value or
    // through a shared_ptr, as the callers do with the handle and the result.
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    // The future comes from a promise, not from std::async, so its destructor does not wait for
    // the thread and a timeout really returns here. `ms` is written in both cases; after a timeout
    // it is about limitMs.
    const bool ok
        = returned.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready;
    ms = timer.elapsed();
    return ok;
}

// Scans until `count` cameras are listed, for up to 5 s: a scan returns the list of the
// newest discovery round, which may be older than a camera that just started.
uint32_t scanFor(uint32_t count)
{
    QElapsedTimer timer;
    timer.start();
    uint32_t found = ScanTARNIX();
    // The loop waits for exactly `count`, so it also waits for a camera that went away to leave
    // the list. After 5 s the last number found is returned, right or not, and the caller has to
    // compare it.
    while (found != count && timer.elapsed() < 5000) {
        QThread::msleep(100);
        found = ScanTARNIX();
    }
    return found;
}

// GLib's criticals, such as Aravis's "assertion 'ARV_IS_CAMERA (camera)' failed", counted
// while it lives.
class CriticalCounter
{
public:
    // The handler goes in from the constructor's body, after the members have their initial
    // values, so a message that arrives at once finds a working counter. GLib hands back the
    // handler that was set before, which the destructor needs to put things as they were.
    CriticalCounter() { previous = g_log_set_default_handler(&CriticalCounter::handle, this); }
    ~CriticalCounter() { g_log_set_default_handler(previous, nullptr); }
    // Atomic because messages can come from whichever thread calls into GLib or Aravis, while the
    // test reads the number from its own thread.
    std::atomic<int> count {0};

private:
    // GLib calls this through a plain C function pointer, so it is static and gets the object back
    // through `self`. Warnings count as well as criticals. Messages of other levels are dropped
    // while the counter is installed. The domain may be null, hence the check before printing.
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

// Asks the camera itself through Aravis, past the SDK, so a test sees what was really set and not
// what the library remembers. The name belongs to Aravis and is not freed here. An error is
// cleared and gives an empty string, which no expected format matches.
QString pixelFormat(TarnixHandle handle)
{
    GError *error = nullptr;
    const char *name = arv_camera_get_pixel_format_as_string(cameraOf(handle), &error);
    g_clear_error(&error);
    return QString::fromLatin1(name ? name : "");
}

// Reads a feature from the camera past the SDK, so that a test can check what a setting really
// wrote. Features differ in type, so the node decides which getter is used: a Float node is read
// as it is, others are read as integers and turned into double, which lets callers compare both
// kinds the same way.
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

// Qt Test runs the private slots in the order they stand; a slot named like a test with "_data"
// added supplies that test's rows. The pure rules run in each configuration, while the tests with
// a camera skip themselves unless the interfaces suit them. QVERIFY and QCOMPARE return from the
// function they stand in, so tests leave the handle to cleanup(), which also runs after a failure
// and after each row.
class TestGenicam : public QObject
{
    Q_OBJECT

private:
    // The handle the running test works on. cleanup() stops it and sets it back to null, so a test
    // that has closed its handle itself sets this to null at once.
    TarnixHandle handle = nullptr;

    // Scans, opens Fake_1 and runs the viewer's connect sequence on it.
    void connectFake()
    {
        // At least one camera is asked for and index 0 opened. The order of the calls matters to
        // the tests built on this: the read mode and stream mode are set before InitTARNIX(), as
        // the viewer does, and the handle is left initialised but not streaming.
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
    // Runs after each test and each data row. Streaming is stopped before the resources are
    // released; the status is ignored because the handle may be idle or its camera dead. The
    // release also takes handles a test kept in local variables, so that a failed row does not
    // leave an open camera to the next one.
    void cleanup()
    {
        if (handle)
            StopTARNIXLive(handle);
        ReleaseTARNIXResource();
        handle = nullptr;
    }

    // --- Pure rules --------------------------------------------------------------------

    void clampToRange_data()
    {
        // The rows check four things: limits, rounding, steps counted from the minimum, and
        // refusal. For "steps from min", (13 - 2) / 4 = 2.75 rounds to 3 steps, so 2 + 3 * 4 = 14.
        // For "last step under max", 20 lies 4.5 steps up, but 22 would be above the maximum, so
        // the result is 2 + 4 * 4 = 18. A step of 0 means a continuous range.
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("written");
        QTest::newRow("inside") << 5.0 << 0.0 << 10.0 << 1.0 << true << 5.0;
        QTest::newRow("above: the viewer's gain 20 on 0..10")
            << 20.0 << 0.0 << 10.0 << 1.0 << true << 10.0;
        QTest::newRow("below") << -3.0 << 0.0 << 10.0 << 1.0 << true << 0.0;
        QTest::newRow("nearest step") << 4.6 << 0.0 << 10.0 << 1.0 << true << 5.0;
        QTest::newRow("steps from min") << 13.0 << 2.0 << 20.0 << 4.0 << true << 14.0;
        QTest::newRow("last step under max") << 20.0 << 2.0 << 20.0 << 4.0 << true << 18.0;
        QTest::newRow("float keeps its value") << 20000.5 << 10.0 << 1e7 << 0.0 << true << 20000.5;
        QTest::newRow("float above") << 3.6e9 << 10.0 << 1e7 << 0.0 << true << 1e7;
        QTest::newRow("infinity refused") << qInf() << 10.0 << 1e7 << 0.0 << false << 0.0;
        QTest::newRow("-infinity refused") << -qInf() << 10.0 << 1e7 << 0.0 << false << 0.0;
        QTest::newRow("NaN refused") << qQNaN() << 0.0 << 10.0 << 1.0 << false << 0.0;
        QTest::newRow("empty range refused") << 1.0 << 5.0 << 4.0 << 1.0 << false << 0.0;
    }

    // The written value is compared only where the value is accepted; in the refused rows the 0.0
    // in the last column is a filler and says nothing about `out`.
    void clampToRange()
    {
        QFETCH(double, value);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        QFETCH(bool, accepted);
        QFETCH(double, written);
        double out = -999;
        QCOMPARE(tarnixgenicam::clampToRange(value, min, max, step, out), accepted);
        if (accepted)
            QCOMPARE(out, written);
    }

    // Each row is a camera's format list with the depth, debayering and mosaic pattern asked for.
    // Together they fix the order of preference: the camera's own mosaic before mono for raw
    // frames, then the depth closest to the request among unpacked formats, then BGR8 before RGB8
    // for colour. An empty result means the camera has no format that can serve the request.
    void choosePixelFormat_data()
    {
        QTest::addColumn<QString>("formats");
        QTest::addColumn<uint>("bits");
        QTest::addColumn<bool>("debayer");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("chosen");
        const QString fakes = "BayerBG8,BayerGB8,BayerGR8,BayerRG8,Mono8,RGB8,Mono16";
        QTest::newRow("fake raw16: 8-bit mosaic") << fakes << 16u << false << "BG"
                                                  << "BayerBG8";
        QTest::newRow("fake raw8 keeps the mosaic") << fakes << 8u << false << "RG"
                                                    << "BayerRG8";
        QTest::newRow("fake rgb24") << fakes << 8u << true << "BG"
                                    << "RGB8";
        QTest::newRow("fake rgb48 from RGB8") << fakes << 16u << true << "BG"
                                              << "RGB8";
        QTest::newRow("BGR8 preferred") << "RGB8,BGR8" << 8u << true << ""
                                        << "BGR8";
        QTest::newRow("16-bit mosaic") << "BayerRG8,BayerRG12,BayerRG16" << 16u << false << "RG"
                                       << "BayerRG16";
        QTest::newRow("12 over 8 for 16") << "BayerGR8,BayerGR12" << 16u << false << "GR"
                                          << "BayerGR12";
        QTest::newRow("8 exact") << "BayerGR8,BayerGR12" << 8u << false << "GR"
                                 << "BayerGR8";
        QTest::newRow("deeper for 8") << "BayerGR12" << 8u << false << "GR"
                                      << "BayerGR12";
        QTest::newRow("colour raw from mono") << "Mono8,RGB8" << 8u << false << ""
                                              << "Mono8";
        QTest::newRow("no rgb: nothing") << "BayerRG8,Mono8" << 8u << true << "RG"
                                         << "";
        QTest::newRow("packed skipped") << "BayerRG12p,BayerRG8" << 16u << false << "RG"
                                        << "BayerRG8";
    }

    void choosePixelFormat()
    {
        QFETCH(QString, formats);
        QFETCH(uint, bits);
        QFETCH(bool, debayer);
        QFETCH(QString, pattern);
        QFETCH(QString, chosen);
        std::vector<std::string> list;
        for (const QString &f : formats.split(','))
            list.push_back(f.toStdString());
        // The sensor kind is checked on the same list first, because the choice below is made with
        // colour set to true. A list with "Mono8,RGB8" counts as colour too, although it has no
        // mosaic format.
        QVERIFY(isColourSensor(list));
        QCOMPARE(QString::fromStdString(tarnixgenicam::choosePixelFormat(list, bits, debayer, true,
                                                                         pattern.toStdString())),
                 chosen);
    }

    // For a mono sensor a depth that is missing is replaced, not refused: 16 bits fall back to
    // Mono12 or Mono8, and 8 bits can come from Mono10. Packed formats are passed over even when
    // nothing else is there, and the result is then empty.
    void chooseMonoFormat_data()
    {
        QTest::addColumn<QString>("formats");
        QTest::addColumn<uint>("bits");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("16") << "Mono8,Mono16" << 16u << "Mono16";
        QTest::newRow("8") << "Mono8,Mono16" << 8u << "Mono8";
        QTest::newRow("12 for 16") << "Mono8,Mono12" << 16u << "Mono12";
        QTest::newRow("8 in a container") << "Mono8" << 16u << "Mono8";
        QTest::newRow("10 for 8") << "Mono10" << 8u << "Mono10";
        QTest::newRow("packed only: nothing") << "Mono12p,Mono10Packed" << 8u << "";
    }

    // Each row runs with debayering off and on and must choose the same format, since a mono
    // sensor has no mosaic to turn into colour. The pattern is empty for the same reason.
    void chooseMonoFormat()
    {
        QFETCH(QString, formats);
        QFETCH(uint, bits);
        QFETCH(QString, chosen);
        std::vector<std::string> list;
        for (const QString &f : formats.split(','))
            list.push_back(f.toStdString());
        QVERIFY(!isColourSensor(list));
        // Debayering asks nothing of a mono sensor.
        for (bool debayer : {false, true})
            QCOMPARE(QString::fromStdString(
                         tarnixgenicam::choosePixelFormat(list, bits, debayer, false, "")),
                     chosen);
    }

    // The length covers the largest frame: 6 bytes a pixel for colour (three channels of 16 bits),
    // 2 for mono. 65536 * 65536 * 2 is 8589934592, which does not fit the 32-bit result. It has to
    // come out as 0 and not as a wrapped, smaller number that a caller would allocate.
    void memLengthRule()
    {
        QCOMPARE(tarnixgenicam::memLength(2048, 2048, true), 2048u * 2048 * 6);
        QCOMPARE(tarnixgenicam::memLength(2048, 2048, false), 2048u * 2048 * 2);
        QCOMPARE(tarnixgenicam::memLength(65536, 65536, false), 0u); // over 32 bits
    }

    // A short id is listed unchanged. One of 60 characters has to be shortened to leave room for
    // the terminating zero in a TARNIX_TEXT_LENGTH buffer. Two long ids that are equal must still
    // be listed differently at positions 3 and 4, or the caller could not open the second camera
    // by its id.
    void listedIds()
    {
        QCOMPARE(listedId("Fake_1", 0), std::string("Fake_1"));
        const std::string longId(60, 'x');
        const std::string listed = listedId(longId, 3);
        QVERIFY(listed.size() < TARNIX_TEXT_LENGTH);
        QVERIFY(listed != listedId(longId, 4));
    }

    // An empty list and an empty entry after a trailing comma make the whole text invalid; the
    // good part "Fake" of "Fake," is not taken.
    void interfaceList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("parsed");
        QTest::newRow("one") << "Fake" << true << "Fake";
        QTest::newRow("two") << "GigEVision,USB3Vision" << true << "GigEVision|USB3Vision";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("trailing comma") << "Fake," << false << "";
    }

    void interfaceList()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, parsed);
        // The list starts with a marker entry. A text that is accepted has to replace it, not add
        // to it, and a text that is refused has to leave it alone. The last comparison checks
        // both.
        std::vector<std::string> list = {"unchanged"};
        QCOMPARE(parseInterfaces(text.toStdString(), list), ok);
        QStringList got;
        for (const std::string &s : list)
            got << QString::fromStdString(s);
        QCOMPARE(got.join('|'), ok ? parsed : QString("unchanged"));
    }

    void convert_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<uint>("bits");
        QTest::addColumn<QByteArray>("expected");
        // Builds the byte array from numbers because many of the samples contain zero bytes, and a
        // QByteArray made from a plain C string would end at the first of them.
        const auto b = [](std::initializer_list<int> bytes) {
            QByteArray a;
            for (int v : bytes)
                a.append(char(v));
            return a;
        };
        // All rows are two pixels wide and one high, with samples low byte first. Mono12 shows the
        // scaling: the bytes 0x21, 0x0f are 0x0f21; moved up by 4 bits that is 0xf210, stored as
        // 0x10, 0xf2, and the 8-bit form is the high byte 0xf2. An 8-bit sample goes into the high
        // byte of a 16-bit one.
        QTest::newRow("Mono8 to 16: high byte")
            << "Mono8" << b({0x12, 0xff}) << 16u << b({0, 0x12, 0, 0xff});
        QTest::newRow("Mono8 to 8") << "Mono8" << b({0x12, 0xff}) << 8u << b({0x12, 0xff});
        QTest::newRow("Mono16 passes")
            << "Mono16" << b({0x34, 0x12, 0xcd, 0xab}) << 16u << b({0x34, 0x12, 0xcd, 0xab});
        QTest::newRow("Mono16 to 8: high byte")
            << "Mono16" << b({0x34, 0x12, 0xcd, 0xab}) << 8u << b({0x12, 0xab});
        QTest::newRow("Mono12 left-aligned")
            << "Mono12" << b({0x21, 0x0f, 0xff, 0x0f}) << 16u << b({0x10, 0xf2, 0xf0, 0xff});
        QTest::newRow("Mono12 to 8")
            << "Mono12" << b({0x21, 0x0f, 0x00, 0x08}) << 8u << b({0xf2, 0x80});
        QTest::newRow("RGB8 to BGR")
            << "RGB8" << b({1, 2, 3, 4, 5, 6}) << 8u << b({3, 2, 1, 6, 5, 4});
        QTest::newRow("RGB8 to BGR 16")
            << "RGB8" << b({1, 2, 3, 4, 5, 6}) << 16u << b({0, 3, 0, 2, 0, 1, 0, 6, 0, 5, 0, 4});
        QTest::newRow("BGR8 as is")
            << "BGR8" << b({1, 2, 3, 4, 5, 6}) << 8u << b({1, 2, 3, 4, 5, 6});
        QTest::newRow("Bayer8 to RAW8") << "BayerRG8" << b({9, 8}) << 8u << b({9, 8});
        QTest::newRow("Bayer8 to RAW16") << "BayerGB8" << b({9, 8}) << 16u << b({0, 9, 0, 8});
        QTest::newRow("Bayer16 passes") << "BayerRG16" << b({1, 2, 3, 4}) << 16u << b({1, 2, 3, 4});
    }

    // Two pixels in a row.
    void convert()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, source);
        QFETCH(uint, bits);
        QFETCH(QByteArray, expected);
        // The layout is looked up from the format's name first, since toSdkFrame() takes the
        // layout and not the name. The function returns the number of bytes it wrote.
        SourceLayout layout;
        QVERIFY(sourceLayout(format.toStdString(), layout));
        // The destination is larger than any row's result, at most 12 bytes, and filled with one
        // known value. The byte just behind the frame must still hold it, which shows that the
        // conversion stops at the frame's end although the buffer has room.
        QByteArray out(64, char(0x5a));
        const auto *src = reinterpret_cast<const uint8_t *>(source.constData());
        auto *dst = reinterpret_cast<uint8_t *>(out.data());
        QCOMPARE(
            toSdkFrame(src, size_t(source.size()), 2, 1, layout, bits, dst, size_t(out.size())),
            size_t(expected.size()));
        QCOMPARE(out.left(expected.size()), expected);
        QCOMPARE(out.at(expected.size()), char(0x5a)); // nothing past the frame
    }

    void convertRefuses()
    {
        // A 2 x 2 frame of Mono16 needs 8 bytes on both sides, so 7 is the nearest size that is
        // too small. Each refusal returns 0, and the comparison after the three calls shows that
        // none of them wrote part of a frame before it gave up.
        SourceLayout mono16;
        QVERIFY(sourceLayout("Mono16", mono16));
        std::vector<uint8_t> src(8, 1), dst(8, 0x5a);
        // A source shorter than its geometry, a destination too small, a depth not offered.
        QCOMPARE(toSdkFrame(src.data(), 7, 2, 2, mono16, 16, dst.data(), dst.size()), size_t(0));
        QCOMPARE(toSdkFrame(src.data(), 8, 2, 2, mono16, 16, dst.data(), 7), size_t(0));
        QCOMPARE(toSdkFrame(src.data(), 8, 2, 2, mono16, 12, dst.data(), dst.size()), size_t(0));
        QCOMPARE(dst, std::vector<uint8_t>(8, 0x5a));
        SourceLayout none;
        // Packed and YUV formats have no layout here, so the lookup reports failure and there is
        // nothing to convert with.
        QVERIFY(!sourceLayout("Mono12p", none));
        QVERIFY(!sourceLayout("YUV422_8", none));
    }

    // --- The in-process fake camera ----------------------------------------------------

    void idsAndOpen()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        QCOMPARE(ScanTARNIX(), 1u); // the GigE and USB3 interfaces are off
        char id[TARNIX_TEXT_LENGTH];
        // The buffer is filled with a letter so that a missing terminating zero would show: the
        // comparison below reads up to the terminator, and without one the id would be followed by
        // more letters.
        std::memset(id, 'x', sizeof id);
        QCOMPARE(GetTARNIXId(0, id), 0);
        QCOMPARE(QByteArray(id), QByteArray("Fake_1"));
        // One camera is listed, so index 1 is just past the end. The calls that follow check that
        // a null pointer and an id not in the list are refused by a status or a null handle.
        QCOMPARE(GetTARNIXId(1, id), -1);
        QCOMPARE(GetTARNIXId(0, nullptr), -1);
        QVERIFY(!OpenTARNIX("No-Such-Camera"));
        QVERIFY(!OpenTARNIX(nullptr));

        TarnixHandle first = OpenTARNIX(id);
        QVERIFY(first);
        // The viewer opens again on Connect without closing: at once, and working.
        QElapsedTimer timer;
        timer.start();
        // The two handles differ but lead to the same Aravis camera, so the second open does not
        // make a new connection; that is what keeps it under 100 ms. The gain is then written
        // through one handle and read through the other to show that they share the device.
        handle = OpenTARNIX(id);
        const qint64 secondMs = timer.elapsed();
        QVERIFY(handle && handle != first);
        QVERIFY2(secondMs < 100, qPrintable(QString::number(secondMs)));
        QCOMPARE(cameraOf(handle), cameraOf(first));
        QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 7), 0);
        QCOMPARE(featureValue(first, "GainRaw"), 7.0);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QCOMPARE(StopTARNIXLive(handle), 0);

        // Closing one handle leaves the other working; a closed handle is unknown.
        QCOMPARE(CloseTARNIX(first), 0);
        // The first handle must be unknown as soon as it is closed, so closing it twice gives -1
        // and does not count against the camera. The gain set through the second handle afterwards
        // shows that the shared camera stayed open.
        QCOMPARE(CloseTARNIX(first), -1);
        QCOMPARE(InitTARNIX(first), -1);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 3), 0);
        QCOMPARE(featureValue(handle, "GainRaw"), 3.0);
    }

    // The viewer's connect sequence, call for call, stopping at the first -1 as it does.
    void viewerConnectSequence()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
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
        // The status of the range query is ignored on purpose: the black level has no range on
        // this camera, and min, max and step then keep the defaults given here. The settings still
        // have to return 0, because gain 20 is clamped to the camera's 10 and a black level the
        // camera lacks is accepted without effect.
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
        // The 16 bits come from CONTROL_TRANSFERBIT set above, whatever depth the camera sends: in
        // a colour run its 8-bit mosaic is delivered in 16-bit containers.
        QCOMPARE(frame.bpp, 16u);
    }

    // Each row is a control and the status for it on the in-process camera, where 0 means
    // available and -1 not. The row names give the camera feature the answer rests on. The colour
    // sensor row depends on the run, because the library can be configured to treat the camera as
    // mono.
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
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        QFETCH(int, control);
        QFETCH(int, status);
        connectFake();
        QCOMPARE(IsTARNIXControlAvailable(handle, control), status);
    }

    // The ranges are in the camera's own units, not scaled to a common one. A step of 0 for the
    // exposure stands for a continuous value, while the transfer bits have a step of 8 and so just
    // two values, 8 and 16. Rows with status -1 expect the starting values of the test.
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
        QTest::newRow("traffic: GevSCPD") << int(CONTROL_USBTRAFFIC) << 0 << 0.0 << 1000.0 << 1.0;
        QTest::newRow("transfer bits") << int(CONTROL_TRANSFERBIT) << 0 << 8.0 << 16.0 << 8.0;
        QTest::newRow("offset: none") << int(CONTROL_OFFSET) << -1 << -1.0 << -1.0 << -1.0;
        QTest::newRow("bin: no range") << int(CONTROL_BIN_2X2) << -1 << -1.0 << -1.0 << -1.0;
    }

    void ranges()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        QFETCH(int, control);
        QFETCH(int, status);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        connectFake();
        // The starting values equal those expected in the rows that fail, so the three comparisons
        // below serve both cases: the camera's range after a success, and untouched variables
        // after a failure.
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
        // `feature` names the camera feature to read back, and is empty where there is none to
        // read. `written` is what it should then hold; it counts only in rows with status 0, since
        // a refused value is compared with the state before the call.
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
        QTest::newRow("exposure above")
            << int(CONTROL_EXPOSURE) << 3.6e9 << 0 << "ExposureTimeAbs" << 1e7;
        QTest::newRow("exposure below")
            << int(CONTROL_EXPOSURE) << 1.0 << 0 << "ExposureTimeAbs" << 10.0;
        QTest::newRow("traffic") << int(CONTROL_USBTRAFFIC) << 50.0 << 0 << "GevSCPD" << 50.0;
        QTest::newRow("traffic above")
            << int(CONTROL_USBTRAFFIC) << 5000.0 << 0 << "GevSCPD" << 1000.0;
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
        // Four controls times three values give twelve rows. The black level is among them
        // although the camera has none: an ordinary value for it is accepted without effect, so
        // the check for finite values has to come before the check for the feature.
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
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        QFETCH(int, control);
        QFETCH(double, value);
        QFETCH(int, status);
        QFETCH(QString, feature);
        QFETCH(double, written);
        connectFake();
        const QByteArray name = feature.toLatin1();
        // The value before the call is read from the camera itself, so a refused setting can be
        // shown to have changed nothing. For the rows without a feature, the status is the whole
        // check.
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
        // What the camera is asked for depends on the sensor kind. As a mono camera it gives
        // Mono16 or Mono8 with one channel, even with debayering on. As a colour camera it gives
        // its 8-bit mosaic for raw frames and RGB8 for debayered ones, whatever the transfer bits
        // are.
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
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        QFETCH(bool, debayer);
        QFETCH(uint, bits);
        QFETCH(QString, pixelFormat);
        QFETCH(uint, channels);
        connectFake();
        // Wide enough for the ramp's period (255) twice over.
        QCOMPARE(SetTARNIXResolution(handle, 0, 0, 1024, 4), 0);
        // Debayering and transfer bits together decide the camera's pixel format, so both are set
        // before the format is read back, and before streaming starts, because they are refused
        // while live.
        QCOMPARE(SetTARNIXDebayerOnOff(handle, debayer), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, bits), 0);
        // The leading :: picks the helper function at file level; inside this test the plain name
        // is the expected format fetched from the row.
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
        // The library's stream has to end before the reference frame is taken, because
        // arv_camera_acquisition() below sets up a stream and acquisition of its own on the same
        // camera.
        QCOMPARE(StopTARNIXLive(handle), 0);

        GError *error = nullptr;
        // One frame straight from Aravis serves as the reference; the timeout is in microseconds,
        // so 3 s. Region and pixel format are still those the library set, which is why the two
        // frames can be compared pixel by pixel. The caller owns the buffer.
        ArvBuffer *raw = arv_camera_acquisition(cameraOf(handle), 3000000, &error);
        QVERIFY2(raw, error ? error->message : "no frame");
        size_t size = 0;
        const auto *data = static_cast<const uint8_t *>(arv_buffer_get_image_data(raw, &size));
        const uint32_t rawPixel = pixelFormat == "RGB8" ? 3 : pixelFormat == "Mono16" ? 2 : 1;
        QCOMPARE(size, size_t(1024) * 4 * rawPixel);
        // `data` points into the buffer, so the comparison is done before the buffer is let go,
        // and its result kept. QVERIFY comes after the release because it returns from the
        // function when it fails.
        const bool matches = matchesRaw(frame, pixelFormat, data, rawPixel);
        g_object_unref(raw);
        QVERIFY(matches);
    }

    // Every format and bin the viewer can select, at full size, fits GetTARNIXMemLength.
    void memLengthCoversEveryFormat()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        connectFake();
        const uint32_t length = GetTARNIXMemLength(handle);
        // For colour this is 2048 * 2048 * 6 = 25165824 bytes, for mono 2048 * 2048 * 2 = 8388608.
        // The largest combination below, bin 1 with 16 bits and, for colour, debayering, fills
        // that length exactly.
        QCOMPARE(length, sensorSide * sensorSide * (monoRun() ? 2u : 6u));
        for (bool debayer : {false, true}) {
            for (uint32_t bits : {8u, 16u}) {
                for (uint32_t bin : {1u, 2u, 4u}) {
                    // The bin is set before the region because the region is given in binned
                    // pixels: at bin 4 the full one is 512 x 512. The loops give 12 combinations,
                    // and each ends with a stop, since all four settings are refused while
                    // streaming.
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
                    // The length must not follow the settings: a caller can allocate once after
                    // connecting and keep that buffer through changes of bin, region and format.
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
        // The region ends exactly at the sensor's edge, 2032 + 16 = 2048 and 2040 + 8 = 2048, and
        // has to be accepted; "past the edge" ends at 2000 + 100 = 2100. The refused rows all use
        // bin 1, which is why the test can expect the full sensorSide after a refusal.
        QTest::newRow("corner") << 1u << sensorSide - 16 << sensorSide - 8 << 16u << 8u << 0;
        QTest::newRow("bin 2 full") << 2u << 0u << 0u << sensorSide / 2 << sensorSide / 2 << 0;
        QTest::newRow("bin 3 full") << 3u << 0u << 0u << sensorSide / 3 << sensorSide / 3 << 0;
        QTest::newRow("past the edge") << 1u << 2000u << 0u << 100u << 10u << -1;
        QTest::newRow("zero width") << 1u << 0u << 0u << 0u << 10u << -1;
        QTest::newRow("wider than the sensor") << 1u << 0u << 0u << sensorSide + 1 << 10u << -1;
    }

    void geometry()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        QFETCH(uint, bin);
        QFETCH(uint, x);
        QFETCH(uint, y);
        QFETCH(uint, width);
        QFETCH(uint, height);
        QFETCH(int, status);
        connectFake();
        QCOMPARE(SetTARNIXBinMode(handle, bin, bin), 0);
        QCOMPARE(SetTARNIXResolution(handle, x, y, width, height), status);
        // Streaming is started in the refused rows as well: a refusal has to leave the camera with
        // a region that works, and the size of the delivered frame shows which one it has.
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
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        connectFake();
        // Starting values of -1 tell an unknown size, reported as 0, from one that was not written
        // at all. The call succeeds even so: an unknown pixel size is an answer, not an error.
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
        // With one read mode, index 0 is the whole range. Asking for the name of mode 1 and
        // selecting it both have to fail, in agreement with the count reported above.
        QCOMPARE(SetTARNIXReadMode(handle, 1), -1);
    }

    void refusedWhileLive()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        connectFake();
        // The format is taken before streaming starts and compared after the refused calls, so
        // that a call which returns -1 but has already changed the camera would be noticed.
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
        // A second stop finds nothing streaming and still succeeds, so callers need not keep
        // track. The transfer bits refused above are accepted again after it, which shows that the
        // refusal depended on the stream and not on the value.
        QCOMPARE(StopTARNIXLive(handle), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 16), 0);
    }

    // The viewer's Stop while its capture thread loops on frames: the frame path lets go
    // of the stream at once, so Stop waits at most one frame wait.
    void stopAgainstFrameLoop()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        connectFake();
        std::vector<qint64> times;
        for (int round = 0; round < 20; ++round) {
            QCOMPARE(BeginTARNIXLive(handle), 0);
            // The capture thread calls for frames without a pause, so it is nearly always inside
            // the library when Stop comes. If the frame path held the stream's lock while looping,
            // Stop could wait for many rounds; twenty rounds make such a case likely to show.
            std::atomic<bool> loop {true};
            std::thread capture([this, &loop] {
                std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
                uint32_t w, h, b, c;
                while (loop)
                    GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data());
            });
            QThread::msleep(30);
            qint64 ms = 0;
            // The handle is copied for the lambda because a Stop that hangs goes on in its
            // detached thread after this test has ended, and the member may then hold something
            // else.
            const TarnixHandle h = handle;
            const bool returned = returnsWithin(
                5000, [h] { StopTARNIXLive(h); }, ms);
            // The loop is ended and the thread joined before the result is checked. QVERIFY2
            // returns when it fails, and destroying a std::thread that is still joinable ends the
            // whole program.
            loop = false;
            capture.join();
            QVERIFY2(returned, qPrintable(QString("round %1: Stop hangs").arg(round)));
            times.push_back(ms);
        }
        // Sorting gives the median at index 10 and the longest time at the end. The bound applies
        // to the longest, since a single slow Stop is what a user would notice.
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
        // `call` is the number that the switch in callsRacingClose() turns into a function, so the
        // two have to stay in step; a number without a case of its own ends in the default, the
        // transfer bits.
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
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        QFETCH(int, call);
        QFETCH(int, rounds);
        QVERIFY(ScanTARNIX() >= 1);
        char id[TARNIX_TEXT_LENGTH] = {};
        QCOMPARE(GetTARNIXId(0, id), 0);
        // Makes one call on the handle and returns its status, 0 for success. Each call uses valid
        // arguments for this camera, so a failure comes from the handle being closed and not from
        // the values.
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
        // Declared before the rounds so that it sees messages from all of them. A call that
        // reaches Aravis with a camera already let go would make GLib report a failed assertion,
        // and a single message fails the test.
        CriticalCounter criticals;
        // A fixed seed gives the same series of delays, 0 to 1999 microseconds, in each run. The
        // delays spread the close over different moments of the racing call.
        std::mt19937 random(17);
        int lateSuccesses = 0, racedCalls = 0, succeededCalls = 0;
        for (int round = 0; round < rounds; ++round) {
            const TarnixHandle h = OpenTARNIX(id);
            QVERIFY(h);
            std::atomic<bool> closed {false};
            std::atomic<int> late {0}, calls {0}, succeeded {0};
            std::thread racer([&] {
                for (;;) {
                    // The flag is read before the call, not after it. If it is set, CloseTARNIX()
                    // had returned before this call began, so success would be an error. A call
                    // that began earlier may end either way. The thread leaves after one such late
                    // call, so each round contains exactly one.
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
            // This is the round's one handle on the camera, so closing it lets the camera go while
            // the racer may be inside a call. The flag is set after the close has returned; set
            // any earlier, a call that rightly still succeeds would be counted as late.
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
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        connectFake();
        std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
        uint32_t w, h, b, c;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) != 0); // not live
        QVERIFY(timer.elapsed() < 100);
        QCOMPARE(BeginTARNIXLive(handle), 0);
        // The missing buffer is tested while streaming, so the -1 comes from the null pointer and
        // not from a camera that is idle.
        QCOMPARE(GetTARNIXLiveFrame(handle, &w, &h, &b, &c, nullptr), -1);
        // The fake runs at 25 fps: most calls wait ~10 ms and return no frame.
        int frames = 0;
        qint64 longest = 0;
        timer.start();
        while (timer.elapsed() < 1000) {
            QElapsedTimer call;
            call.start();
            if (GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) == 0)
                ++frames;
            longest = std::max(longest, call.elapsed());
        }
        // The lower limit shows that frames really arrive; the upper limit of 30 leaves a little
        // room over 25 for frames already queued, but would catch frames delivered twice. Under
        // emulation one frame is enough, while the limit on a single call below stays the same.
        const int fewest = nativeSpeedBound(
            15, 1, "15 of the fake's 25 frames in a second need native speed (a few come)");
        QVERIFY2(frames >= fewest && frames <= 30, qPrintable(QString::number(frames)));
        QVERIFY2(longest < 100, qPrintable(QString::number(longest)));
        // Null geometry pointers are skipped.
        Frame frame;
        QVERIFY(grab(handle, frame));
        timer.start();
        // The status starts at a value other than 0 so that the loop runs at least once. Calls
        // without a frame ready are repeated, for up to 3 s, until one succeeds with the geometry
        // pointers null.
        int status = 1;
        while (status != 0 && timer.elapsed() < 3000)
            status = GetTARNIXLiveFrame(handle, nullptr, nullptr, nullptr, nullptr, buffer.data());
        QCOMPARE(status, 0);
    }

    void badHandles_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("null") << 0;
        QTest::newRow("foreign pointer") << 1;
        QTest::newRow("closed") << 2;
        QTest::newRow("released") << 3;
    }

    void badHandles()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        QFETCH(int, kind);
        int foreign = 0;
        TarnixHandle bad = nullptr;
        // The address of a local variable is a valid pointer that no open ever returned. The
        // library has to recognise it by looking it up among its handles, not by reading what it
        // points to.
        if (kind == 1)
            bad = &foreign;
        // Kinds 2 and 3 start from a working handle and end it in two ways: by closing it, and by
        // releasing everything. The member is set to null afterwards so that cleanup() does not
        // call Stop on a handle that is no longer known.
        if (kind >= 2) {
            connectFake();
            bad = handle;
            if (kind == 2)
                QCOMPARE(CloseTARNIX(bad), 0);
            else
                QCOMPARE(ReleaseTARNIXResource(), 0);
            handle = nullptr;
        }
        // Known values in the output variables; after all the failed calls they must be unchanged,
        // which shows that a bad handle is refused before anything is written.
        uint32_t u = 7;
        double d = 7;
        char text[TARNIX_TEXT_LENGTH] = "unchanged";
        std::vector<uint8_t> buffer(64);
        QCOMPARE(GetTARNIXNumberOfReadModes(bad, &u), -1);
        QCOMPARE(GetTARNIXReadModeName(bad, 0, text), -1);
        QCOMPARE(QByteArray(text), QByteArray("unchanged"));
        QCOMPARE(SetTARNIXReadMode(bad, 0), -1);
        QCOMPARE(SetTARNIXStreamMode(bad, STREAM_MODE_LIVE), -1);
        QCOMPARE(InitTARNIX(bad), -1);
        QCOMPARE(IsTARNIXControlAvailable(bad, CONTROL_GAIN), -1);
        QCOMPARE(GetTARNIXChipInfo(bad, &d, &d, &u, &u, &d, &d, &u), -1);
        QCOMPARE(GetTARNIXParamMinMaxStep(bad, CONTROL_GAIN, &d, &d, &d), -1);
        QCOMPARE(SetTARNIXParam(bad, CONTROL_GAIN, 1), -1);
        QCOMPARE(SetTARNIXDebayerOnOff(bad, false), -1);
        QCOMPARE(SetTARNIXBinMode(bad, 1, 1), -1);
        QCOMPARE(SetTARNIXResolution(bad, 0, 0, 16, 16), -1);
        // This function returns a length and not a status, so 0 stands for failure here.
        QCOMPARE(GetTARNIXMemLength(bad), 0u);
        QCOMPARE(BeginTARNIXLive(bad), -1);
        QCOMPARE(StopTARNIXLive(bad), -1);
        QCOMPARE(GetTARNIXLiveFrame(bad, &u, &u, &u, &u, buffer.data()), -1);
        QCOMPARE(CloseTARNIX(bad), -1);
        QCOMPARE(u, 7u);
        QCOMPARE(d, 7.0);
    }

    void badArguments()
    {
        if (!fakeRun())
            QSKIP("needs TARNIX_GENICAM_INTERFACES=Fake");
        connectFake();
        QCOMPARE(GetTARNIXNumberOfReadModes(handle, nullptr), -1);
        QCOMPARE(GetTARNIXReadModeName(handle, 0, nullptr), -1);
        QCOMPARE(SetTARNIXStreamMode(handle, 0), -1);
        // The three refusals differ: 5 x 5 is a bin the library does not offer, 2 x 3 is unequal
        // in its two directions, and 0 x 0 is no bin at all.
        QCOMPARE(SetTARNIXBinMode(handle, 5, 5), -1);
        QCOMPARE(SetTARNIXBinMode(handle, 2, 3), -1);
        QCOMPARE(SetTARNIXBinMode(handle, 0, 0), -1);
        // In 32 bits UINT32_MAX + 16 wraps round to 15, which would look like a region well inside
        // the sensor. The check on the edge has to hold for sums that large.
        QCOMPARE(SetTARNIXResolution(handle, UINT32_MAX, 0, 16, 16), -1);
        // The settings refused left the camera streaming what it did.
        QCOMPARE(BeginTARNIXLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));
        QCOMPARE(frame.width, sensorSide);
    }

    // --- The GigE Vision fake, killed while it streams ---------------------------------

    // Killed twice: noticed first by a stop, then by a setting's timeout. After each, the
    // camera is started again and a new scan and open must get a fresh, working device.
    void cameraLoss()
    {
        if (fakeRun())
            QSKIP("run with TARNIX_GENICAM_INTERFACES=GigEVision, in a network namespace");
        if (!support::onlyLoopback())
            QSKIP("GigE Vision discovery only inside a network namespace with lo alone");
        // One object serves all the rounds: each starts the camera, kills it, starts it again and
        // ends it, so each round finds the same id on a new process.
        support::FakeCamera camera;
        // How the loss is noticed: by a stop, by a setting, or (not streaming) by the close.
        enum Noticed { ByStop, BySetting, ByClose };
        for (const Noticed noticed : {ByStop, BySetting, ByClose}) {
            const bool stopFirst = noticed == ByStop;
            if (!camera.start())
                QSKIP("arv-fake-gv-camera-0.8 does not start");
            QCOMPARE(scanFor(1), 1u);
            char id[TARNIX_TEXT_LENGTH] = {};
            QCOMPARE(GetTARNIXId(0, id), 0);
            QCOMPARE(QByteArray(id), QByteArray("Aravis-Fake-GV01"));
            TarnixHandle first = OpenTARNIX(id);
            QVERIFY(first);
            QElapsedTimer timer;
            timer.start();
            handle = OpenTARNIX(id);
            const qint64 secondOpenMs = timer.elapsed();
            QVERIFY(handle);
            QVERIFY(secondOpenMs < 100);
            QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8), 0);
            QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 3), 0); // the shared handle controls
            QCOMPARE(beginLive(handle), 0);

            // A capture thread as the viewer's: calls back to back, timing each.
            std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
            std::atomic<bool> stop {false};
            std::atomic<bool> killed {false};
            std::atomic<int> frames {0};
            std::atomic<qint64> longestAfterKill {0};
            // The thread uses the test's locals by reference, so it is joined on each path below
            // before they go out of scope. A frame call counts towards longestAfterKill if it ends
            // after the kill, which includes one that was already waiting when the camera died.
            std::thread capture([&] {
                uint32_t w, h, b, c;
                while (!stop) {
                    QElapsedTimer call;
                    call.start();
                    if (GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) == 0)
                        ++frames;
                    if (killed && call.elapsed() > longestAfterKill)
                        longestAfterKill = call.elapsed();
                }
            });
            QThread::msleep(1500);
            const int framesBefore = frames;
            // To let the close be the first to notice, streaming has to end in order while the
            // camera still answers. The library then has an idle camera and no reason to doubt it
            // when the process is killed.
            if (noticed == ByClose) {
                stop = true;
                capture.join();
                QCOMPARE(StopTARNIXLive(handle), 0); // the camera still answers
            }
            // SIGKILL leaves the process no chance to end the connection or send anything, so the
            // library can learn of the death only from answers that do not come.
            camera.kill(SIGKILL);
            killed = true;
            QThread::msleep(300);

            qint64 noticedMs = 0, stopMs = 0, failMs = 0;
            timer.start();
            if (noticed == ByClose) {
                // Letting go of a camera that died unnoticed must not block for Aravis's
                // register timeouts.
            } else if (stopFirst) {
                stop = true;
                capture.join();
                QCOMPARE(StopTARNIXLive(handle), 0); // nothing streams: done
                stopMs = timer.elapsed();
            } else {
                // The capture thread keeps running during this setting and for 300 ms after it, so
                // longestAfterKill also covers frame calls made while another call waits for the
                // dead camera.
                QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 4), -1); // no answer in time
                QThread::msleep(300);
                stop = true;
                capture.join();
            }
            if (noticed != ByClose) {
                // Lost once Aravis's own timeout of that call runs out, on the camera's thread.
                QVERIFY(QTest::qWaitFor([&] { return cameraOf(first) == nullptr; }, 10000));
                noticedMs = timer.elapsed();
                // Known lost: every later call fails at once.
                timer.start();
                // The timer was restarted once the loss was known, so failMs is the total of these
                // five calls, and all of them together have to stay under 100 ms. Both handles are
                // used because they share the lost camera.
                QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 5), -1);
                QCOMPARE(SetTARNIXResolution(handle, 0, 0, 64, 64), -1);
                QCOMPARE(IsTARNIXControlAvailable(first, CONTROL_GAIN), -1);
                QCOMPARE(BeginTARNIXLive(first), -1);
                uint32_t w, h, b, c;
                QVERIFY(GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) != 0);
                failMs = timer.elapsed();
            }
            if (noticed == BySetting) {
                timer.start();
                // A stop on a camera known to be lost returns 0: nothing streams any more, which
                // is what was asked for. It is timed here, after the loss, while in the ByStop
                // round the stop itself was the call that met the dead camera.
                QCOMPARE(StopTARNIXLive(handle), 0);
                stopMs = timer.elapsed();
            }
            timer.start();
            // Both handles are closed and timed together, since the camera is let go with the last
            // of them. Closing succeeds on a lost camera too; the handle stays valid until then.
            QCOMPARE(CloseTARNIX(handle), 0);
            QCOMPARE(CloseTARNIX(first), 0);
            const qint64 closeMs = timer.elapsed();
            handle = nullptr;
            static const char *const by[] = {"a stop", "a setting", "the close"};
            qInfo("GigE fake, noticed by %s: %d frames in 1.5 s before the kill; second open "
                  "%lld ms; noticed after %lld ms; longest frame call after the kill %lld ms; "
                  "stop %lld ms; close %lld ms",
                  by[noticed], framesBefore, secondOpenMs, noticedMs, qint64(longestAfterKill),
                  stopMs, closeMs);
            // The limits are checked after the line with all the times is printed, so the log
            // shows them even when one is exceeded. Over 10 frames before the kill show that the
            // camera was streaming, without which the times would say nothing.
            QVERIFY(framesBefore > 10);
            QVERIFY(longestAfterKill < 100);
            QVERIFY(failMs < 100);
            QVERIFY(stopMs < 5000);
            // Bounded by the library's one-second wait, not by Aravis's 2.5 s timeouts.
            QVERIFY(closeMs < (noticed == ByClose ? 2000 : 5000));

            // The camera comes back: a fresh device that streams.
            QVERIFY(camera.start());
            QCOMPARE(scanFor(1), 1u);
            // The same id is opened again. It has to lead to a new connection and not to the dead
            // device, which the gain setting and a frame then confirm.
            handle = OpenTARNIX(id);
            QVERIFY(handle);
            QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 6), 0);
            QCOMPARE(beginLive(handle), 0);
            Frame frame;
            QVERIFY(grab(handle, frame, 5000));
            QCOMPARE(StopTARNIXLive(handle), 0);
            QCOMPARE(CloseTARNIX(handle), 0);
            handle = nullptr;
            camera.kill(SIGTERM);
        }
        // The dead cameras' releases finish on their own threads.
        QElapsedTimer timer;
        timer.start();
        // Letting go of a dead camera goes on in the background after CloseTARNIX() has returned.
        // The test waits up to 20 s for that to end and expects 0, so a release that hangs is
        // noticed here.
        while (pendingReleases() > 0 && timer.elapsed() < 20000)
            QThread::msleep(50);
        QCOMPARE(pendingReleases(), 0);
    }

    // --- The GigE Vision fake restarting, stalling and dying -----------------------------
    // (tst_genicam_gige: in a network namespace with lo alone, like cameraLoss.)

    // Scans and opens the GigE fake into `handle`; false when it is not there.
    bool openGigeFake()
    {
        // Exactly one camera has to be listed, so that index 0 is surely the fake. It returns a
        // bool and uses no QVERIFY because a failed QVERIFY returns from this function alone; the
        // tests check the result themselves.
        if (scanFor(1) != 1)
            return false;
        char id[TARNIX_TEXT_LENGTH] = {};
        if (GetTARNIXId(0, id) != 0)
            return false;
        handle = OpenTARNIX(id);
        return handle != nullptr;
    }

    // Guards the tests below: the run must not be the one with the in-process camera, and loopback
    // must be the sole network interface, so that discovery stays on this machine.
    bool gigeRun() { return !fakeRun() && support::onlyLoopback(); }

    // The camera restarts while a handle on it stays open (as the viewer's first one does).
    // Opening its id again, without a scan, reaches the restarted camera or fails cleanly;
    // a second after the restart it streams.
    void restartReopen_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("20 ms after the restart") << 20;
        QTest::newRow("1 s after the restart") << 1000;
    }

    void restartReopen()
    {
        if (!gigeRun())
            QSKIP("needs GigE Vision in a network namespace with lo alone");
        QFETCH(int, delayMs);
        support::FakeCamera camera;
        QVERIFY(camera.start());
        QVERIFY(openGigeFake());
        // The old handle stays open on purpose. The library still holds the connection to the
        // killed process when the id is opened again, and must not hand that connection out.
        const TarnixHandle old = handle;
        QCOMPARE(beginLive(old), 0);
        Frame frame;
        QVERIFY(grab(old, frame));
        QCOMPARE(StopTARNIXLive(old), 0);

        camera.kill(SIGKILL);
        QVERIFY(camera.start());
        QThread::msleep(ulong(delayMs));
        // The result is shared with the opening thread, because an open that takes longer than the
        // limit would store it after this test has ended.
        auto reopened = std::make_shared<std::atomic<TarnixHandle>>(nullptr);
        qint64 openMs = 0;
        QVERIFY(returnsWithin(
            10000, [reopened] { *reopened = OpenTARNIX("Aravis-Fake-GV01"); }, openMs));
        handle = *reopened;
        bool streams = false;
        // At 20 ms a null handle is accepted, since the camera may not be ready; but a handle that
        // is given out has to stream. After 1 s a refusal is no longer accepted, which the check
        // on `streams` below enforces.
        if (handle) {
            QCOMPARE(beginLive(handle), 0);
            streams = grab(handle, frame, 3000);
            QVERIFY2(streams, "opened, but no frames within 3 s");
            QCOMPARE(StopTARNIXLive(handle), 0);
        }
        qInfo("reopen %d ms after a restart: %s in %lld ms", delayMs,
              handle ? "a working camera" : "refused", openMs);
        if (delayMs >= 1000)
            QVERIFY(streams);
        // The old handle's connection is gone for good, and letting it go leaves the new
        // one in control (past a heartbeat of Aravis's, about a second).
        QCOMPARE(BeginTARNIXLive(old), -1);
        QCOMPARE(CloseTARNIX(old), 0);
        if (handle) {
            // Gain, start and a frame are tried after the wait, because losing control would show
            // only once the closed connection's last heartbeat has passed. A check straight after
            // the close would miss it.
            QThread::msleep(2000);
            QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 4), 0);
            QCOMPARE(beginLive(handle), 0);
            QVERIFY(grab(handle, frame, 3000));
            QCOMPARE(IsTARNIXControlAvailable(handle, CONTROL_GAIN), 0);
        }
    }

    // The camera stalls for 1.5 s (SIGSTOP) while it is stopped: Stop returns at its
    // deadline and the camera works again once it answers.
    void stallDuringStop()
    {
        if (!gigeRun())
            QSKIP("needs GigE Vision in a network namespace with lo alone");
        support::FakeCamera camera;
        QVERIFY(camera.start());
        QVERIFY(openGigeFake());
        QCOMPARE(beginLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));

        camera.pause(true);
        // The camera is woken from a second thread because this one is busy in Stop. It wakes in
        // each case, so the stop that the library left unfinished can be completed.
        std::thread resume([&camera] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            camera.pause(false);
        });
        const TarnixHandle h = handle;
        qint64 stopMs = 0;
        // Starts at 1, which is neither the status for success nor the one for failure, so a
        // result that was never stored cannot pass for one. It is shared because the stop could
        // outlast this test.
        auto status = std::make_shared<std::atomic<int>>(1);
        const bool returned = returnsWithin(
            5000, [h, status] { *status = StopTARNIXLive(h); }, stopMs);
        // Joined before the checks: it makes sure that the camera runs again, and a failed check
        // would otherwise return while the thread is still joinable.
        resume.join();
        QVERIFY(returned);
        QCOMPARE(status->load(), 0);
        QThread::msleep(1500); // the stop finishes once the camera answers

        qint64 settingMs = 0;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 2), 0);
        settingMs = timer.elapsed();
        QCOMPARE(beginLive(handle), 0);
        QVERIFY(grab(handle, frame));
        QCOMPARE(IsTARNIXControlAvailable(handle, CONTROL_GAIN), 0); // not lost
        qInfo("stall of 1.5 s during Stop: Stop returned in %lld ms; a setting afterwards %lld ms",
              stopMs, settingMs);
        // Less than 1500 ms means that Stop came back before the camera was woken, so it kept to
        // its own deadline and did not wait for the answer.
        QVERIFY2(stopMs < 1500, qPrintable(QString::number(stopMs)));
    }

    // Calls on a camera that died without a word: each returns within a
    // generous limit (several times the 0.5 s bound) and with its status.
    void deadCameraBounds_data()
    {
        // `kind` selects the call that meets the dead camera. A setting has to fail with -1, since
        // it could not be carried out, while stop and close return 0: with the camera gone there
        // is nothing left to stop or to hold.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("first setting after the death") << 0 << -1;
        QTest::newRow("stop after the death") << 1 << 0;
        QTest::newRow("close of a dead idle camera") << 2 << 0;
        QTest::newRow("close while a setting call waits") << 3 << 0;
    }

    void deadCameraBounds()
    {
        if (!gigeRun())
            QSKIP("needs GigE Vision in a network namespace with lo alone");
        QFETCH(int, kind);
        QFETCH(int, status);
        support::FakeCamera camera;
        QVERIFY(camera.start());
        QVERIFY(openGigeFake());
        // Streaming is started for the stop alone; in the other kinds the camera is idle when it
        // dies, so the call under test is the first to find out.
        if (kind == 1) {
            QCOMPARE(beginLive(handle), 0);
            Frame frame;
            QVERIFY(grab(handle, frame));
        }
        camera.kill(SIGKILL);
        QThread::msleep(100);
        const TarnixHandle h = handle;
        std::thread setter;
        // The setting is sent first and given 100 ms to be waiting for its answer, so the close
        // meets a call already in progress. It has to return within the same bound and not queue
        // up behind the whole wait.
        if (kind == 3) {
            setter = std::thread([h] { SetTARNIXParam(h, CONTROL_GAIN, 4); });
            QThread::msleep(100);
        }
        auto got = std::make_shared<std::atomic<int>>(99);
        qint64 ms = 0;
        const bool returned = returnsWithin(
            10000,
            [kind, h, got] {
                *got = kind == 0 ? SetTARNIXParam(h, CONTROL_GAIN, 5)
                    : kind == 1  ? StopTARNIXLive(h)
                                 : CloseTARNIX(h);
            },
            ms);
        // The setting thread is joined before any check can return. The calls themselves hold the
        // handle by value, so they do not depend on the member.
        if (setter.joinable())
            setter.join();
        QVERIFY(returned);
        // Kinds 2 and 3 have closed the handle, so cleanup() must not use it. For kinds 0 and 1 it
        // is still open and is let go there.
        if (kind >= 2)
            handle = nullptr;
        qInfo("%s: %lld ms", QTest::currentDataTag(), ms);
        QCOMPARE(got->load(), status);
        QVERIFY2(ms < 1500, qPrintable(QString::number(ms)));
    }

    // With GigE Vision on, discovery runs in the background: scans after the first return
    // the newest list at once, and a camera that starts is listed within about a second.
    void scansWhileDiscoveryRuns()
    {
        if (!gigeRun())
            QSKIP("needs GigE Vision in a network namespace with lo alone");
        QElapsedTimer timer;
        timer.start();
        // The first scan is timed apart and has no limit, as it may have to wait for a discovery
        // round; the limit of 500 ms holds for the later ones. The list is empty because the fake
        // has not been started.
        QCOMPARE(ScanTARNIX(), 0u); // nothing there yet
        const qint64 firstMs = timer.elapsed();
        qint64 longest = 0;
        for (int i = 0; i < 10; ++i) {
            timer.start();
            QCOMPARE(ScanTARNIX(), 0u);
            longest = std::max(longest, timer.elapsed());
            QThread::msleep(20);
        }
        support::FakeCamera camera;
        QVERIFY(camera.start());
        timer.start();
        uint32_t found = 0;
        // The time of each scan goes into the same maximum as before, so scans that happen while a
        // camera appears must be just as quick. Scans that still find nothing are normal here:
        // they return the last finished round. The wait ends after 10 s, but being listed is
        // required within 5 s.
        while (found == 0 && timer.elapsed() < 10000) {
            QElapsedTimer scan;
            scan.start();
            found = ScanTARNIX();
            longest = std::max(longest, scan.elapsed());
            QThread::msleep(20);
        }
        const qint64 listedMs = timer.elapsed();
        qInfo("scans with GigE Vision: first %lld ms, later ones at most %lld ms; a camera that "
              "started was listed after %lld ms",
              firstMs, longest, listedMs);
        QCOMPARE(found, 1u);
        QVERIFY2(longest < 500, qPrintable(QString::number(longest)));
        QVERIFY2(listedMs < 5000, qPrintable(QString::number(listedMs)));
    }
};

// This main makes a QCoreApplication, so no display is needed, while QTest::qWaitFor() still has
// an event loop to work with. The moc file is included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGenicam)
#include "tst_genicam.moc"
