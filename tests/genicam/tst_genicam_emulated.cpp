// The GenICam library's GigE Vision path end to end on the emulated GigE Vision camera
// (gigecamera.h), which serves packet resends as real cameras do: frames over a lossy link
// reach the caller complete, byte for byte the camera's picture and in order; a camera that
// misbehaves never gets an incomplete frame through; a camera whose control lapses,
// restarts or stops answering is reported lost within the calls' bounds and is reached
// again by a new Scan and Connect. The camera runs in this process, on the loopback of the
// network namespace ctest gives the program (only lo up).

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "genicamsupport.h"
#include "gigecamera.h"
#include "tarnix.h"
#include "tarnix_genicam.h"
#include "u3vpattern.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

using namespace gige;

namespace {

// Generous bounds on how long a call may block (docs/genicam.md: 10 ms per frame call,
// 1.6 s on the camera's thread, 400 ms for Stop and Close, 3 s for an open).
const qint64 frameCallMs = 250, cameraCallMs = 3000, openMs = 6000;

using support::Frame;
using support::grab;
using support::returnsWithin;

// Which frame of the camera's a Mono8 frame is, and whether it is that frame to the byte.
// Mono8's rule (u3vpattern.h) adds 13 per frame to every pixel: the frame's first byte
// tells its index modulo 256 (13 * 197 = 1 mod 256), the first index after `previous`
// with that remainder is taken (fewer than 256 frames are ever missed in a row here).
class Mono8Frames
{
public:
    Mono8Frames(uint32_t width, uint32_t height) : first_(size_t(width) * height)
    {
        u3v::fillFrame(u3v::Mono8, 0, width, height, 0, 0, 1, 1, first_.data());
    }

    // The index of `frame` after `previous` (-1: none yet), or -1 when a byte is wrong.
    int64_t index(const Frame &frame, int64_t previous) const
    {
        if (frame.bytes.size() < first_.size() || frame.bpp != 8 || frame.channels != 1)
            return -1;
        const uint8_t step = uint8_t(frame.bytes[0] - first_[0]);
        const uint8_t residue = uint8_t(step * 197u);
        for (size_t i = 0; i < first_.size(); ++i)
            if (uint8_t(frame.bytes[i] - first_[i]) != step)
                return -1;
        int64_t index = previous + 1;
        while (uint8_t(index) != residue)
            ++index;
        return index;
    }

private:
    std::vector<uint8_t> first_;
};

struct Tally
{
    int delivered = 0, corrupt = 0, outOfOrder = 0;
    int64_t first = -1, last = -1;
    int64_t span() const { return first < 0 ? 0 : last - first + 1; }
    double share() const { return span() ? double(delivered) / double(span()) : 0; }
    QString text() const
    {
        return QString("%1 of %2 frames delivered (%3 %), %4 corrupt, %5 out of order")
            .arg(delivered)
            .arg(span())
            .arg(100 * share(), 0, 'f', 2)
            .arg(corrupt)
            .arg(outOfOrder);
    }
};

QString countersText(const GigeCounters &c)
{
    return QString("camera: %1 frames, %2 packets, %3 lost, %4 resend requests, %5 resent, "
                   "%6 refused")
        .arg(c.framesSent)
        .arg(c.packetsSent)
        .arg(c.packetsLost)
        .arg(c.resendRequests)
        .arg(c.packetsResent)
        .arg(c.resendsRefused);
}

} // namespace

class TestGenicamEmulated : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<GigeCamera> camera;
    TarnixHandle handle = nullptr;

    // A camera of these options, scanned for, opened through the viewer's first steps and
    // set to 8-bit output at its full size.
    void connectCamera(const GigeOptions &options)
    {
        if (!camera) {
            camera.reset(new GigeCamera(options));
            std::string error;
            QVERIFY2(camera->start(&error), error.c_str());
        }
        QVERIFY(support::scanFor(1) == 1);
        char id[256] = {};
        QCOMPARE(GetTARNIXId(0, id), 0);
        QVERIFY2(QByteArray(id).contains(options.identity.serial.c_str()), id);
        QElapsedTimer timer;
        timer.start();
        handle = OpenTARNIX(id);
        QVERIFY(handle);
        QVERIFY(timer.elapsed() < openMs);
        QCOMPARE(SetTARNIXReadMode(handle, 0), 0);
        QCOMPARE(SetTARNIXStreamMode(handle, STREAM_MODE_LIVE), 0);
        QCOMPARE(InitTARNIX(handle), 0);
        QCOMPARE(SetTARNIXBinMode(handle, 1, 1), 0);
        QCOMPARE(SetTARNIXResolution(handle, 0, 0, options.sensorWidth, options.sensorHeight), 0);
        QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8.0), 0);
    }

    // Streams for `ms` and checks every frame the caller gets.
    Tally stream(const GigeOptions &options, int ms)
    {
        const Mono8Frames frames(options.sensorWidth, options.sensorHeight);
        Tally t;
        Frame frame;
        frame.bytes.assign(GetTARNIXMemLength(handle), 0);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (GetTARNIXLiveFrame(handle, &frame.width, &frame.height, &frame.bpp,
                                   &frame.channels, frame.bytes.data())
                != 0)
                continue;
            const int64_t index = frames.index(frame, t.last);
            if (index < 0) {
                ++t.corrupt;
                continue;
            }
            // A frame older than one delivered already would show as a jump of nearly 256.
            if (t.last >= 0 && index - t.last > 200)
                ++t.outOfOrder;
            if (t.first < 0)
                t.first = index;
            t.last = index;
            ++t.delivered;
        }
        return t;
    }

    void stopAndClose()
    {
        qint64 ms = 0;
        int result = -1;
        QVERIFY(returnsWithin(cameraCallMs, [&] { result = StopTARNIXLive(handle); }, ms));
        QCOMPARE(result, 0);
        QVERIFY(returnsWithin(cameraCallMs, [&] { result = CloseTARNIX(handle); }, ms));
        QCOMPARE(result, 0);
        handle = nullptr;
    }

    static GigeOptions optionsFor(uint32_t size, double fps)
    {
        GigeOptions o;
        o.colour = false;
        o.sensorWidth = o.sensorHeight = size;
        o.framesPerSecond = fps;
        return o;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(support::onlyLoopback(), "GigE Vision only inside a network namespace with lo alone");
        support::enableOnly("GigEVision");
        QCOMPARE(InitTARNIXResource(), 0);
    }

    void cleanup()
    {
        if (handle) {
            StopTARNIXLive(handle);
            CloseTARNIX(handle);
        }
        handle = nullptr;
        camera.reset();
    }

    void cleanupTestCase() { ReleaseTARNIXResource(); }

    // Loss on the link with resends served: at least 99.9 % of the frames the camera sent
    // reach the caller, each one whole and in order.
    void lossWithResends_data()
    {
        QTest::addColumn<uint32_t>("size");
        QTest::addColumn<double>("fps");
        QTest::addColumn<double>("loss");
        QTest::addColumn<double>("bursts");
        for (uint32_t size : {512u, 2048u}) {
            const double fps = size == 512 ? 150 : 8; // 1200 and 64 frames in a run
            const QByteArray name = QByteArray::number(size) + " ";
            QTest::newRow(name + "1 %") << size << fps << 0.01 << 0.0;
            QTest::newRow(name + "5 %") << size << fps << 0.05 << 0.0;
            QTest::newRow(name + "bursts of 10") << size << fps << 0.0 << 0.001;
        }
    }

    void lossWithResends()
    {
        QFETCH(uint32_t, size);
        QFETCH(double, fps);
        QFETCH(double, loss);
        QFETCH(double, bursts);
        GigeOptions o = optionsFor(size, fps);
        o.loss = loss;
        o.burstRate = bursts;
        o.burstLength = 10;
        connectCamera(o);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(support::beginLive(handle), 0);
        QCOMPARE(camera->registerValue(u3v::RegPixelFormat), uint32_t(u3v::Mono8));
        const Tally t = stream(o, 8000);
        const GigeCounters c = camera->counters();
        qInfo("%s; %s", qPrintable(t.text()), qPrintable(countersText(c)));
        QCOMPARE(t.corrupt, 0);
        QCOMPARE(t.outOfOrder, 0);
        QVERIFY(c.packetsLost > 0);
        QVERIFY(c.packetsResent > 0);
        QVERIFY2(t.span() >= 10, qPrintable(t.text()));
        QVERIFY2(t.share() >= 0.999, qPrintable(t.text()));
        stopAndClose();
    }

    // A camera that will not resend, or resends too late: what reaches the caller is whole,
    // and the stream goes on.
    void resendsRefusedOrLate_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("maxAge");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("refused past a ratio") << 0.001 << 0 << 0;
        QTest::newRow("refused for old frames") << -1.0 << 1 << 0;
        QTest::newRow("late") << -1.0 << 0 << 400;
    }

    void resendsRefusedOrLate()
    {
        QFETCH(double, ratio);
        QFETCH(int, maxAge);
        QFETCH(int, delayMs);
        GigeOptions o = optionsFor(512, 50);
        o.loss = 0.01;
        o.resendRatio = ratio;
        o.resendMaxAge = uint32_t(maxAge);
        o.resendDelayMs = uint32_t(delayMs);
        connectCamera(o);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(support::beginLive(handle), 0);
        const Tally first = stream(o, 3000);
        const Tally later = stream(o, 2000);
        qInfo("%s, then %s; %s", qPrintable(first.text()), qPrintable(later.text()),
              qPrintable(countersText(camera->counters())));
        QCOMPARE(first.corrupt + later.corrupt, 0);
        QVERIFY2(later.delivered > 0, "the stream stopped");
        stopAndClose();
    }

    // Packets twice, packets out of order: no frame is corrupt, none is lost for it.
    void duplicatesAndReordering_data()
    {
        QTest::addColumn<double>("duplicate");
        QTest::addColumn<int>("window");
        QTest::addColumn<double>("loss");
        QTest::newRow("duplicates") << 0.05 << 0 << 0.0;
        QTest::newRow("reordered within 8") << 0.0 << 8 << 0.0;
        QTest::newRow("both, and 1 % loss") << 0.05 << 8 << 0.01;
    }

    void duplicatesAndReordering()
    {
        QFETCH(double, duplicate);
        QFETCH(int, window);
        QFETCH(double, loss);
        GigeOptions o = optionsFor(512, 50);
        o.duplicate = duplicate;
        o.reorderWindow = uint32_t(window);
        o.loss = loss;
        connectCamera(o);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(support::beginLive(handle), 0);
        const Tally t = stream(o, 4000);
        qInfo("%s; %s", qPrintable(t.text()), qPrintable(countersText(camera->counters())));
        QCOMPARE(t.corrupt, 0);
        QCOMPARE(t.outOfOrder, 0);
        QVERIFY2(t.share() >= 0.99, qPrintable(t.text()));
        stopAndClose();
    }

    // A camera that takes long over AcquisitionStart (longer than Aravis waits for an
    // acknowledge) says so with PENDING_ACK: the start succeeds within its bound, once.
    void slowAcquisitionStart()
    {
        GigeOptions o = optionsFor(512, 30);
        o.startDelayMs = 800;
        connectCamera(o);
        if (QTest::currentTestFailed())
            return;
        qint64 ms = 0;
        int result = -1;
        QVERIFY(returnsWithin(cameraCallMs, [&] { result = BeginTARNIXLive(handle); }, ms));
        qInfo("BeginTARNIXLive took %lld ms", ms);
        QCOMPARE(result, 0);
        QVERIFY(ms >= 800);
        QCOMPARE(camera->counters().pendingAcks, 1u);
        const Tally t = stream(o, 1000);
        QVERIFY2(t.delivered > 0 && t.corrupt == 0, qPrintable(t.text()));
        stopAndClose();
    }

    // A camera that discovery rounds miss (its answers lost) stays listed, and a scan that
    // knows it does not wait for a round; several rounds that all miss it drop it; a scan
    // that knows none waits for a round that begins after it, so that a camera that comes
    // back is listed at once.
    // Traffic paces the camera: at 100 it keeps half of a gigabit link, an inter-packet delay
    // of one packet's time on the wire (its bytes and 38 of Ethernet framing). The emulated
    // camera's loopback adds no wire time, so its packets come at most one a delay apart
    // (on a real link, half of what the link carries). The rates go in the log; only the
    // bound, which load can only keep, is checked.
    void trafficPacesTheCamera()
    {
        connectCamera(optionsFor(512, 1000));
        if (QTest::currentTestFailed())
            return;
        GError *error = nullptr;
        const double packetBytes
            = double(arv_camera_gv_get_packet_size(tarnixgenicam::cameraOf(handle), &error));
        QVERIFY2(!error && packetBytes > 0, error ? error->message : "no packet size");
        QString rates;
        for (const double traffic : {0.0, 100.0}) {
            QCOMPARE(SetTARNIXParam(handle, CONTROL_USBTRAFFIC, traffic), 0);
            QCOMPARE(support::beginLive(handle), 0);
            QTest::qWait(200);
            const GigeCounters before = camera->counters();
            QElapsedTimer timer;
            timer.start();
            QTest::qWait(1500);
            const double seconds = timer.elapsed() / 1000.0;
            const GigeCounters after = camera->counters();
            QCOMPARE(StopTARNIXLive(handle), 0);
            const double packets = double(after.packetsSent - before.packetsSent);
            const double frames = double(after.framesSent - before.framesSent);
            const double oneADelay = 125e6 / (packetBytes + 38) * seconds;
            rates += QString(" traffic %1: %2 frames/s, %3 packets/s;")
                         .arg(traffic)
                         .arg(frames / seconds, 0, 'f', 1)
                         .arg(packets / seconds, 0, 'f', 0);
            QVERIFY2(frames > 0, qPrintable(rates));
            if (traffic == 100)
                QVERIFY2(packets <= 1.02 * oneADelay + 35,
                         qPrintable(rates + QString(" one a delay: %1 packets/s")
                                                .arg(oneADelay / seconds, 0, 'f', 0)));
        }
        qInfo("packets of %g bytes:%s", packetBytes, qPrintable(rates));
    }

    void scanKeepsAKnownCamera()
    {
        camera.reset(new GigeCamera(optionsFor(512, 30)));
        std::string error;
        QVERIFY2(camera->start(&error), error.c_str());
        QCOMPARE(support::scanFor(1), 1u);
        camera->setSilent(true);
        QElapsedTimer timer;
        timer.start();
        qint64 longestMs = 0;
        int scans = 0;
        while (timer.elapsed() < 1500) { // more than one round missed it
            QElapsedTimer one;
            one.start();
            QCOMPARE(ScanTARNIX(), 1u);
            longestMs = std::max(longestMs, one.elapsed());
            ++scans;
            QThread::msleep(50);
        }
        // Forgotten after a few rounds: the scans that know none wait for a round each.
        timer.restart();
        QCOMPARE(support::scanFor(0), 0u);
        const qint64 forgottenMs = timer.elapsed();
        timer.restart();
        QCOMPARE(ScanTARNIX(), 0u);
        const qint64 roundMs = timer.elapsed();
        qInfo("%d scans while missed, the longest %lld ms; forgotten after %lld ms more; a scan "
              "that knows none took %lld ms",
              scans, longestMs, forgottenMs, roundMs);
        QVERIFY2(longestMs < roundMs, "a scan with the camera known waited for a round");
        camera->setSilent(false);
        QCOMPARE(ScanTARNIX(), 1u);
    }

    // The control channel gone while the camera streams: the heartbeat lapses (the camera
    // hears nothing for longer than its timeout), the camera restarts, or it stops
    // answering. Every frame call returns in its bound, the camera is reported lost, and a
    // new Scan and Connect streams again.
    void controlGone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("heartbeat lapse") << "stall";
        QTest::newRow("restart") << "restart";
        QTest::newRow("stops answering") << "silent";
    }

    void controlGone()
    {
        QFETCH(QString, how);
        GigeOptions o = optionsFor(512, 30);
        connectCamera(o);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(support::beginLive(handle), 0);
        QVERIFY(stream(o, 1000).delivered > 0);
        if (how == "stall")
            camera->stall(4500); // past the camera's 3 s heartbeat timeout
        else if (how == "restart")
            camera->restart();
        else
            camera->setSilent(true);
        // Reported lost: the frame calls keep their bound while it comes, and the camera's
        // controls are refused once it has.
        QElapsedTimer timer;
        timer.start();
        bool lost = false;
        qint64 longestMs = 0;
        Frame frame;
        frame.bytes.assign(GetTARNIXMemLength(handle), 0);
        while (!lost && timer.elapsed() < 20000) {
            qint64 ms = 0;
            QVERIFY(returnsWithin(frameCallMs, [&] {
                GetTARNIXLiveFrame(handle, &frame.width, &frame.height, &frame.bpp,
                                   &frame.channels, frame.bytes.data());
            }, ms));
            longestMs = std::max(longestMs, ms);
            lost = IsTARNIXControlAvailable(handle, CONTROL_GAIN) != 0;
        }
        qInfo("reported lost after %lld ms; longest frame call %lld ms", timer.elapsed(), longestMs);
        QVERIFY2(lost, "the camera was never reported lost");
        stopAndClose();
        if (how == "silent")
            camera->setSilent(false);
        connectCamera(o);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(support::beginLive(handle), 0);
        const Tally t = stream(o, 1500);
        QVERIFY2(t.delivered > 0 && t.corrupt == 0, qPrintable(t.text()));
        stopAndClose();
    }
};

QTEST_GUILESS_MAIN(TestGenicamEmulated)
#include "tst_genicam_emulated.moc"
