// The GenICam library and the window on it over a lossy link: Aravis's GigE Vision fake
// camera with packets dropped by nftables. Control packets (GVCP, UDP port 3956) are
// dropped on input, each way; stream packets on output, where Aravis's packet socket cannot
// see them first.
//
// Linked like the viewer against the simulated camera library and run on the GenICam one
// (LD_LIBRARY_PATH). Every ctest entry of it runs in a network namespace of its own with
// only lo up, and the rules go into a table of that namespace: the program refuses to add
// any unless it is alone on loopback in a namespace other than the machine's.

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "camerastate.h"
#include "gigesupport.h"
#include "moravel.h"
#include "tarnix.h"
#include "windowhelpers.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using support::click;
using support::logLines;
using support::widget;

const char cameraId[] = "Aravis-Fake-GV01";
// The library's bounds (docs/genicam.md), and the slack a loaded machine adds to them.
const qint64 callBoundMs = 1600, openBoundMs = 3000, slackMs = 1000;

// A network namespace other than the machine's: only lo, and where /proc/1 (the machine's
// first process) may be read, not its namespace.
bool ownNetworkNamespace()
{
    if (!support::onlyLoopback())
        return false;
    // Under emulation the program runs in a PID namespace of its own, whose process 1 is in
    // its network namespace too: only the interfaces tell there.
    if (qEnvironmentVariableIsSet("MORAVEL_EMULATED"))
        return true;
    char self[64] = {}, first[64] = {};
    return readlink("/proc/self/ns/net", self, sizeof self - 1) > 0
        && (readlink("/proc/1/ns/net", first, sizeof first - 1) <= 0 || QByteArray(self) != first);
}

// Packet loss by nftables in this namespace, in a table of its own, gone with the object.
class PacketLoss
{
public:
    ~PacketLoss() { nft({"delete", "table", "inet", "tarnix_loss"}); }

    static bool available() { return nft({"list", "tables"}); }

    // Drops `controlPerMille` of the control packets each way and `streamPerMille` of the
    // stream packets, replacing what was set before.
    bool set(int controlPerMille, int streamPerMille)
    {
        if (!ownNetworkNamespace())
            return false; // never on the machine's own network
        nft({"delete", "table", "inet", "tarnix_loss"});
        // Port 3956 is accepted by rules of its own before the stream's drop: nftables
        // merges "sport != 3956 dport != 3956" into one compare that matches control too.
        const QString rules = QString(R"(table inet tarnix_loss {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 3956 %1 counter drop
    udp sport 3956 %1 counter drop
  }
  chain output {
    type filter hook output priority 0; policy accept;
    udp dport 3956 accept
    udp sport 3956 accept
    meta l4proto udp %2 counter drop
  }
}
)")
                                  .arg(share(controlPerMille), share(streamPerMille));
        return nft({"-f", "-"}, rules.toUtf8());
    }

    // The drop counters, for the log.
    static QString dropped()
    {
        QProcess p;
        p.start("nft", {"list", "table", "inet", "tarnix_loss"});
        p.waitForFinished(5000);
        QStringList counts;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
            const int at = line.indexOf("packets ");
            if (at >= 0)
                counts << line.mid(at + 8).section(' ', 0, 0);
        }
        return "dropped commands, acknowledges, stream packets: " + counts.join(", ");
    }

private:
    // The match for a share of the packets (all of them: no match).
    static QString share(int perMille)
    {
        return perMille >= 1000 ? QString() : QString("numgen random mod 1000 < %1").arg(perMille);
    }

    static bool nft(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start("nft", arguments);
        if (!p.waitForStarted(5000))
            return false;
        p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit
            && p.exitCode() == 0;
    }
};

// Scans until the fake is listed, for up to 10 s: a discovery round whose request or
// answer was lost lists nothing, and a scan returns the newest round.
bool scanForCamera()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        const uint32_t count = ScanTARNIX();
        char id[TARNIX_TEXT_LENGTH] = {};
        for (uint32_t i = 0; i < count; ++i) {
            if (GetTARNIXId(i, id) == 0 && QString(id) == cameraId)
                return true;
        }
        QThread::msleep(200);
    }
    return false;
}

// The SDK's calls, each timed against its bound. At 1 % loss each way a control
// transaction loses its command or acknowledge with odds of 2 %, and each loss costs
// Aravis 500 ms before it sends again. A call fails only when its losses outlast its bound:
// four in one setting call (1.6 s; three where the call's own work takes over 100 ms, as on
// a loaded machine), six in an open (3 s). With the transactions these calls make on the
// fake (an open 68, a bin or region change or a start 16 to 20, a setting 1) that is one
// run of this sequence in 150 (in 30 on a loaded machine), half of it the open. So a
// call that failed at its bound (a loss, not a refusal: one that fails sooner fails the
// test) is asked again once, as a user would; the same call failing twice in one run has
// odds under 1 in 3000 even on a loaded machine.
class Calls
{
public:
    // Runs `call` (0 is success), asking once more if it failed at its bound, after
    // `pauseMs` (an open that gave up goes on in the background and holds the camera's
    // control until it has finished and let go).
    bool run(const char *what, const std::function<int()> &call, qint64 boundMs = callBoundMs,
             int pauseMs = 0)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt)
                QThread::msleep(pauseMs);
            QElapsedTimer timer;
            timer.start();
            const int status = call();
            const qint64 ms = timer.elapsed();
            longestMs = std::max(longestMs, ms);
            ++count;
            if (ms > boundMs + slackMs) {
                qWarning("%s took %lld ms, over its bound of %lld ms", what, ms, boundMs);
                return false;
            }
            if (status == 0)
                return true;
            ++failed;
            if (ms < boundMs - 100) {
                qWarning("%s failed after %lld ms, before its bound", what, ms);
                return false;
            }
            qInfo("%s failed at its bound (%lld ms): asked again", what, ms);
        }
        return false;
    }

    int count = 0, failed = 0;
    qint64 longestMs = 0;
};

struct Frame
{
    uint32_t width = 0, height = 0, bpp = 0, channels = 0;
    std::vector<uint8_t> bytes;
};

// The fake's Mono8 picture at its default exposure and gain: (x + y + frame id) mod 255.
// True when every row of `frame` is that ramp for one frame id: a frame with a lost
// packet's bytes missing, or mixed with an older frame's, is not.
bool isWholeRamp(const Frame &frame)
{
    if (frame.bpp != 8 || frame.channels != 1 || !frame.width || !frame.height)
        return false;
    std::vector<uint8_t> ramp(frame.width + 255);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint8_t(i % 255);
    const uint32_t k = frame.bytes[0];
    for (uint32_t y = 0; y < frame.height; ++y) {
        if (std::memcmp(frame.bytes.data() + size_t(y) * frame.width, ramp.data() + (y + k) % 255,
                        frame.width)
            != 0)
            return false;
    }
    return true;
}

// What this process writes to stderr (the library's messages) while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved = dup(2);
        file = std::tmpfile();
        if (file && saved >= 0)
            dup2(fileno(file), 2);
    }
    ~StderrCapture() { restore(); }

    QByteArray text()
    {
        restore();
        QByteArray all;
        if (!file)
            return all;
        std::rewind(file);
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            all.append(chunk, int(n));
        return all;
    }

private:
    void restore()
    {
        std::fflush(stderr);
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
            saved = -1;
        }
    }

    int saved = -1;
    std::FILE *file = nullptr;
};

QString fpsText(QWidget &window)
{
    return widget<QLabel>(window, "label_FPS")->text();
}

} // namespace

class TestGenicamLossy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void callsUnderControlLoss();
    void windowUnderControlLoss();
    void framesUnderStreamLoss_data();
    void framesUnderStreamLoss();
    void rateFallsWhenStreamStops();
    void stalledCameraBounds();

private:
    // Scan, pick the fake, connect and capture in the window, asking Connect and Capture
    // once more when they fail (see Calls for the odds).
    bool streamFrom(QWidget &window);

    std::unique_ptr<support::FakeCamera> camera;
    std::unique_ptr<PacketLoss> loss;
    TarnixHandle handle = nullptr;
};

void TestGenicamLossy::initTestCase()
{
    if (!ownNetworkNamespace())
        QFAIL("GigE Vision discovery broadcasts on every interface and this test adds "
              "nftables rules: run it in a network namespace of its own with only lo "
              "(ctest runs it under unshare -n)");
    QVERIFY2(support::notOnGenicamLibrary().isEmpty(), qPrintable(support::notOnGenicamLibrary()));
    if (!PacketLoss::available())
        QSKIP("nftables (nft) is not installed or not usable here");
}

void TestGenicamLossy::init()
{
    loss.reset(new PacketLoss);
    camera.reset(new support::FakeCamera);
    QVERIFY(camera->start());
}

void TestGenicamLossy::cleanup()
{
    if (handle) {
        StopTARNIXLive(handle);
        CloseTARNIX(handle);
        handle = nullptr;
    }
    ReleaseTARNIXResource();
    loss.reset(); // before the camera goes, so its last words are not lost
    camera.reset();
}

// The viewer's connect and capture sequence and settings while streaming, at 1 % control
// loss each way: every call returns within its bound and succeeds (see Calls).
void TestGenicamLossy::callsUnderControlLoss()
{
    QVERIFY(loss->set(10, 0));
    QVERIFY(scanForCamera());
    Calls calls;
    QVERIFY(calls.run(
        "OpenTARNIX",
        [this] {
            handle = OpenTARNIX(cameraId);
            return handle ? 0 : -1;
        },
        openBoundMs, 5000));
    const TarnixHandle h = handle;
    QVERIFY(
        calls.run("SetTARNIXStreamMode", [h] { return SetTARNIXStreamMode(h, STREAM_MODE_LIVE); }));
    QVERIFY(calls.run("InitTARNIX", [h] { return InitTARNIX(h); }));
    QVERIFY(calls.run("SetTARNIXReadMode", [h] { return SetTARNIXReadMode(h, 0); }));
    for (int control : {CONTROL_EXPOSURE, CONTROL_GAIN, CONTROL_USBTRAFFIC}) {
        QVERIFY(calls.run("GetTARNIXParamMinMaxStep", [h, control] {
            double min, max, step;
            return GetTARNIXParamMinMaxStep(h, control, &min, &max, &step);
        }));
    }
    QVERIFY(calls.run("SetTARNIXParam(TRANSFERBIT)",
                      [h] { return SetTARNIXParam(h, CONTROL_TRANSFERBIT, 8); }));
    QVERIFY(calls.run("SetTARNIXDebayerOnOff", [h] { return SetTARNIXDebayerOnOff(h, false); }));
    QVERIFY(calls.run("SetTARNIXBinMode(2x2)", [h] { return SetTARNIXBinMode(h, 2, 2); }));
    QVERIFY(calls.run("SetTARNIXBinMode(1x1)", [h] { return SetTARNIXBinMode(h, 1, 1); }));
    QVERIFY(
        calls.run("SetTARNIXResolution", [h] { return SetTARNIXResolution(h, 0, 0, 512, 512); }));
    QVERIFY(calls.run("BeginTARNIXLive", [h] { return BeginTARNIXLive(h); }));

    Frame frame;
    frame.bytes.resize(GetTARNIXMemLength(h));
    auto frames = [&](int wanted) {
        QElapsedTimer timer;
        timer.start();
        int got = 0;
        while (got < wanted && timer.elapsed() < 10000) {
            if (GetTARNIXLiveFrame(h, &frame.width, &frame.height, &frame.bpp, &frame.channels,
                                   frame.bytes.data())
                == 0)
                ++got;
        }
        return got == wanted;
    };
    QVERIFY(frames(5));
    // Settings while streaming, as a user drags the sliders.
    for (int i = 0; i < 40; ++i) {
        const int control = i % 2 ? CONTROL_GAIN : CONTROL_EXPOSURE;
        const double value = i % 2 ? i % 10 : 1000.0 * (1 + i % 20);
        QVERIFY(calls.run("SetTARNIXParam while streaming",
                          [h, control, value] { return SetTARNIXParam(h, control, value); }));
    }
    QVERIFY(frames(5));
    QVERIFY(calls.run("StopTARNIXLive", [h] { return StopTARNIXLive(h); }));
    qInfo("%d calls at 1 %% control loss each way: %d failed and asked again, longest %lld ms; "
          "%s",
          calls.count, calls.failed, calls.longestMs, qPrintable(PacketLoss::dropped()));
}

// The window itself: Connect and Capture at 1 % control loss each way, then frames.
void TestGenicamLossy::windowUnderControlLoss()
{
    QVERIFY(loss->set(10, 0));
    support::CameraWindow window;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(streamFrom(*window));
    const qint64 ms = timer.elapsed();
    const uint32_t before = frameCount;
    QVERIFY(QTest::qWaitFor([&] { return frameCount >= before + 25; }, 10000));
    click(*window, "pBtn_Stop");
    click(*window, "pBtn_Disconnect");
    qInfo("scan, connect and capture at 1 %% control loss: %lld ms; %s", ms,
          qPrintable(PacketLoss::dropped()));
}

bool TestGenicamLossy::streamFrom(QWidget &w)
{
    QElapsedTimer timer;
    timer.start();
    auto *list = widget<QComboBox>(w, "comboBox_CameraList");
    while (list->findText(cameraId) < 0 && timer.elapsed() < 10000) {
        click(w, "pBtn_ScanCamera");
        if (list->findText(cameraId) < 0)
            QTest::qWait(200);
    }
    if (list->findText(cameraId) < 0) {
        qWarning("no scan listed %s: %s", cameraId, qPrintable(logLines(w).join(" / ")));
        return false;
    }
    list->setCurrentIndex(list->findText(cameraId));
    const QString connected = QString("Connected Camera,the Camera ID is ") + cameraId;
    for (int attempt = 0; attempt < 2; ++attempt) {
        click(w, "pBtn_Connect");
        if (logLines(w).last() == connected)
            break;
        qInfo("Connect failed (%s): asked again", qPrintable(logLines(w).last()));
        QTest::qWait(5000); // an open that gave up lets go of the camera first (see Calls)
    }
    if (logLines(w).last() != connected) {
        qWarning("connect failed: %s", qPrintable(logLines(w).join(" / ")));
        return false;
    }
    frameCount = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        click(w, "pBtn_Capture");
        if (logLines(w).last() == "Start capturing ...")
            break;
    }
    return logLines(w).last() == "Start capturing ..."
        && QTest::qWaitFor([] { return frameCount >= 3; }, 10000);
}

void TestGenicamLossy::framesUnderStreamLoss_data()
{
    QTest::addColumn<int>("perMille");

    QTest::newRow("no loss") << 0;
    QTest::newRow("1 % stream loss") << 10;
}

// 512 x 512 Mono8 at the fake's top rate: every frame the caller gets is whole, the
// fake's ramp in every row, whatever packets were lost on the way.
void TestGenicamLossy::framesUnderStreamLoss()
{
    QFETCH(int, perMille);
    QVERIFY(loss->set(0, perMille));
    QVERIFY(scanForCamera());
    handle = OpenTARNIX(cameraId);
    QVERIFY(handle);
    QCOMPARE(SetTARNIXResolution(handle, 0, 0, 512, 512), 0);
    QCOMPARE(BeginTARNIXLive(handle), 0);

    Frame frame;
    frame.bytes.resize(GetTARNIXMemLength(handle));
    int delivered = 0, broken = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        if (GetTARNIXLiveFrame(handle, &frame.width, &frame.height, &frame.bpp, &frame.channels,
                               frame.bytes.data())
            != 0)
            continue;
        ++delivered;
        if (frame.width != 512 || frame.height != 512 || !isWholeRamp(frame)) {
            if (++broken <= 3)
                qWarning("frame %d: %ux%u, %u bits, %u channels, not the fake's whole ramp",
                         delivered, frame.width, frame.height, frame.bpp, frame.channels);
        }
    }
    qInfo("%d frames in 3 s at %d per mille stream loss, %d broken; %s", delivered, perMille,
          broken, qPrintable(PacketLoss::dropped()));
    QCOMPARE(broken, 0);
    // Some arrive whole even at 1 %: a 512 x 512 frame is 35 packets of 8192 bytes.
    QVERIFY2(delivered > 30, qPrintable(QString::number(delivered)));
}

// The stream stops (every stream packet dropped) while the camera still answers: the
// window's rate falls to 0 within about a second, and rises again when frames return.
void TestGenicamLossy::rateFallsWhenStreamStops()
{
    QVERIFY(loss->set(0, 0));
    support::CameraWindow window;
    QVERIFY(streamFrom(*window));
    QVERIFY(QTest::qWaitFor(
        [&] { return fpsText(*window) != "FPS : 0.0000" && fpsText(*window).startsWith("FPS : "); },
        5000));
    const QString before = fpsText(*window);

    QVERIFY(loss->set(0, 1000));
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(QTest::qWaitFor([&] { return fpsText(*window) == "FPS : 0.0000"; }, 5000),
             qPrintable(fpsText(*window)));
    const qint64 fallMs = timer.elapsed();

    QVERIFY(loss->set(0, 0));
    QVERIFY(QTest::qWaitFor([&] { return fpsText(*window) != "FPS : 0.0000"; }, 5000));
    qInfo("rate shown %s; 0 %lld ms after the stream stopped; %s again when it came back",
          qPrintable(before.mid(6)), fallMs, qPrintable(fpsText(*window).mid(6)));
    click(*window, "pBtn_Stop");
    click(*window, "pBtn_Disconnect");
}

// A camera that stops answering (SIGSTOP): a setting waits out its whole bound, for the
// retries a lossy link needs, gives up there and says how long it waited; an open gives
// up within its own (here at Aravis's own 2.5 s timeout of its first access).
void TestGenicamLossy::stalledCameraBounds()
{
    QVERIFY(loss->set(0, 0));
    QVERIFY(scanForCamera());
    handle = OpenTARNIX(cameraId);
    QVERIFY(handle);
    camera->pause(true);
    // Stopped once its state says so: the signal takes effect when it is next scheduled.
    QVERIFY(QTest::qWaitFor(
        [this] {
            QFile stat(QString("/proc/%1/stat").arg(camera->pid));
            return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") T ");
        },
        5000));
    StderrCapture captured;
    QElapsedTimer timer;
    timer.start();
    const int setting = SetTARNIXParam(handle, CONTROL_GAIN, 3);
    const qint64 settingMs = timer.elapsed();
    CloseTARNIX(handle);
    handle = nullptr;
    timer.restart();
    const TarnixHandle opened = OpenTARNIX(cameraId);
    const qint64 openMs = timer.elapsed();
    const QByteArray messages = captured.text();
    camera->pause(false);
    if (opened)
        CloseTARNIX(opened);
    qInfo("stalled camera: a setting returned after %lld ms, an open after %lld ms", settingMs,
          openMs);
    QCOMPARE(setting, -1);
    QVERIFY(!opened);
    QVERIFY2(settingMs >= callBoundMs - 100 && settingMs < callBoundMs + slackMs,
             qPrintable(QString::number(settingMs)));
    QVERIFY2(openMs < openBoundMs + slackMs, qPrintable(QString::number(openMs)));
    QVERIFY2(messages.contains("no answer within 1600 ms"), messages.constData());
}

QTEST_MAIN(TestGenicamLossy)
#include "tst_genicam_lossy.moc"
