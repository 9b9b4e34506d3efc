// The GenICam camera library's bounds against Aravis's GigE Vision fake camera (a process of
// its own) restarting, stalling (SIGSTOP) and dying, and scans while discovery runs. In a
// network namespace with lo alone (TARNIX_GENICAM_INTERFACES=GigEVision).

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "genicamsupport.h"
#include "tarnix.h"
#include "tarnix_genicam.h"

#include <QtTest>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace support;
using namespace tarnixgenicam;

class TestGenicamGige : public support::GigeTest
{
    Q_OBJECT

private:
    // Scans and opens the GigE fake into `handle`; false when it is not there.
    bool openGigeFake()
    {
        if (scanFor(1) != 1)
            return false;
        char id[TARNIX_TEXT_LENGTH] = {};
        if (GetTARNIXId(0, id) != 0)
            return false;
        handle = OpenTARNIX(id);
        return handle != nullptr;
    }

private slots:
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
        QFETCH(int, delayMs);
        support::FakeCamera camera;
        QVERIFY(camera.start());
        QVERIFY(openGigeFake());
        const TarnixHandle old = handle;
        QCOMPARE(beginLive(old), 0);
        Frame frame;
        QVERIFY(grab(old, frame));
        QCOMPARE(StopTARNIXLive(old), 0);

        camera.kill(SIGKILL);
        QVERIFY(camera.start());
        QThread::msleep(ulong(delayMs));
        auto reopened = std::make_shared<std::atomic<TarnixHandle>>(nullptr);
        qint64 openMs = 0;
        QVERIFY(returnsWithin(
            10000, [reopened] { *reopened = OpenTARNIX("Aravis-Fake-GV01"); }, openMs));
        handle = *reopened;
        bool streams = false;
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
        support::FakeCamera camera;
        QVERIFY(camera.start());
        QVERIFY(openGigeFake());
        QCOMPARE(beginLive(handle), 0);
        Frame frame;
        QVERIFY(grab(handle, frame));

        camera.pause(true);
        std::thread resume([&camera] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            camera.pause(false);
        });
        const TarnixHandle h = handle;
        qint64 stopMs = 0;
        auto status = std::make_shared<std::atomic<int>>(1);
        const bool returned = returnsWithin(
            5000, [h, status] { *status = StopTARNIXLive(h); }, stopMs);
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
        QVERIFY2(stopMs < 1500, qPrintable(QString::number(stopMs)));
    }

    // Calls on a camera that died without a word: each returns within a
    // generous limit (well over the 1.6 s bound of a setting) and with its status.
    void deadCameraBounds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("first setting after the death") << 0 << -1;
        QTest::newRow("stop after the death") << 1 << 0;
        QTest::newRow("close of a dead idle camera") << 2 << 0;
        QTest::newRow("close while a setting call waits") << 3 << 0;
    }

    void deadCameraBounds()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        support::FakeCamera camera;
        QVERIFY(camera.start());
        QVERIFY(openGigeFake());
        if (kind == 1) {
            QCOMPARE(beginLive(handle), 0);
            Frame frame;
            QVERIFY(grab(handle, frame));
        }
        camera.kill(SIGKILL);
        QThread::msleep(100);
        const TarnixHandle h = handle;
        std::thread setter;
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
        if (setter.joinable())
            setter.join();
        QVERIFY(returned);
        if (kind >= 2)
            handle = nullptr;
        qInfo("%s: %lld ms", QTest::currentDataTag(), ms);
        QCOMPARE(got->load(), status);
        QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
    }

    // With GigE Vision on, discovery runs in the background. A scan whose newest round
    // found no camera waits for the next round, so a camera that has just come up is
    // listed by the first scan after it; once a round found cameras, scans return at once.
    void scansWhileDiscoveryRuns()
    {
        // An earlier test's camera stays listed for a few rounds after it went.
        QCOMPARE(support::scanFor(0), 0u);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(ScanTARNIX(), 0u); // nothing there yet
        const qint64 firstMs = timer.elapsed();
        timer.start();
        QCOMPARE(ScanTARNIX(), 0u);
        const qint64 emptyMs = timer.elapsed();
        support::FakeCamera camera;
        QVERIFY(camera.start());
        // The fake answers discovery once it listens; its start returns when it does.
        timer.start();
        int scans = 0;
        uint32_t found = 0;
        while (found == 0 && timer.elapsed() < 10000) {
            found = ScanTARNIX();
            ++scans;
        }
        const qint64 listedMs = timer.elapsed();
        qint64 longest = 0;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer scan;
            scan.start();
            QCOMPARE(ScanTARNIX(), 1u);
            longest = std::max(longest, scan.elapsed());
            QThread::msleep(20);
        }
        qInfo("scans with GigE Vision: first %lld ms, one finding nothing %lld ms; a camera "
              "that started was listed after %lld ms by scan %d; scans with it listed at most "
              "%lld ms",
              firstMs, emptyMs, listedMs, scans, longest);
        QCOMPARE(found, 1u);
        // Each scan waits for a round that starts after it, so the first one should list the
        // camera; on a loaded machine an answer can miss its round's window, which is no
        // fault of the library. Three rounds in a row missing it would be.
        QVERIFY2(scans <= 3, qPrintable(QString::number(scans)));
        QVERIFY2(emptyMs < 3000, qPrintable(QString::number(emptyMs)));
        QVERIFY2(longest < 500, qPrintable(QString::number(longest)));
    }
};

QTEST_GUILESS_MAIN(TestGenicamGige)
#include "tst_genicam_gige.moc"
