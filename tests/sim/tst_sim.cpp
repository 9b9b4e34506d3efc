// Tests of the simulated camera library: frame formats, pacing, faults, the journal and
// the misbehaviours the test interface can switch on.
#include "refusedhandle.h"
#include "tarnix.h"
#include "tarnix_sim.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_UNIX)
#include <time.h>
#endif

using SessionCall = std::function<qint64(TarnixHandle)>;
// Registered at global scope because the macro specialises a Qt template there. It lets a test
// table carry the callable in a column and QFETCH take it out again. The qint64 result is wide
// enough for a status, a bool or a byte count, so calls of different kinds share one column.
Q_DECLARE_METATYPE(SessionCall)
using TextCall = std::function<int(TarnixHandle, char *)>;
Q_DECLARE_METATYPE(TextCall)

namespace {

using Clock = std::chrono::steady_clock;

// An open, initialised session on camera `index`, closed at the end.
struct Camera
{
    // Ignores the statuses. With an index past the last camera the id stays empty, OpenTARNIX
    // refuses it and the handle is null, so a test that isn't sure of the index has to check the
    // handle itself, as setCameras does.
    explicit Camera(uint32_t index = 0)
    {
        char id[TARNIX_TEXT_LENGTH] = {};
        GetTARNIXId(index, id);
        handle = OpenTARNIX(id);
        InitTARNIX(handle);
    }
    // May run on a handle that a test has already closed or that a reset has invalidated; the
    // library answers such a close with -1, which is ignored here.
    ~Camera() { CloseTARNIX(handle); }
    // A copy would close the same handle a second time.
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    TarnixHandle handle = nullptr;
};

// Not zero, so that zeros written by the library are told apart from bytes it left alone.
const uint8_t guardByte = 0xa5;
const size_t guardLength = 64;

// A buffer of GetTARNIXMemLength bytes with a guard behind it, refilled before each fetch
// so that untouchedFrom() shows how far the library wrote.
struct Frame
{
    // The buffer is sized from the library's own answer, not from the current format, so one Frame
    // can serve a session through several formats. For the default colour camera that is 12441600
    // bytes plus the 64 of the guard.
    explicit Frame(TarnixHandle handle)
        : memLength(GetTARNIXMemLength(handle))
        , bytes(memLength + guardLength)
    { }

    // refill: false where the time spent refilling would distort a measurement.
    int fetch(TarnixHandle handle, bool refill = true)
    {
        // After a fetch with refill off, untouchedFrom() says nothing about that fetch: bytes of
        // earlier frames may still be in the buffer.
        if (refill)
            std::fill(bytes.begin(), bytes.end(), guardByte);
        // The geometry fields go in as output arguments. A call that writes none of them leaves
        // the values of the fetch before, or the initial zeros, so they describe a new frame only
        // after a status of 0.
        return GetTARNIXLiveFrame(handle, &width, &height, &bpp, &channels, bytes.data());
    }
    // Paced frames: tries until one comes, for at most `timeoutMs`.
    int fetchWithin(TarnixHandle handle, int timeoutMs = 2000)
    {
        // The deadline is looked at after each try, so at least one fetch is made. Only status 1,
        // no frame yet, is tried again: a frame or an error returns at once, and running out of
        // time returns 1.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int status;
        while ((status = fetch(handle)) == 1 && Clock::now() < end) { }
        return status;
    }

    // In bytes, without the guard: 1920 x 1080 pixels of 3 channels at 16 bits give 1920 * 1080 *
    // 3 * 16 / 8 = 12441600. It relies on the geometry the library reported, so a forced geometry
    // can make it larger than the buffer.
    size_t length() const { return size_t(width) * height * channels * bpp / 8; }
    bool untouchedFrom(size_t offset) const
    {
        // The offset must not exceed the size of the buffer. Offset 0 asks whether nothing was
        // written at all, length() whether the frame kept to its size, and memLength looks at the
        // guard alone.
        return std::all_of(bytes.begin() + qint64(offset), bytes.end(),
                           [](uint8_t b) { return b == guardByte; });
    }
    // The stamp takes the first four bytes of the frame; for a shorter frame, compare the bytes
    // that exist instead.
    uint32_t sequence() const { return tarnixsim::frameSequence(bytes.data()); }
    uint32_t sample(size_t index) const
    {
        // The index counts samples, not bytes or pixels. 16-bit samples have their low byte first:
        // 0x34 followed by 0x12 reads as 0x1234. At any other depth one byte is taken as one
        // sample.
        return bpp == 16 ? uint32_t(bytes[2 * index] | bytes[2 * index + 1] << 8) : bytes[index];
    }
    // Mean of one channel over rows [firstRow, endRow); the stamp in row 0 is skipped.
    double mean(uint32_t channel = 0, uint32_t firstRow = 1, uint32_t endRow = 0) const
    {
        // An endRow of 0 stands for the frame's height. The range must hold at least one row after
        // row 0 is left out, since the number of rows is the divisor below.
        if (endRow == 0)
            endRow = height;
        double sum = 0;
        // The start is clamped here and in the divisor alike, so mean(0, 0, 270) adds up rows 1 to
        // 269 and divides by 269 rows. Channels are interleaved, hence the step of `channels` from
        // one pixel to the next.
        for (size_t row = std::max(firstRow, 1u); row < endRow; ++row)
            for (size_t col = 0; col < width; ++col)
                sum += sample((row * width + col) * channels + channel);
        return sum / (double(endRow - std::max(firstRow, 1u)) * width);
    }

    // Zero until a fetch fills them in, which is how faultedCallsDoNothing sees that a call
    // reported no geometry.
    uint32_t width = 0, height = 0, bpp = 0, channels = 0;
    // Has to stay declared before `bytes`: members are initialised in order of declaration, and
    // the size of `bytes` is computed from this one.
    size_t memLength;
    std::vector<uint8_t> bytes;
};

// CPU time of the calling thread, in seconds; -1 where not known.
double threadCpuSeconds()
{
#if defined(Q_OS_WIN)
    FILETIME created, exited, kernel, user;
    if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME &t) { // 100 ns each
            // The high half is widened before the shift, as a 32-bit value can't be shifted by 32.
            return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
        };
        // Kernel and user time are added, so that polling through system calls counts as busy too.
        return (ticks(kernel) + ticks(user)) * 1e-7;
    }
#elif defined(Q_OS_UNIX)
    timespec t;
    // This clock advances while the calling thread runs and stands still while it sleeps, which is
    // what tells waiting from spinning.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0)
        return double(t.tv_sec) + t.tv_nsec * 1e-9;
#endif
    // A caller must test for this value: the difference of two failed readings is 0 and would look
    // like an idle thread.
    return -1;
}

QString handleText(TarnixHandle handle)
{
    // Has to match the way the journal prints a handle, lower-case hex with 0x in front, because
    // the tests compare whole lines as text. The pointer is only converted to a number, so a
    // closed handle may be passed.
    return QString::asprintf("0x%" PRIxPTR, reinterpret_cast<uintptr_t>(handle));
}

QStringList toQStrings(const std::vector<std::string> &lines)
{
    // As a QStringList, a failed QCOMPARE names the index and the text of the first line that
    // differs.
    QStringList result;
    for (const std::string &line : lines)
        result.append(QString::fromStdString(line));
    return result;
}

// Colour channel (0 red, 1 green, 2 blue) at (x, y) of an RGGB mosaic.
int mosaicChannel(size_t x, size_t y)
{
    // Equal parity is the diagonal of the 2x2 cell: (0, 0) gives red and (1, 1) blue. At (1, 0)
    // and (0, 1) the parities differ, which leaves green.
    if ((x & 1) == (y & 1))
        return (x & 1) ? 2 : 0;
    return 1;
}

// Run in a child process (TST_SIM_PROBE set) to see what the environment settings do:
// one summary line, then the journal.
int probe()
{
    // The journal keeps lines once the test interface is used (as a program that only
    // calls the SDK, the viewer, does not); this touches no setting.
    if (!qEnvironmentVariableIsSet("TST_SIM_PROBE_SDK_ONLY"))
        tarnixsim::clearJournal();
    const uint32_t count = ScanTARNIX();
    std::string ids;
    for (uint32_t i = 0; i < count; ++i) {
        char id[TARNIX_TEXT_LENGTH] = {};
        GetTARNIXId(i, id);
        ids += (i ? "," : "") + std::string(id);
    }
    // Without cameras the summary ends here, so the line is just "cameras=", as the "no cameras"
    // row of environment_data expects.
    std::printf("cameras=%s", ids.c_str());
    if (count > 0) {
        // Closed at the end of this block, before the journal is printed. Were it to live longer,
        // the trace file would have a CloseTARNIX line that the printed journal lacks, and
        // traceFile compares the two line for line.
        Camera camera(0);
        uint32_t width = 0, height = 0;
        GetTARNIXChipInfo(camera.handle, nullptr, nullptr, &width, &height, nullptr, nullptr,
                          nullptr);
        // The statuses are printed, not checked: the parent compares them with its table. Binning,
        // gain and exposure are set one by one to show a fault on a function, a fault on one
        // control, and a control left alone by it.
        const int bin = SetTARNIXBinMode(camera.handle, 2, 2);
        const int gain = SetTARNIXParam(camera.handle, CONTROL_GAIN, 1);
        // One second per frame. The three fetches below then show the pacing: 0,1,1 when paced, as
        // no second frame is due so soon, and 0,0,0 when unpaced.
        const int exposure = SetTARNIXParam(camera.handle, CONTROL_EXPOSURE, 1e6);
        BeginTARNIXLive(camera.handle);
        Frame frame(camera.handle);
        const int f0 = frame.fetch(camera.handle);
        const int f1 = frame.fetch(camera.handle);
        const int f2 = frame.fetch(camera.handle);
        std::printf(" first=%ux%u bin=%d gain=%d exposure=%d frames=%d,%d,%d", width, height, bin,
                    gain, exposure, f0, f1, f2);
    }
    std::printf("\n");
    // The journal follows the summary, so callers of runProbe find the summary in the first line
    // of `out` and the journal in the lines after it.
    for (const std::string &line : tarnixsim::journal())
        std::printf("%s\n", line.c_str());
    return 0;
}

struct ProbeResult
{
    // Both lists are without empty lines, so the size of `err` is the number of complaints.
    QStringList out;
    QStringList err;
};

ProbeResult runProbe(const QStringList &environment)
{
    QProcess process;
    // Starts from the parent's environment, which the child may need to load its libraries. The
    // simulator's own settings are then removed, or one set in the developer's shell would change
    // the result, and the caller's settings go in last.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"TARNIX_SIM_CAMERAS", "TARNIX_SIM_FAIL", "TARNIX_SIM_TRACE", "TARNIX_SIM_UNPACED"})
        env.remove(name);
    env.insert("TST_SIM_PROBE", "1");
    // Split at the first '=' only, so a value may contain more of them. "TARNIX_SIM_CAMERAS=" sets
    // the variable to an empty value, which is not the same as leaving it unset: it means no
    // cameras.
    for (const QString &setting : environment)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    process.setProcessEnvironment(env);
    // Text mode: a Windows child ends its lines with \r\n.
    process.start(QCoreApplication::applicationFilePath(), QStringList(),
                  QIODevice::ReadOnly | QIODevice::Text);
    // The outcome isn't checked here. A child that never starts leaves `out` empty, and the
    // callers then fail on the missing summary. QProcess collects the output while it waits, so a
    // long journal can't block the child on a full pipe.
    process.waitForFinished(30000);
    ProbeResult result;
    result.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.err = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return result;
}

// What the child prints when no setting is given. The rows with an invalid setting expect it too,
// because such a setting is reported and otherwise has no effect.
const char defaultProbe[]
    = "cameras=COLOR-0001,MONO-0002 first=1920x1080 bin=0 gain=0 exposure=0 frames=0,1,1";

} // namespace

// Qt Test calls the private slots in the order of declaration, and a slot named after another with
// _data fills that test's table. The simulator's state is global to the process, so a test must
// not count on anything an earlier one has set.
class TstSim : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and before each row of a table. A test can therefore leave
    // faults, forced geometry, cameras or the unpaced mode switched on without undoing them.
    void init() { tarnixsim::reset(); }
    void cleanupTestCase() { tarnixsim::reset(); }

    void frameGeometry_data();
    void frameGeometry();
    void colourFramesAreBlueGreenRed_data();
    void colourFramesAreBlueGreenRed();
    void brightnessFollowsSettings();
    void memLengthCoversEveryFormat_data();
    void memLengthCoversEveryFormat();
    void controls_data();
    void controls();
    void modelChangesReachNewSessionsOnly();
    void settingChecks_data();
    void settingChecks();
    void liveRules();
    void shapeChangeWhileLive_data();
    void shapeChangeWhileLive();

    void pacing_data();
    void pacing();
    void waitingForAFrameSleeps();
    void slowFetchingDropsFrames();
    void exposureChangeKeepsTheCount_data();
    void exposureChangeKeepsTheCount();
    void unpacedDeliversEveryCall();
    void paramChangesWhileAnotherThreadFetches();

    void badHandles_data();
    void badHandles();
    void sessionsAreIndependent();

    void faultCounts_data();
    void faultCounts();
    void faultOnEveryFunction_data();
    void faultOnEveryFunction();
    void faultedCallsDoNothing();

    void journalLines();
    void journalKeepsNewestLines();

    void hangAndRelease_data();
    void hangAndRelease();
    void text_data();
    void text();
    void forcedGeometry_data();
    void forcedGeometry();
    void setCameras_data();
    void setCameras();
    void environment_data();
    void environment();
    void traceFile();
    void journalOnlyForTheTestInterface();
};

void TstSim::frameGeometry_data()
{
    // Qt Test insists that the type of a streamed value is the type of its column, hence 0u and 1u
    // for the uint32_t columns below.
    QTest::addColumn<uint32_t>("camera");
    QTest::addColumn<bool>("debayer");
    QTest::addColumn<int>("bits");
    QTest::addColumn<uint32_t>("bin");
    QTest::addColumn<QRect>("roi"); // null: the full binned frame
    QTest::addColumn<QSize>("size");
    QTest::addColumn<uint32_t>("channels");

    const QRect full;
    QTest::newRow("colour RAW8 1x1") << 0u << false << 8 << 1u << full << QSize(1920, 1080) << 1u;
    QTest::newRow("colour RAW16 1x1") << 0u << false << 16 << 1u << full << QSize(1920, 1080) << 1u;
    QTest::newRow("colour RGB24 1x1") << 0u << true << 8 << 1u << full << QSize(1920, 1080) << 3u;
    QTest::newRow("colour RGB48 1x1") << 0u << true << 16 << 1u << full << QSize(1920, 1080) << 3u;
    QTest::newRow("colour RAW8 2x2") << 0u << false << 8 << 2u << full << QSize(960, 540) << 1u;
    QTest::newRow("colour RAW16 2x2") << 0u << false << 16 << 2u << full << QSize(960, 540) << 1u;
    QTest::newRow("colour RGB24 2x2") << 0u << true << 8 << 2u << full << QSize(960, 540) << 3u;
    QTest::newRow("colour RAW8 4x4") << 0u << false << 8 << 4u << full << QSize(480, 270) << 1u;
    QTest::newRow("colour RAW16 4x4") << 0u << false << 16 << 4u << full << QSize(480, 270) << 1u;
    QTest::newRow("colour RGB24 4x4") << 0u << true << 8 << 4u << full << QSize(480, 270) << 3u;
    // Binned sizes are rounded down: 2048 / 3 is 682.67 and becomes 682, while 1536 / 3 is exactly
    // 512.
    QTest::newRow("mono 16 3x3") << 1u << false << 16 << 3u << full << QSize(682, 512) << 1u;
    // Debayering may be switched on for the mono camera, with status 0, but frames keep their one
    // channel.
    QTest::newRow("mono ignores debayer")
        << 1u << true << 8 << 1u << full << QSize(2048, 1536) << 1u;
    QTest::newRow("colour region at 2x2")
        << 0u << true << 16 << 2u << QRect(11, 21, 101, 51) << QSize(101, 51) << 3u;
    // The last pixel of the sensor: 1919 + 1 just reaches the width of 1920. The frame is one byte
    // long, so only the lowest byte of the stamp fits.
    QTest::newRow("one pixel, shorter than the stamp")
        << 0u << false << 8 << 1u << QRect(1919, 1079, 1, 1) << QSize(1, 1) << 1u;
}

void TstSim::frameGeometry()
{
    QFETCH(uint32_t, camera);
    QFETCH(bool, debayer);
    QFETCH(int, bits);
    QFETCH(uint32_t, bin);
    QFETCH(QRect, roi);
    QFETCH(QSize, size);
    QFETCH(uint32_t, channels);

    // The order matters. A region is given in binned pixels and checked against the binned frame,
    // so binning is set first, and these settings come before BeginTARNIXLive because a change of
    // shape is refused while live.
    Camera cam(camera);
    QCOMPARE(SetTARNIXDebayerOnOff(cam.handle, debayer), 0);
    QCOMPARE(SetTARNIXParam(cam.handle, CONTROL_TRANSFERBIT, bits), 0);
    QCOMPARE(SetTARNIXBinMode(cam.handle, bin, bin), 0);
    if (!roi.isNull())
        QCOMPARE(SetTARNIXResolution(cam.handle, uint32_t(roi.x()), uint32_t(roi.y()),
                                     uint32_t(roi.width()), uint32_t(roi.height())),
                 0);
    // Makes each fetch return the next frame at once, so two calls give exactly the frames 0 and
    // 1.
    tarnixsim::setUnpaced(true);
    QCOMPARE(BeginTARNIXLive(cam.handle), 0);

    Frame frame(cam.handle);
    QCOMPARE(frame.fetch(cam.handle), 0);
    QCOMPARE(QSize(int(frame.width), int(frame.height)), size);
    QCOMPARE(frame.bpp, uint32_t(bits));
    QCOMPARE(frame.channels, channels);
    QVERIFY(frame.length() <= frame.memLength);
    // Nothing past the frame itself may change, including the unused part of a buffer sized for
    // the largest format.
    QVERIFY2(frame.untouchedFrom(frame.length()), "wrote past the end of the frame");
    QCOMPARE(frame.bytes[0], uint8_t(0)); // stamp of frame 0

    QCOMPARE(frame.fetch(cam.handle), 0);
    // In a frame of fewer than four bytes, sequence() would take guard bytes for part of the
    // number, so the one byte that is there is compared.
    if (frame.length() >= 4)
        QCOMPARE(frame.sequence(), 1u);
    else
        QCOMPARE(frame.bytes[0], uint8_t(1));
}

void TstSim::colourFramesAreBlueGreenRed_data()
{
    QTest::addColumn<uint32_t>("bin");
    QTest::addColumn<QRect>("roi"); // null: the full binned frame
    QTest::newRow("full frame") << 1u << QRect();
    // With both origin coordinates odd, sensor pixel (11, 21) lies on a blue site of the full
    // mosaic. The test still expects red there: the pattern starts anew at the corner of the
    // region.
    QTest::newRow("odd origin") << 1u << QRect(11, 21, 301, 201);
    QTest::newRow("binned") << 2u << QRect();
}

void TstSim::colourFramesAreBlueGreenRed()
{
    // The same frames (numbers 0 and 1) once as a raw mosaic, once debayered: each mosaic
    // sample must reappear in the channel its RGGB site names, stored blue, green, red.
    QFETCH(uint32_t, bin);
    QFETCH(QRect, roi);
    Camera cam(0);
    tarnixsim::setUnpaced(true);
    SetTARNIXParam(cam.handle, CONTROL_TRANSFERBIT, 16);
    SetTARNIXBinMode(cam.handle, bin, bin);
    if (!roi.isNull())
        SetTARNIXResolution(cam.handle, uint32_t(roi.x()), uint32_t(roi.y()), uint32_t(roi.width()),
                            uint32_t(roi.height()));
    // Begins and stops live on each run, because debayering can't change while live and because
    // beginning again restarts the numbering at 0. That makes raw[i] and rgb[i] the same frame
    // number and thus the same scene.
    const auto twoFrames = [&](bool debayer) {
        SetTARNIXDebayerOnOff(cam.handle, debayer);
        std::vector<Frame> frames(2, Frame(cam.handle));
        BeginTARNIXLive(cam.handle);
        for (Frame &frame : frames)
            frame.fetch(cam.handle);
        StopTARNIXLive(cam.handle);
        return frames;
    };
    const std::vector<Frame> raw = twoFrames(false);
    const std::vector<Frame> rgb = twoFrames(true);

    for (size_t i = 0; i < 2; ++i) {
        QCOMPARE(rgb[i].sequence(), uint32_t(i));
        QCOMPARE(rgb[i].channels, 3u);
        size_t mismatches = 0;
        // Row 0 is left out, as its first bytes are the stamp and not the picture.
        for (size_t y = 1; y < raw[i].height; ++y) {
            for (size_t x = 0; x < raw[i].width; ++x) {
                const size_t pixel = y * raw[i].width + x;
                // The channels are stored in the reverse order of mosaicChannel(), so 2 minus the
                // channel is the place within the pixel: red 0 is at 2, green 1 at 1, blue 2 at 0.
                // The coordinates are those of the region, not of the sensor.
                mismatches
                    += raw[i].sample(pixel) != rgb[i].sample(pixel * 3 + 2 - mosaicChannel(x, y));
            }
        }
        QCOMPARE(mismatches, size_t(0));
    }

    // The sky is blue at the top and warm at the bottom.
    const Frame &frame = rgb[0];
    const uint32_t quarter = frame.height / 4;
    // A region may show just part of the sky, and a quarter of its rows then isn't the top or
    // bottom of the scene; the check is therefore made on whole frames.
    if (roi.isNull()) {
        // Channel 0 is blue and channel 2 red, by the storage order checked above.
        QVERIFY(frame.mean(0, 0, quarter) > 1.5 * frame.mean(2, 0, quarter));
        QVERIFY(frame.mean(2, 3 * quarter) > 1.5 * frame.mean(0, 3 * quarter));
    }
    // The scene moves from frame to frame.
    QVERIFY(!std::equal(rgb[0].bytes.begin() + 4, rgb[0].bytes.end(), rgb[1].bytes.begin() + 4));
}

void TstSim::brightnessFollowsSettings()
{
    Camera cam(1);
    tarnixsim::setUnpaced(true);
    SetTARNIXParam(cam.handle, CONTROL_TRANSFERBIT, 16);
    SetTARNIXBinMode(cam.handle, 4, 4);
    BeginTARNIXLive(cam.handle);
    Frame frame(cam.handle);
    // Exposure, gain and offset may change while live, so one session serves all the measurements,
    // each from a fresh unpaced frame. A failed fetch gives -1, which no mean can be.
    const auto meanWith = [&](double exposure, double gain, double offset) {
        SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, exposure);
        SetTARNIXParam(cam.handle, CONTROL_GAIN, gain);
        SetTARNIXParam(cam.handle, CONTROL_OFFSET, offset);
        return frame.fetch(cam.handle) == 0 ? frame.mean() : -1.0;
    };

    const double base = meanWith(2000, 0, 0);
    // The comparisons below are relative to this value, and on a nearly black picture they would
    // mean little.
    QVERIFY(base > 100);
    const double doubleExposure = meanWith(4000, 0, 0) / base;
    // A band around 2, as the two values come from different frames and the picture need not be
    // the same in both.
    QVERIFY2(doubleExposure > 1.7 && doubleExposure < 2.3,
             qPrintable(QString::number(doubleExposure)));
    QVERIFY(meanWith(2000, 200, 0) > 5 * base); // more gain, brighter

    // The offset is a pedestal under the signal.
    const double dark = meanWith(1, 0, 0);
    // With 1 us of exposure there is hardly any light in the frame, so what the next call adds
    // comes from the offset.
    QVERIFY(dark < 50);
    QVERIFY(meanWith(1, 0, 500) > dark + 1000);

    // Overexposed: clipped at full scale, not wrapped around.
    meanWith(3.6e9, 300, 1023);
    uint32_t lowest = 65535;
    // The first two 16-bit samples are the four bytes of the stamp. The lowest of the others is
    // looked at because a single sample that wrapped around would show there and hardly in a mean.
    for (size_t i = 2; i < size_t(frame.width) * frame.height; ++i)
        lowest = std::min(lowest, frame.sample(i));
    QCOMPARE(lowest, 65535u);
}

void TstSim::memLengthCoversEveryFormat_data()
{
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<uint32_t>("memLength");
    // The largest format sets the size: three channels of two bytes for colour, one of two bytes
    // for mono. The odd-sized row below comes to 1001 * 777 * 6 = 4666662 bytes, with no rounding
    // or padding. An empty text keeps the default cameras.
    QTest::newRow("default colour") << QString() << 1920u * 1080 * 3 * 2;
    QTest::newRow("mono") << "mono:2048x1536" << 2048u * 1536 * 2;
    QTest::newRow("large colour") << "color:4096x2160" << 4096u * 2160 * 3 * 2;
    QTest::newRow("odd-sized colour") << "color:1001x777" << 1001u * 777 * 3 * 2;
}

void TstSim::memLengthCoversEveryFormat()
{
    QFETCH(QString, cameras);
    QFETCH(uint32_t, memLength);
    if (!cameras.isEmpty())
        QVERIFY(tarnixsim::setCameras(cameras.toStdString()));
    tarnixsim::setUnpaced(true);

    Camera cam(0);
    QCOMPARE(GetTARNIXMemLength(cam.handle), memLength);
    // Allocated once, before any format is chosen: the length asked for at the start has to do for
    // all the formats tried below.
    Frame frame(cam.handle);
    for (uint32_t bin = 1; bin <= 4; ++bin) {
        // Factors the camera doesn't have are skipped, such as 3 on a colour camera.
        if (SetTARNIXBinMode(cam.handle, bin, bin) != 0)
            continue;
        for (bool debayer : {false, true}) {
            for (int bits : {8, 16}) {
                SetTARNIXDebayerOnOff(cam.handle, debayer);
                SetTARNIXParam(cam.handle, CONTROL_TRANSFERBIT, bits);
                BeginTARNIXLive(cam.handle);
                QCOMPARE(frame.fetch(cam.handle), 0);
                QVERIFY(frame.length() <= memLength);
                QVERIFY(frame.untouchedFrom(frame.length()));
                // Without this the settings of the next round would be refused, and the loop would
                // go on testing the first format.
                StopTARNIXLive(cam.handle);
            }
        }
    }
}

void TstSim::controls_data()
{
    QTest::addColumn<uint32_t>("camera");
    QTest::addColumn<int>("control");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QVector<double>>("range"); // min, max, step; empty: no range

    // Binning modes and the sensor type are answered by availability alone; asking for their range
    // fails even where they are available.
    const QVector<double> none;
    QTest::newRow("colour gain") << 0u << int(CONTROL_GAIN) << true << QVector<double> {0, 480, 1};
    QTest::newRow("colour exposure")
        << 0u << int(CONTROL_EXPOSURE) << true << QVector<double> {1, 3.6e9, 1};
    QTest::newRow("colour traffic")
        << 0u << int(CONTROL_USBTRAFFIC) << true << QVector<double> {0, 100, 1};
    QTest::newRow("mono traffic") << 1u << int(CONTROL_USBTRAFFIC) << true
                                  << QVector<double> {0, 255, 1};
    QTest::newRow("mono transfer bits")
        << 1u << int(CONTROL_TRANSFERBIT) << true << QVector<double> {8, 16, 8};
    QTest::newRow("colour 2x2") << 0u << int(CONTROL_BIN_2X2) << true << none;
    QTest::newRow("colour 3x3") << 0u << int(CONTROL_BIN_3X3) << false << none;
    QTest::newRow("colour 4x4") << 0u << int(CONTROL_BIN_4X4) << true << none;
    QTest::newRow("mono 3x3") << 1u << int(CONTROL_BIN_3X3) << true << none;
    QTest::newRow("colour sensor") << 0u << int(CONTROL_COLOR_SENSOR) << true << none;
    QTest::newRow("mono sensor") << 1u << int(CONTROL_COLOR_SENSOR) << false << none;
    QTest::newRow("unknown control") << 0u << 99 << false << none;
}

void TstSim::controls()
{
    QFETCH(uint32_t, camera);
    QFETCH(int, control);
    QFETCH(bool, available);
    QFETCH(QVector<double>, range);

    Camera cam(camera);
    // The answer is a status, not a truth value: 0 means available and -1 not.
    QCOMPARE(IsTARNIXControlAvailable(cam.handle, control), available ? 0 : -1);
    // A value outside the ranges in the table, so that a failed call can be seen to have left the
    // output alone.
    double min = -7, max = -7, step = -7;
    const int status = GetTARNIXParamMinMaxStep(cam.handle, control, &min, &max, &step);
    if (range.isEmpty()) {
        QCOMPARE(status, -1);
        QCOMPARE(min, -7.0);
    } else {
        QCOMPARE(status, 0);
        QCOMPARE((QVector<double> {min, max, step}), range);
    }
}

void TstSim::modelChangesReachNewSessionsOnly()
{
    // Opened before the model is changed, so it has to keep the old gain range and 3x3 binning to
    // its end. A gain of 11 tells the two sessions apart: it is over the new maximum of 10 but
    // within the old one.
    Camera before(1);
    tarnixsim::setRange(1, CONTROL_GAIN, 0, 10, 1);
    tarnixsim::setControlAvailable(1, CONTROL_BIN_3X3, false);
    Camera after(1);

    double min, max, step;
    QCOMPARE(GetTARNIXParamMinMaxStep(after.handle, CONTROL_GAIN, &min, &max, &step), 0);
    QCOMPARE(max, 10.0);
    QCOMPARE(SetTARNIXParam(after.handle, CONTROL_GAIN, 11), -1);
    QCOMPARE(IsTARNIXControlAvailable(after.handle, CONTROL_BIN_3X3), -1);
    QCOMPARE(SetTARNIXBinMode(after.handle, 3, 3), -1);

    QCOMPARE(SetTARNIXParam(before.handle, CONTROL_GAIN, 11), 0);
    QCOMPARE(SetTARNIXBinMode(before.handle, 3, 3), 0);
}

void TstSim::settingChecks_data()
{
    QTest::addColumn<uint32_t>("camera");
    QTest::addColumn<SessionCall>("call");
    QTest::addColumn<int>("status");

    // Takes a SessionCall so that each lambda is converted on the way in; streamed directly, a
    // lambda would not have the type of the column.
    const auto row = [](const char *name, uint32_t camera, SessionCall call, int status) {
        QTest::newRow(name) << camera << call << status;
    };
    const auto param = [](int control, double value) {
        // Captures by value, since the call is made long after this function has returned.
        return [=](TarnixHandle h) { return SetTARNIXParam(h, control, value); };
    };
    const auto bin = [](uint32_t x, uint32_t y) {
        return [=](TarnixHandle h) { return SetTARNIXBinMode(h, x, y); };
    };
    const auto resolution = [](uint32_t bin, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return [=](TarnixHandle handle) {
            // The region is in binned pixels, so the factor comes first. Its own status is
            // dropped: the row is about the region.
            SetTARNIXBinMode(handle, bin, bin);
            return SetTARNIXResolution(handle, x, y, w, h);
        };
    };
    const auto readMode = [](uint32_t index) {
        return [=](TarnixHandle h) { return SetTARNIXReadMode(h, index); };
    };

    row("colour: last read mode", 0, readMode(1), 0);
    row("colour: read mode past the end", 0, readMode(2), -1);
    row("mono: last read mode", 1, readMode(2), 0);
    row(
        "stream mode live", 0, [](TarnixHandle h) { return SetTARNIXStreamMode(h, 1); }, 0);
    row(
        "stream mode 0", 0, [](TarnixHandle h) { return SetTARNIXStreamMode(h, 0); }, -1);
    row("bin 1", 0, bin(1, 1), 0);
    row("colour: bin 3", 0, bin(3, 3), -1);
    row("mono: bin 3", 1, bin(3, 3), 0);
    // Valid factors are 1 to 4 where the model has them, and equal in both directions.
    row("bin 0", 1, bin(0, 0), -1);
    row("bin 5", 1, bin(5, 5), -1);
    row("bin 2x1", 1, bin(2, 1), -1);
    row("full frame", 0, resolution(1, 0, 0, 1920, 1080), 0);
    row("zero width", 0, resolution(1, 0, 0, 0, 1080), -1);
    // One pixel too far: 1 + 1920 is 1921, on a sensor 1920 wide.
    row("past the right edge", 0, resolution(1, 1, 0, 1920, 1080), -1);
    row("past the bottom", 0, resolution(1, 0, 1080, 1920, 1), -1);
    row("binned frame", 0, resolution(2, 0, 0, 960, 540), 0);
    row("wider than the binned frame", 0, resolution(2, 0, 0, 961, 540), -1);
    // In 32 bits 0xffffffff + 2 wraps to 1, which would look like a region inside the frame if the
    // sum were compared without care.
    row("overflowing origin", 0, resolution(1, 0xffffffffu, 0, 2, 1), -1);
    row("transfer bits 16", 0, param(CONTROL_TRANSFERBIT, 16), 0);
    // Inside the range of 8 to 16 but not on its step of 8.
    row("transfer bits 12", 0, param(CONTROL_TRANSFERBIT, 12), -1);
    row("colour: top gain", 0, param(CONTROL_GAIN, 480), 0);
    row("colour: gain over the top", 0, param(CONTROL_GAIN, 481), -1);
    row("mono: gain over the top", 1, param(CONTROL_GAIN, 301), -1);
    // NaN is neither below the minimum nor above the maximum, so a plain range check would let it
    // through.
    row("gain NaN", 0, param(CONTROL_GAIN, std::nan("")), -1);
    row("exposure 0", 0, param(CONTROL_EXPOSURE, 0), -1);
    row("longest exposure", 0, param(CONTROL_EXPOSURE, 3.6e9), 0);
    row("colour: traffic 101", 0, param(CONTROL_USBTRAFFIC, 101), -1);
    row("mono: traffic 255", 1, param(CONTROL_USBTRAFFIC, 255), 0);
    row("negative offset", 0, param(CONTROL_OFFSET, -1), -1);
    // The binning controls answer availability questions only; the mode itself is set with
    // SetTARNIXBinMode.
    row("bin as a parameter", 0, param(CONTROL_BIN_2X2, 1), -1);
    row("unknown parameter", 0, param(99, 0), -1);
}

void TstSim::settingChecks()
{
    QFETCH(uint32_t, camera);
    QFETCH(SessionCall, call);
    QFETCH(int, status);
    Camera cam(camera);
    QCOMPARE(call(cam.handle), qint64(status));
}

void TstSim::liveRules()
{
    // Opened by hand, because Camera would initialise the session, and a session that has not been
    // initialised is what this part needs.
    char id[TARNIX_TEXT_LENGTH] = {};
    GetTARNIXId(0, id);
    TarnixHandle uninitialised = OpenTARNIX(id);
    QCOMPARE(BeginTARNIXLive(uninitialised), -1);
    CloseTARNIX(uninitialised);

    Camera cam(0);
    Frame frame(cam.handle);
    QCOMPARE(StopTARNIXLive(cam.handle), 0); // not live: lenient
    QCOMPARE(frame.fetch(cam.handle), -1);
    QVERIFY(frame.untouchedFrom(0));

    // A second begin neither fails nor restarts the sequence.
    tarnixsim::setUnpaced(true);
    QCOMPARE(BeginTARNIXLive(cam.handle), 0);
    QCOMPARE(frame.fetch(cam.handle), 0);
    QCOMPARE(BeginTARNIXLive(cam.handle), 0);
    QCOMPARE(frame.fetch(cam.handle), 0);
    QCOMPARE(frame.sequence(), 1u);

    // Stop and begin again: numbering starts over.
    QCOMPARE(StopTARNIXLive(cam.handle), 0);
    QCOMPARE(frame.fetch(cam.handle), -1);
    QCOMPARE(BeginTARNIXLive(cam.handle), 0);
    QCOMPARE(frame.fetch(cam.handle), 0);
    QCOMPARE(frame.sequence(), 0u);
}

void TstSim::shapeChangeWhileLive_data()
{
    QTest::addColumn<SessionCall>("call");
    QTest::addColumn<bool>("refused");
    // Converted to SessionCall here, as the column's type has to match exactly when the row is
    // streamed.
    const auto param = [](int control, double value) {
        return SessionCall([=](TarnixHandle h) { return SetTARNIXParam(h, control, value); });
    };
    QTest::newRow("bin") << SessionCall([](TarnixHandle h) { return SetTARNIXBinMode(h, 2, 2); })
                         << true;
    QTest::newRow("resolution") << SessionCall([](TarnixHandle h) {
        return SetTARNIXResolution(h, 0, 0, 640, 480);
    }) << true;
    QTest::newRow("debayer") << SessionCall([](TarnixHandle h) {
        return SetTARNIXDebayerOnOff(h, true);
    }) << true;
    QTest::newRow("transfer bits") << param(CONTROL_TRANSFERBIT, 16) << true;
    // From here on the settings don't alter the size or format of a frame, so a buffer and the
    // code reading it stay valid, and they are accepted while live.
    QTest::newRow("gain") << param(CONTROL_GAIN, 100) << false;
    QTest::newRow("offset") << param(CONTROL_OFFSET, 50) << false;
    QTest::newRow("exposure") << param(CONTROL_EXPOSURE, 5000) << false;
    QTest::newRow("traffic") << param(CONTROL_USBTRAFFIC, 80) << false;
}

void TstSim::shapeChangeWhileLive()
{
    QFETCH(SessionCall, call);
    QFETCH(bool, refused);
    Camera cam(0);
    tarnixsim::setUnpaced(true);
    BeginTARNIXLive(cam.handle);
    QCOMPARE(call(cam.handle), qint64(refused ? -1 : 0));

    Frame frame(cam.handle);
    // The refused call must have had no effect either: the frame still has the default shape, 1920
    // wide with one channel of 8 bits.
    QCOMPARE(frame.fetch(cam.handle), 0);
    QCOMPARE(frame.width, 1920u);
    QCOMPARE(frame.bpp, 8u);
    QCOMPARE(frame.channels, 1u);

    StopTARNIXLive(cam.handle);
    // The same call passes once live has stopped, which shows that the refusal came from the live
    // state and not from the arguments.
    QCOMPARE(call(cam.handle), qint64(0));
}

void TstSim::pacing_data()
{
    QTest::addColumn<double>("exposure");
    QTest::addColumn<bool>("debayer");
    QTest::addColumn<double>("traffic");
    QTest::addColumn<double>("minFps");
    QTest::addColumn<double>("maxFps");
    // Colour camera, full frame, 16 bits. 400 MB/s, halved at full traffic control.
    QTest::newRow("20 ms exposure") << 20000.0 << false << 50.0 << 35.0 << 60.0;
    QTest::newRow("200 ms exposure") << 200000.0 << false << 50.0 << 3.0 << 8.0;
    // 12.4 MB frames: readout-bound, at about 32 and 16 frames/s.
    QTest::newRow("RGB48, traffic 0") << 1.0 << true << 0.0 << 18.0 << 42.0;
    // 1920 * 1080 * 3 * 2 bytes are 12.4 MB, which take about 62 ms at 200 MB/s, so some 16
    // frames/s. The limits are wide to allow for a loaded machine.
    QTest::newRow("RGB48, traffic 100") << 1.0 << true << 100.0 << 10.0 << 22.0;
}

void TstSim::pacing()
{
    QFETCH(double, exposure);
    QFETCH(bool, debayer);
    QFETCH(double, traffic);
    QFETCH(double, minFps);
    QFETCH(double, maxFps);

    Camera cam(0);
    // Debayering and transfer bits are part of the frame's shape and must be set before live
    // begins.
    SetTARNIXDebayerOnOff(cam.handle, debayer);
    SetTARNIXParam(cam.handle, CONTROL_TRANSFERBIT, 16);
    SetTARNIXParam(cam.handle, CONTROL_USBTRAFFIC, traffic);
    SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, exposure);
    BeginTARNIXLive(cam.handle);
    Frame frame(cam.handle);
    // Two frames are taken before the clock starts, so that the cost of the first isn't measured.
    // They are the 2 added to the delivered count at the end.
    QCOMPARE(frame.fetchWithin(cam.handle), 0); // the first one also renders the scene
    QCOMPARE(frame.fetchWithin(cam.handle), 0);

    // The rate is read off the frame numbers: as the newest frame is handed out, they follow
    // the camera's clock even where fetching can't keep up (in a sanitizer build, say).
    const Clock::time_point start = Clock::now();
    const uint32_t first = frame.sequence();
    uint32_t last = first;
    int frames = 0, calls = 0;
    while (Clock::now() - start < std::chrono::seconds(1)) {
        // Counts the calls with and without a frame. Were an empty call to return at once, a
        // second would see far more than the 400 allowed below; with waits of about 10 ms it is
        // nearer to 100.
        ++calls;
        // Refilling up to 12.4 MB before each call would take a good part of the time being
        // measured.
        const int status = frame.fetch(cam.handle, false);
        if (status == 0) {
            ++frames;
            QVERIFY(frame.sequence() > last);
            last = frame.sequence();
        } else {
            QCOMPARE(status, 1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Skipped frames count as well: going from number 2 to 52 in one second is 50 frames/s,
    // however few of them were fetched.
    const double fps = (last - first) / seconds;
    QVERIFY2(fps >= minFps && fps <= maxFps, qPrintable(QString("%1 frames/s").arg(fps)));
    // Calls without a frame wait for one, ~10 ms at most, instead of returning at once.
    QVERIFY2(calls < 400, qPrintable(QString("%1 calls").arg(calls)));
    QCOMPARE(tarnixsim::counters().delivered, uint64_t(frames + 2));
}

void TstSim::waitingForAFrameSleeps()
{
    // Checked first, as without a clock both readings are -1, their difference is 0 and the test
    // would pass without having measured anything.
    QVERIFY2(threadCpuSeconds() >= 0, "no thread CPU clock");
    Camera cam(0);
    // Small frames keep the cost of rendering low, and at 200 ms each only a few come due in the
    // half second, so most of the calls do nothing but wait.
    SetTARNIXResolution(cam.handle, 0, 0, 64, 64);
    SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, 200000);
    BeginTARNIXLive(cam.handle);
    Frame frame(cam.handle);
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    while (Clock::now() - start < std::chrono::milliseconds(500))
        frame.fetch(cam.handle, false);
    const double cpu = threadCpuSeconds() - cpuStart;
    // Half of the elapsed time. A wait that spins would use nearly all of the 0.5 s.
    QVERIFY2(cpu < 0.25, qPrintable(QString("%1 s busy in 0.5 s").arg(cpu)));
}

void TstSim::slowFetchingDropsFrames()
{
    Camera cam(0);
    SetTARNIXResolution(cam.handle, 0, 0, 64, 64); // cheap to render, even when sanitized
    SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, 50000);
    BeginTARNIXLive(cam.handle);
    Frame frame(cam.handle);
    QCOMPARE(frame.fetchWithin(cam.handle), 0);
    QCOMPARE(frame.fetchWithin(cam.handle), 0);
    const uint32_t first = frame.sequence();
    const Clock::time_point slept = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(280));
    QCOMPARE(frame.fetch(cam.handle), 0); // due frames waiting: at once, the newest
    const uint32_t second = frame.sequence();
    // One frame each 50 ms: at least the 280 ms slept minus a period of phase, at most the
    // time that passed (however long a loaded machine slept) plus one.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - slept).count();
    // 280 ms are 5.6 periods. Less one for the phase that leaves 4 whole ones for the lower limit;
    // if 281 ms have passed, the upper one is 5 + 1 = 6.
    QVERIFY2(second - first >= 4 && second - first <= uint32_t(ms / 50) + 1,
             qPrintable(QString("%1 after %2 in %3 ms").arg(second).arg(first).arg(ms)));

    StopTARNIXLive(cam.handle);
    const tarnixsim::Counters c = tarnixsim::counters();
    QCOMPARE(c.delivered, uint64_t(3));
    // Frames 0 to `second` are second + 1 frames, three of which were delivered. With second = 7
    // that is 8 frames and 5 dropped.
    QCOMPARE(c.dropped, uint64_t(second - 2)); // all but frames 0, first and second
    QVERIFY(c.produced >= c.delivered + c.dropped);
    // One more frame may have come due between the last fetch and the stop; it is produced, but
    // neither delivered nor dropped.
    QVERIFY(c.produced <= c.delivered + c.dropped + 1);
}

void TstSim::exposureChangeKeepsTheCount_data()
{
    QTest::addColumn<double>("before");
    QTest::addColumn<double>("after");
    // What renumbering from the start would do after 450 ms: frame 2 at 200 ms a frame would
    // become 22 at 20 ms, well over the limit. In the other row frame 22 would fall back to 2, and
    // the next new number would take over 4 s, longer than fetchWithin waits.
    QTest::newRow("shorter") << 200000.0 << 20000.0;
    QTest::newRow("longer") << 20000.0 << 200000.0;
}

void TstSim::exposureChangeKeepsTheCount()
{
    // Frames are counted from the start of live; a new period must carry on from the
    // current frame, not renumber everything since the start.
    QFETCH(double, before);
    QFETCH(double, after);
    Camera cam(0);
    SetTARNIXResolution(cam.handle, 0, 0, 64, 64);
    SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, before);
    BeginTARNIXLive(cam.handle);
    Frame frame(cam.handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    QCOMPARE(frame.fetch(cam.handle), 0);
    const uint32_t last = frame.sequence();
    // Read before the call, so that the time allowed covers any frame the new period can have
    // produced.
    const Clock::time_point change = Clock::now();
    QCOMPARE(SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, after), 0);
    QCOMPARE(frame.fetchWithin(cam.handle, 2000), 0); // no stall either
    QCOMPARE(frame.fetchWithin(cam.handle, 2000), 0);
    // At most the frames the new period allows since the change (slow machines included).
    const double since = std::chrono::duration<double>(Clock::now() - change).count();
    // The exposure is in microseconds. With 20 ms and 0.06 s gone by, 3 periods fit, so the limit
    // is last + 6; the fixed 3 is slack for the frame under way and for rounding.
    const uint32_t allowed = last + 3 + uint32_t(since / (after * 1e-6));
    QVERIFY2(frame.sequence() > last && frame.sequence() <= allowed,
             qPrintable(QString("%1 after %2").arg(frame.sequence()).arg(last)));
}

void TstSim::unpacedDeliversEveryCall()
{
    Camera cam(0);
    // Long enough that a paced camera could not have a second frame ready for the loop below.
    SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, 1e6);
    tarnixsim::setUnpaced(true);
    BeginTARNIXLive(cam.handle);
    Frame frame(cam.handle);
    for (uint32_t i = 0; i < 5; ++i) {
        QCOMPARE(frame.fetch(cam.handle), 0);
        QCOMPARE(frame.sequence(), i);
    }
    const tarnixsim::Counters c = tarnixsim::counters();
    QCOMPARE(c.produced, uint64_t(5));
    QCOMPARE(c.delivered, uint64_t(5));
    QCOMPARE(c.dropped, uint64_t(0));

    // Back to paced: the 1 s exposure holds the next frame back.
    tarnixsim::setUnpaced(false);
    QCOMPARE(frame.fetch(cam.handle), 1);
}

void TstSim::paramChangesWhileAnotherThreadFetches()
{
    Camera cam(0);
    SetTARNIXResolution(cam.handle, 0, 0, 256, 128);
    SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, 2000);
    BeginTARNIXLive(cam.handle);

    // Shared between the two threads, hence atomic. The capture thread only records what it sees;
    // the checks are made on the main thread after the join.
    std::atomic<bool> stop {false};
    std::atomic<int> frames {0};
    std::atomic<bool> ordered {true};
    std::thread capture([&] {
        Frame frame(cam.handle);
        // Signed and wider than the frame number, so that frame 0 already counts as newer than the
        // start value.
        int64_t last = -1;
        while (!stop) {
            if (frame.fetch(cam.handle) == 0) {
                ordered = ordered && int64_t(frame.sequence()) > last;
                last = frame.sequence();
                ++frames;
            }
        }
    });

    // At least 0.4 s and 10 frames fetched meanwhile (slow machines take longer).
    int failures = 0;
    const Clock::time_point start = Clock::now();
    // Runs for 0.4 s in any case, then on until 10 frames have come, but gives up after 20 s so
    // that a stalled capture fails the test instead of hanging it.
    for (int i = 0; Clock::now() - start < std::chrono::milliseconds(400)
         || (frames < 10 && Clock::now() - start < std::chrono::seconds(20));
         ++i) {
        // The values stay within the colour camera's ranges: exposure runs from 1000 to 4000 us,
        // gain from 0 to 99, offset from 0 to 49 and traffic from 0 to 100. Any status but 0 is
        // therefore a failure.
        failures += SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, 1000 + (i % 7) * 500) != 0;
        failures += SetTARNIXParam(cam.handle, CONTROL_GAIN, i % 100) != 0;
        failures += SetTARNIXParam(cam.handle, CONTROL_OFFSET, i % 50) != 0;
        failures += SetTARNIXParam(cam.handle, CONTROL_USBTRAFFIC, i % 101) != 0;
        // The result isn't needed; the call reads the counters while the other thread is changing
        // them.
        tarnixsim::counters();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    // Must come before the checks. A failed check returns from the test, and destroying a thread
    // that hasn't been joined ends the program; the thread also uses `cam` and the locals above.
    capture.join();
    QCOMPARE(failures, 0);
    QVERIFY(ordered);
    QVERIFY(frames >= 10);
}

void TstSim::badHandles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("null") << "null";
    QTest::newRow("closed") << "closed";
    QTest::newRow("never opened") << "never opened";
    QTest::newRow("freed memory") << "freed";
    QTest::newRow("from before reset") << "before reset";
}

void TstSim::badHandles()
{
    QFETCH(QString, kind);
    TarnixHandle handle = nullptr;
    std::unique_ptr<char[]> freed;
    // The session is closed at the end of this block, while `handle` keeps its value.
    if (kind == "closed") {
        Camera cam(0);
        handle = cam.handle;
    } else if (kind == "never opened") {
        handle = reinterpret_cast<TarnixHandle>(uintptr_t(0x1234));
    } else if (kind == "freed") {
        // Were the library to look behind the pointer, the address sanitizer would object.
        freed.reset(new char[256]);
        // Taken before the memory is released, so it is an address that was once valid and isn't
        // any more.
        handle = freed.get();
        freed.reset();
    } else if (kind == "before reset") {
        Camera cam(0);
        handle = cam.handle;
        // The session is gone before `cam` closes it, so that close is one more call with a stale
        // handle.
        tarnixsim::reset();
        Camera another(0); // a new handle must not revive the old value
    }

    support::checkHandleRefused(handle);
}

void TstSim::sessionsAreIndependent()
{
    QVERIFY(!OpenTARNIX("no such camera"));
    QVERIFY(!OpenTARNIX(""));
    QVERIFY(!OpenTARNIX(nullptr));

    // Two sessions on the same camera id: opening it again is allowed and gives a handle of its
    // own.
    TarnixHandle a = OpenTARNIX("COLOR-0001");
    TarnixHandle b = OpenTARNIX("COLOR-0001");
    QVERIFY(a && b && a != b);
    InitTARNIX(a);
    InitTARNIX(b);
    QCOMPARE(SetTARNIXBinMode(a, 2, 2), 0);
    tarnixsim::setUnpaced(true);
    BeginTARNIXLive(b);
    Frame frame(b);
    QCOMPARE(frame.fetch(b), 0);
    QCOMPARE(frame.width, 1920u); // a's binning is a's own

    QCOMPARE(CloseTARNIX(a), 0);
    QCOMPARE(CloseTARNIX(a), -1);
    // Closing `a`, and failing to close it again, must not touch the live state of the other
    // session on that camera.
    QCOMPARE(frame.fetch(b), 0); // b goes on
    QCOMPARE(CloseTARNIX(b), 0);
}

void TstSim::faultCounts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("control");
    QTest::addColumn<QVector<int>>("results"); // of SetTARNIXParam(exposure) four times

    // A count of -1 keeps the fault on until it is cleared, and a control of -1 makes it hit
    // whichever control is set.
    QTest::newRow("next call") << -1 << 1 << -1 << QVector<int> {-1, 0, 0, 0};
    QTest::newRow("two calls") << -1 << 2 << -1 << QVector<int> {-1, -1, 0, 0};
    QTest::newRow("always") << -1 << -1 << -1 << QVector<int> {-1, -1, -1, -1};
    QTest::newRow("own status") << 7 << 1 << -1 << QVector<int> {7, 0, 0, 0};
    QTest::newRow("this control") << -1 << -1 << int(CONTROL_EXPOSURE)
                                  << QVector<int> {-1, -1, -1, -1};
    QTest::newRow("another control") << -1 << -1 << int(CONTROL_GAIN) << QVector<int> {0, 0, 0, 0};
}

void TstSim::faultCounts()
{
    QFETCH(int, status);
    QFETCH(int, count);
    QFETCH(int, control);
    QFETCH(QVector<int>, results);
    Camera cam(0);
    tarnixsim::fail("SetTARNIXParam", status, count, control);
    QVector<int> seen;
    for (int i = 0; i < results.size(); ++i)
        seen.append(SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, 20000));
    // Compared as a list, so a failure shows where in the sequence the fault began or ended.
    QCOMPARE(seen, results);
    tarnixsim::clearFaults();
    QCOMPARE(SetTARNIXParam(cam.handle, CONTROL_EXPOSURE, 20000), 0);
}

void TstSim::faultOnEveryFunction_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<SessionCall>("call");
    QTest::addColumn<qint64>("faulted"); // what the faulted call returns
    QTest::addColumn<qint64>("normal");

    // By default the faulted call returns the status set by the test, 5. Functions that return a
    // count, a handle or a length have no status to give, and their rows expect 0 or null instead.
    const auto row
        = [](const char *function, SessionCall call, qint64 faulted = 5, qint64 normal = 0) {
              QTest::newRow(function) << QString(function) << call << faulted << normal;
          };
    // Static because the calls are made after this function has returned; a lambda can also use
    // statics without capturing them. 1920 * 1080 * 6 bytes is the default colour camera's largest
    // frame.
    static char text[TARNIX_TEXT_LENGTH];
    static std::vector<uint8_t> frame(1920 * 1080 * 6);
    row("InitTARNIXResource", [](TarnixHandle) { return InitTARNIXResource(); });
    row("ReleaseTARNIXResource", [](TarnixHandle) { return ReleaseTARNIXResource(); });
    row(
        "ScanTARNIX", [](TarnixHandle) { return ScanTARNIX(); }, 0, 2);
    row("GetTARNIXId", [](TarnixHandle) { return GetTARNIXId(0, text); });
    row(
        "OpenTARNIX", [](TarnixHandle) { return OpenTARNIX("COLOR-0001") != nullptr; }, 0, 1);
    row("GetTARNIXNumberOfReadModes", [](TarnixHandle h) {
        uint32_t count;
        return GetTARNIXNumberOfReadModes(h, &count);
    });
    row("GetTARNIXReadModeName", [](TarnixHandle h) { return GetTARNIXReadModeName(h, 0, text); });
    row("SetTARNIXReadMode", [](TarnixHandle h) { return SetTARNIXReadMode(h, 1); });
    row("SetTARNIXStreamMode", [](TarnixHandle h) { return SetTARNIXStreamMode(h, 1); });
    row("InitTARNIX", [](TarnixHandle h) { return InitTARNIX(h); });
    row("IsTARNIXControlAvailable",
        [](TarnixHandle h) { return IsTARNIXControlAvailable(h, CONTROL_GAIN); });
    row("GetTARNIXChipInfo", [](TarnixHandle h) {
        // One variable serves several outputs, as only the status is of interest.
        double d;
        uint32_t u;
        return GetTARNIXChipInfo(h, &d, &d, &u, &u, &d, &d, &u);
    });
    row("GetTARNIXParamMinMaxStep", [](TarnixHandle h) {
        double d;
        return GetTARNIXParamMinMaxStep(h, CONTROL_GAIN, &d, &d, &d);
    });
    row("SetTARNIXParam", [](TarnixHandle h) { return SetTARNIXParam(h, CONTROL_GAIN, 1); });
    row("SetTARNIXDebayerOnOff", [](TarnixHandle h) { return SetTARNIXDebayerOnOff(h, true); });
    row("SetTARNIXBinMode", [](TarnixHandle h) { return SetTARNIXBinMode(h, 2, 2); });
    row("SetTARNIXResolution", [](TarnixHandle h) { return SetTARNIXResolution(h, 0, 0, 64, 64); });
    row(
        "GetTARNIXMemLength", [](TarnixHandle h) { return GetTARNIXMemLength(h); }, 0,
        1920 * 1080 * 6);
    row("BeginTARNIXLive", [](TarnixHandle h) { return BeginTARNIXLive(h); });
    row("StopTARNIXLive", [](TarnixHandle h) { return StopTARNIXLive(h); });
    row("GetTARNIXLiveFrame", [](TarnixHandle h) {
        // Needed for the fetch to succeed the second time. It runs on both calls, which does no
        // harm: beginning again while live is accepted and keeps the numbering.
        BeginTARNIXLive(h);
        uint32_t u;
        return GetTARNIXLiveFrame(h, &u, &u, &u, &u, frame.data());
    });
    // Shows most plainly that a faulted call does nothing: the session is still open, so the
    // second close succeeds. Camera then closes the handle once more and is refused.
    row("CloseTARNIX", [](TarnixHandle h) { return CloseTARNIX(h); });
}

void TstSim::faultOnEveryFunction()
{
    QFETCH(QString, function);
    QFETCH(SessionCall, call);
    QFETCH(qint64, faulted);
    QFETCH(qint64, normal);
    Camera cam(0);
    tarnixsim::setUnpaced(true);
    // The fault is used up by one call. The same call is then made again and has to behave as if
    // the first had never happened.
    tarnixsim::fail(function.toStdString(), 5, 1);
    QCOMPARE(call(cam.handle), faulted);
    QCOMPARE(call(cam.handle), normal); // used up; and the faulted call had done nothing
}

void TstSim::faultedCallsDoNothing()
{
    Camera cam(0);
    tarnixsim::setUnpaced(true);
    tarnixsim::fail("SetTARNIXBinMode");
    // Limited to one control, and with no end. The shape checks further down find 8 bits and a
    // width of 1920, so neither refused setting took effect.
    tarnixsim::fail("SetTARNIXParam", -1, -1, CONTROL_TRANSFERBIT);
    QCOMPARE(SetTARNIXBinMode(cam.handle, 2, 2), -1);
    QCOMPARE(SetTARNIXParam(cam.handle, CONTROL_TRANSFERBIT, 16), -1);

    // A faulted frame call returns its status, writes nothing and keeps the frame.
    tarnixsim::fail("GetTARNIXLiveFrame", 0, 1);
    BeginTARNIXLive(cam.handle);
    Frame frame(cam.handle);
    QCOMPARE(frame.fetch(cam.handle), 0);
    QCOMPARE(frame.width, 0u);
    QVERIFY(frame.untouchedFrom(0));
    QCOMPARE(tarnixsim::counters().delivered, uint64_t(0));

    QCOMPARE(frame.fetch(cam.handle), 0);
    // Still number 0: the faulted call used up no frame.
    QCOMPARE(frame.sequence(), 0u);
    QCOMPARE(frame.width, 1920u);
    QCOMPARE(frame.bpp, 8u);
    // Outputs the call didn't write appear as "-" in the journal.
    QCOMPARE(toQStrings(tarnixsim::journal("GetTARNIXLiveFrame")).value(0),
             "GetTARNIXLiveFrame(" + handleText(cam.handle) + ", -, -, -, -, buf) = 0");
}

void TstSim::journalLines()
{
    // Each library call from here to ReleaseTARNIXResource stands for one line of `expected`, in
    // the same order, so a call added here needs its line there. The session is opened by hand to
    // keep Camera's own calls out of the list.
    InitTARNIXResource();
    ScanTARNIX();
    char text[TARNIX_TEXT_LENGTH] = {};
    GetTARNIXId(1, text);
    GetTARNIXId(2, text);
    TarnixHandle handle = OpenTARNIX("COLOR-0001");
    OpenTARNIX("nope");
    OpenTARNIX(nullptr);
    SetTARNIXParam(handle, CONTROL_EXPOSURE, 20000);
    // The sum is 0.30000000000000004 as a double; the journal is expected to round it to 0.3.
    SetTARNIXParam(handle, CONTROL_GAIN, 0.1 + 0.2);
    SetTARNIXDebayerOnOff(handle, false);
    SetTARNIXStreamMode(handle, STREAM_MODE_LIVE);
    // Wraps to 4294967295, the number the journal prints, and is far past the last read mode.
    SetTARNIXReadMode(handle, uint32_t(-1));
    uint32_t count;
    GetTARNIXNumberOfReadModes(handle, &count);
    GetTARNIXReadModeName(handle, 1, text);
    double min, max, step, chipWidth, chipHeight, pixelWidth, pixelHeight;
    uint32_t width, height, bpp, channels;
    GetTARNIXParamMinMaxStep(handle, CONTROL_EXPOSURE, &min, &max, &step);
    GetTARNIXChipInfo(handle, &chipWidth, &chipHeight, &width, &height, &pixelWidth, &pixelHeight,
                      &bpp);
    // The length and the settings above are available before InitTARNIX; only live has to wait for
    // it.
    GetTARNIXMemLength(handle);
    InitTARNIX(handle);
    BeginTARNIXLive(handle);
    std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
    GetTARNIXLiveFrame(handle, &width, &height, &bpp, &channels, buffer.data());
    StopTARNIXLive(handle);
    // After the stop the call fails, so the journal shows dashes in place of the sizes it printed
    // for the frame before.
    GetTARNIXLiveFrame(handle, &width, &height, &bpp, &channels, buffer.data());
    CloseTARNIX(handle);
    SetTARNIXBinMode(handle, 2, 2);
    ReleaseTARNIXResource();

    // Taken from the value alone; the session has been closed by now.
    const QString h = handleText(handle);
    const QStringList expected = {
        "InitTARNIXResource() = 0",
        "ScanTARNIX() = 2",
        "GetTARNIXId(1, \"MONO-0002\") = 0",
        "GetTARNIXId(2, -) = -1",
        "OpenTARNIX(\"COLOR-0001\") = " + h,
        "OpenTARNIX(\"nope\") = 0x0",
        "OpenTARNIX(0x0) = 0x0",
        "SetTARNIXParam(" + h + ", 8, 20000) = 0",
        "SetTARNIXParam(" + h + ", 6, 0.3) = 0",
        "SetTARNIXDebayerOnOff(" + h + ", false) = 0",
        "SetTARNIXStreamMode(" + h + ", 1) = 0",
        "SetTARNIXReadMode(" + h + ", 4294967295) = -1",
        "GetTARNIXNumberOfReadModes(" + h + ", 2) = 0",
        "GetTARNIXReadModeName(" + h + ", 1, \"Fast Readout\") = 0",
        "GetTARNIXParamMinMaxStep(" + h + ", 8, 1, 3600000000, 1) = 0",
        "GetTARNIXChipInfo(" + h + ", 5.568, 3.132, 1920, 1080, 2.9, 2.9, 16) = 0",
        "GetTARNIXMemLength(" + h + ") = 12441600",
        "InitTARNIX(" + h + ") = 0",
        "BeginTARNIXLive(" + h + ") = 0",
        "GetTARNIXMemLength(" + h + ") = 12441600",
        "GetTARNIXLiveFrame(" + h + ", 1920, 1080, 8, 1, buf) = 0",
        "StopTARNIXLive(" + h + ") = 0",
        "GetTARNIXLiveFrame(" + h + ", -, -, -, -, buf) = -1",
        "CloseTARNIX(" + h + ") = 0",
        "SetTARNIXBinMode(" + h + ", 2, 2) = -1",
        "ReleaseTARNIXResource() = 0",
    };
    QCOMPARE(toQStrings(tarnixsim::journal()), expected);
    // Filtering by name keeps the order. The two GetTARNIXId lines are the third and fourth of the
    // list, hence mid(2, 2).
    QCOMPARE(toQStrings(tarnixsim::journal("GetTARNIXId")), expected.mid(2, 2));

    tarnixsim::clearJournal();
    QVERIFY(tarnixsim::journal().empty());
}

void TstSim::journalKeepsNewestLines()
{
    // The number of lines the journal holds. The loop fills it to the brim, and the one call after
    // it, with a text of its own, must push out the oldest line and be the last.
    const uint32_t limit = 100000;
    for (uint32_t i = 0; i < limit; ++i)
        ScanTARNIX();
    GetTARNIXId(0, nullptr);
    const std::vector<std::string> lines = tarnixsim::journal();
    QCOMPARE(lines.size(), size_t(limit));
    QCOMPARE(QString::fromStdString(lines.back()), QString("GetTARNIXId(0, -) = -1"));
}

void TstSim::hangAndRelease_data()
{
    QTest::addColumn<bool>("byReset");
    QTest::newRow("switched off") << false;
    QTest::newRow("reset") << true;
}

void TstSim::hangAndRelease()
{
    QFETCH(bool, byReset);
    Camera cam(0);
    tarnixsim::setUnpaced(true);
    BeginTARNIXLive(cam.handle);
    tarnixsim::setLiveFrameHang(true);

    // Each call has a Frame of its own, as two threads run this at the same time and would
    // otherwise write to the same buffer.
    const auto fetch = [&] {
        Frame frame(cam.handle);
        return frame.fetch(cam.handle);
    };
    // The async policy is needed: a deferred call would not run before get(), and the count of
    // hung callers would never reach 2.
    std::future<int> first = std::async(std::launch::async, fetch);
    std::future<int> second = std::async(std::launch::async, fetch);
    // Polls until both threads are inside the call, because they start at their own pace.
    QTRY_COMPARE(tarnixsim::hungCallers(), 2);
    QCOMPARE(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    // The hung calls hold no lock: the rest of the library still answers.
    std::future<int> other = std::async(std::launch::async, [&] {
        // Both statuses have to be 0 for the sum to be 0. The call runs on a thread of its own so
        // that the wait below can be limited in time.
        return SetTARNIXParam(cam.handle, CONTROL_GAIN, 10) + StopTARNIXLive(cam.handle);
    });
    QCOMPARE(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QCOMPARE(other.get(), 0);

    if (byReset)
        tarnixsim::reset();
    else
        tarnixsim::setLiveFrameHang(false);
    QCOMPARE(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QCOMPARE(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A released call must not report success, as it has delivered no frame.
    QVERIFY(first.get() != 0);
    QVERIFY(second.get() != 0);
    QCOMPARE(tarnixsim::hungCallers(), 0);
}

void TstSim::text_data()
{
    QTest::addColumn<TextCall>("call");
    QTest::addColumn<bool>("unterminated");
    QTest::addColumn<QString>("expected");
    const TextCall id = [](TarnixHandle, char *buffer) { return GetTARNIXId(1, buffer); };
    const TextCall mode
        = [](TarnixHandle h, char *buffer) { return GetTARNIXReadModeName(h, 0, buffer); };
    QTest::newRow("id") << id << false << "MONO-0002";
    QTest::newRow("read mode") << mode << false << "Normal";
    QTest::newRow("unterminated id") << id << true << "MONO-0002";
    QTest::newRow("unterminated read mode") << mode << true << "Normal";
}

void TstSim::text()
{
    QFETCH(TextCall, call);
    QFETCH(bool, unterminated);
    QFETCH(QString, expected);
    Camera cam(1);
    tarnixsim::setUnterminatedText(unterminated);
    // Eight bytes more than the library may write. They and the rest are filled with a character
    // that is not printable, so both an overrun and a gap in an unterminated text show up.
    char buffer[TARNIX_TEXT_LENGTH + 8];
    std::fill(std::begin(buffer), std::end(buffer), '\x01');
    QCOMPARE(call(cam.handle, buffer), 0);
    QVERIFY(std::all_of(buffer + TARNIX_TEXT_LENGTH, std::end(buffer),
                        [](char c) { return c == '\x01'; }));
    // Made with an explicit length, since the text may have no terminator to stop at.
    const QByteArray text(buffer, TARNIX_TEXT_LENGTH);
    QVERIFY(text.startsWith(expected.toLatin1()));
    if (unterminated) {
        QVERIFY(
            std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
    } else {
        // Reads up to the terminator, which is why this comparison is made in this branch only.
        QCOMPARE(QString(buffer), expected);
    }
}

void TstSim::forcedGeometry_data()
{
    QTest::addColumn<QVector<uint32_t>>("geometry"); // width, height, bpp, channels
    // 5000 * 5000 * 3 * 2 bytes would be 150 MB, against a buffer of 12441600 bytes.
    QTest::newRow("larger than the buffer") << QVector<uint32_t> {5000, 5000, 16, 3};
    QTest::newRow("zero width") << QVector<uint32_t> {0, 1080, 8, 1};
    QTest::newRow("nonsense depth") << QVector<uint32_t> {1920, 1080, 13, 2};
}

void TstSim::forcedGeometry()
{
    QFETCH(QVector<uint32_t>, geometry);
    Camera cam(0);
    tarnixsim::setUnpaced(true);
    BeginTARNIXLive(cam.handle);
    // Changes what the library reports, not how much it writes: the check of the guard below holds
    // even where the reported frame is larger than the buffer.
    tarnixsim::forceFrameGeometry(geometry[0], geometry[1], geometry[2], geometry[3]);
    Frame frame(cam.handle);
    QCOMPARE(frame.fetch(cam.handle), 0);
    QCOMPARE((QVector<uint32_t> {frame.width, frame.height, frame.bpp, frame.channels}), geometry);
    // Checked from memLength and not from length(), which follows the reported numbers and could
    // lie far behind the end of the buffer.
    QVERIFY(frame.untouchedFrom(frame.memLength));

    // All zeros switch the override off, so the next frame has its true shape again.
    tarnixsim::forceFrameGeometry(0, 0, 0, 0);
    QCOMPARE(frame.fetch(cam.handle), 0);
    QCOMPARE((QVector<uint32_t> {frame.width, frame.height, frame.bpp, frame.channels}),
             (QVector<uint32_t> {1920, 1080, 8, 1}));
}

void TstSim::setCameras_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("cameras"); // id and size, in scan order

    // The number in an id is the camera's place in the whole list, not among its own kind, so the
    // colour camera in second place is COLOR-0002.
    QTest::newRow("two") << "mono:640x480,color:800x600" << true
                         << QStringList {"MONO-0001 640x480", "COLOR-0002 800x600"};
    QTest::newRow("same kind twice") << "color:64x48,color:64x48" << true
                                     << QStringList {"COLOR-0001 64x48", "COLOR-0002 64x48"};
    // An empty text is valid and means no cameras at all.
    QTest::newRow("none") << "" << true << QStringList();
    QTest::newRow("zero size") << "color:0x10" << false << QStringList();
    QTest::newRow("unknown kind") << "rgb:10x10" << false << QStringList();
    QTest::newRow("trailing comma") << "color:10x10," << false << QStringList();
    QTest::newRow("no height") << "mono:10" << false << QStringList();
    // A sign is refused, although the usual conversion functions would accept it.
    QTest::newRow("sign") << "mono:+10x10" << false << QStringList();
    QTest::newRow("huge") << "mono:100000x10" << false << QStringList();
}

void TstSim::setCameras()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QStringList, cameras);
    QCOMPARE(tarnixsim::setCameras(text.toStdString()), valid);
    if (!valid)
        cameras = QStringList {"COLOR-0001 1920x1080", "MONO-0002 2048x1536"}; // unchanged

    QStringList seen;
    const uint32_t count = ScanTARNIX();
    for (uint32_t i = 0; i < count; ++i) {
        char id[TARNIX_TEXT_LENGTH] = {};
        QCOMPARE(GetTARNIXId(i, id), 0);
        Camera cam(i);
        // Camera ignores a failed opening, so it has to be noticed here.
        QVERIFY(cam.handle);
        uint32_t width = 0, height = 0;
        // Outputs that aren't wanted may be null.
        GetTARNIXChipInfo(cam.handle, nullptr, nullptr, &width, &height, nullptr, nullptr, nullptr);
        seen.append(QString("%1 %2x%3").arg(id).arg(width).arg(height));
        // The kind's defaults come along: only mono has 3x3, only colour a colour sensor.
        const bool mono = QByteArray(id).startsWith("MONO");
        QCOMPARE(IsTARNIXControlAvailable(cam.handle, CONTROL_BIN_3X3) == 0, mono);
        QCOMPARE(IsTARNIXControlAvailable(cam.handle, CONTROL_COLOR_SENSOR) == 0, !mono);
    }
    QCOMPARE(seen, cameras);
}

void TstSim::environment_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("complaints"); // lines on stderr

    QTest::newRow("none") << QStringList() << defaultProbe << 0;
    QTest::newRow("cameras") << QStringList {"TARNIX_SIM_CAMERAS=mono:640x480,color:800x600"}
                             << "cameras=MONO-0001,COLOR-0002 first=640x480 bin=0 gain=0 "
                                "exposure=0 frames=0,1,1"
                             << 0;
    QTest::newRow("no cameras") << QStringList {"TARNIX_SIM_CAMERAS="} << "cameras=" << 0;
    // The number after the colon limits the fault to one control, here 6, the gain. Binning and
    // gain therefore fail, and the exposure, set through the same function, does not.
    QTest::newRow("faults") << QStringList {"TARNIX_SIM_FAIL=SetTARNIXBinMode,SetTARNIXParam:6"}
                            << "cameras=COLOR-0001,MONO-0002 first=1920x1080 bin=-1 gain=-1 "
                               "exposure=0 frames=0,1,1"
                            << 0;
    QTest::newRow("unpaced") << QStringList {"TARNIX_SIM_UNPACED=1"}
                             << "cameras=COLOR-0001,MONO-0002 first=1920x1080 bin=0 gain=0 "
                                "exposure=0 frames=0,0,0"
                             << 0;
    QTest::newRow("bad cameras") << QStringList {"TARNIX_SIM_CAMERAS=color:12x"} << defaultProbe
                                 << 1;
    // One unknown name makes the whole list void: the binning fault in front of it isn't applied
    // either, as the default summary shows.
    QTest::newRow("bad faults") << QStringList {"TARNIX_SIM_FAIL=SetTARNIXBinMode,NoSuchCall"}
                                << defaultProbe << 1;
    QTest::newRow("bad unpaced") << QStringList {"TARNIX_SIM_UNPACED=yes"} << defaultProbe << 1;
    QTest::newRow("bad trace") << QStringList {"TARNIX_SIM_TRACE=/nonexistent/dir/trace.txt"}
                               << defaultProbe << 1;
    // Each invalid setting is reported in a line of its own, so three of them make three.
    QTest::newRow("all bad") << QStringList {"TARNIX_SIM_CAMERAS=x",
                                             "TARNIX_SIM_FAIL=:", "TARNIX_SIM_UNPACED=2"}
                             << defaultProbe << 3;
}

void TstSim::environment()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, summary);
    QFETCH(int, complaints);
    const ProbeResult result = runProbe(environment);
    // Has to come before front(), which must not be called on an empty list.
    QVERIFY(!result.out.isEmpty());
    QCOMPARE(result.out.front(), summary);
    QCOMPARE(result.err.size(), complaints);
}

void TstSim::traceFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    const ProbeResult result = runProbe({"TARNIX_SIM_TRACE=" + path});
    QCOMPARE(result.out.value(0), QString(defaultProbe));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text)); // \r\n on Windows
    const QStringList traced = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(traced, result.out.mid(1)); // the journal, line for line
    // Without a line known to be there, two empty lists would pass the comparison above.
    QVERIFY(traced.contains("ScanTARNIX() = 2"));
}

// A program that calls only the SDK's functions keeps no journal in memory (it would grow
// with every frame call); its trace file still gets every line.
void TstSim::journalOnlyForTheTestInterface()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    const ProbeResult result = runProbe({"TARNIX_SIM_TRACE=" + path, "TST_SIM_PROBE_SDK_ONLY=1"});
    QCOMPARE(result.out, QStringList {defaultProbe}); // journal() after the calls: nothing
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList traced = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(traced.contains("ScanTARNIX() = 2"));
    // The probe makes 16 calls with the default cameras: one scan, three for ids, open, init, chip
    // info, three settings, begin, the length, three fetches and the close.
    QVERIFY(traced.size() > 10);
}

int main(int argc, char **argv)
{
    // Must come before the tests are started. The child is this same program, and without this
    // branch it would run the whole test again, starting further children.
    if (qEnvironmentVariableIsSet("TST_SIM_PROBE"))
        return probe();
    QCoreApplication app(argc, argv);
    TstSim test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sim.moc"
