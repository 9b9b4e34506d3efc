// The GenICam camera library against Aravis's GigE Vision fake camera (a process of its
// own), killed while it streams: every call returns in time and the camera, started again,
// is reached afresh. In a network namespace with lo alone (TARNIX_GENICAM_INTERFACES=GigEVision).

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

class TestGenicamLoss : public support::GigeTest
{
    Q_OBJECT

private slots:
    // Killed twice: noticed first by a stop, then by a setting's timeout. After each, the
    // camera is started again and a new scan and open must get a fresh, working device.
    void cameraLoss()
    {
        support::FakeCamera camera;
        // How the loss is noticed: by a stop, by a setting, or (not streaming) by the close.
        enum Noticed { ByStop, BySetting, ByClose };
        for (const Noticed noticed : {ByStop, BySetting, ByClose}) {
            const bool stopFirst = noticed == ByStop;
            QVERIFY2(camera.start(), "arv-fake-gv-camera-0.8 does not start");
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
            // The viewer's second open shares the device rather than opening it again.
            QCOMPARE(cameraOf(handle), cameraOf(first));
            QCOMPARE(SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8), 0);
            QCOMPARE(SetTARNIXParam(handle, CONTROL_GAIN, 3), 0); // the shared handle controls
            QCOMPARE(beginLive(handle), 0);

            // A capture thread as the viewer's: calls back to back, timing each.
            std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
            std::atomic<bool> stop {false};
            std::atomic<bool> killed {false};
            std::atomic<int> frames {0};
            std::atomic<qint64> longestAfterKill {0};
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
            if (noticed == ByClose) {
                stop = true;
                capture.join();
                QCOMPARE(StopTARNIXLive(handle), 0); // the camera still answers
            }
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
                QCOMPARE(StopTARNIXLive(handle), 0);
                stopMs = timer.elapsed();
            }
            timer.start();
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
            // It streamed before it died; how many frames a loaded machine takes in 1.5 s
            // is no check of the library (7, once, under ASan on 2 cores).
            QVERIFY(framesBefore > 0);
            // Neither a frame call nor a call on a camera known lost reaches the dead camera:
            // one access to it waits out Aravis's 500 ms before its first retry.
            QVERIFY2(longestAfterKill < 500, qPrintable(QString::number(longestAfterKill)));
            QVERIFY2(failMs < 500, qPrintable(QString::number(failMs)));
            QVERIFY(stopMs < 5000);
            // Bounded by the library's one-second wait, not by Aravis's 2.5 s timeouts.
            QVERIFY(closeMs < (noticed == ByClose ? 2000 : 5000));

            // The camera comes back: a fresh device that streams.
            QVERIFY(camera.start());
            QCOMPARE(scanFor(1), 1u);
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
        while (pendingReleases() > 0 && timer.elapsed() < 20000)
            QThread::msleep(50);
        QCOMPARE(pendingReleases(), 0);
    }
};

QTEST_GUILESS_MAIN(TestGenicamLoss)
#include "tst_genicam_loss.moc"
