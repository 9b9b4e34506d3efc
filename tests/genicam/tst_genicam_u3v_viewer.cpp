// The unchanged window on the GenICam library (LD_LIBRARY_PATH), streaming from the
// emulated USB3 Vision camera of this process: Scan, Connect and Capture as a user clicks
// them, and the camera unplugged while it streams and plugged in again. ctest runs it with
// the umockdev preload and only the USB3 Vision interface, so nothing goes on the network.

#include "camerastate.h"
#include "gigesupport.h"
#include "moravel.h"
#include "tarnix.h"
#include "u3vcamera.h"
#include "u3vpattern.h"
#include "windowhelpers.h"

#include <QComboBox>
#include <QDir>
#include <QSlider>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

using support::capturing;
using support::click;
using support::logLines;
using support::longestEventGap;
using support::timedClick;
using support::widget;

const char cameraId[] = "Emulated-EMU-U3V-0001-EMU0001";

} // namespace

class TestGenicamU3vViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(support::notOnGenicamLibrary().isEmpty(), qPrintable(support::notOnGenicamLibrary()));
        std::string error;
        QVERIFY2(camera.start(&error), error.c_str());
    }

    void init() { window.reset(new support::CameraWindow); }

    void cleanup() { window.reset(); }

    // As a user meets it: the camera listed by its id, connected, streaming into the
    // label; the format box offers the colour sensor's formats and a change keeps frames
    // coming; Stop and Disconnect give it back: the device is let go at once (its
    // interfaces released), the window still open.
    void scanConnectCapture()
    {
        Moravel &w = **window;
        QVERIFY(streamFrom(w));
        auto *format = widget<QComboBox>(w, "comboBox_Format");
        QVERIFY2(format->findText("RGB24") >= 0, qPrintable(format->currentText()));
        const QPixmap before = support::labelPixmap(w);
        format->setCurrentText("RGB24");
        QCOMPARE(logLines(w).last(), support::captureStart);
        // A frame of the new format published for the display, and a new picture from it:
        // the counter alone rises whatever the display makes of the frames.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const support::Published frame = support::published();
                         return frame.bpp == 8 && frame.channels == 3
                                && frame.bytes.size() == int(frame.width * frame.height * 3);
                     },
                     5000),
                 qPrintable(logLines(w).join('\n')));
        QCOMPARE(camera.featureValue("PixelFormat"), double(u3v::RGB8));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // In colour: the camera's channels differ by 85 at every pixel.
                const QPixmap shown = support::labelPixmap(w);
                if (shown.isNull() || shown.cacheKey() == before.cacheKey())
                    return false;
                const QRgb centre = shown.toImage().pixel(shown.width() / 2, shown.height() / 2);
                return qRed(centre) != qGreen(centre) && qGreen(centre) != qBlue(centre);
            },
            5000));
        click(w, "pBtn_Stop");
        QVERIFY(!capturing(w));
        QVERIFY(!camera.acquiring());
        QVERIFY(camera.claimedInterfaces() > 0);
        click(w, "pBtn_Disconnect");
        QCOMPARE(logLines(w).last(), support::disconnected);
        QCOMPARE(camera.claimedInterfaces(), 0);
    }

    // Offset and binning chosen while streaming reach the camera's registers; a binning
    // restarts the capture with frames of the binned size. Then the window is closed while
    // it streams: capture stops, the camera is let go, and a new window streams from it.
    void settingsThenCloseWhileStreaming()
    {
        Moravel &w = **window;
        QVERIFY(streamFrom(w));
        widget<QSlider>(w, "hSlider_Offset")->setValue(30);
        QCOMPARE(logLines(w).last(), QString("Setup offset 30 success ..."));
        QCOMPARE(camera.featureValue("BlackLevel"), 30.0);
        // Traffic: at 0 the camera keeps its whole link, at 100 half of it.
        widget<QSlider>(w, "hSlider_Traffic")->setValue(0);
        QCOMPARE(logLines(w).last(), QString("Setup traffic 0 success ..."));
        const double whole = camera.featureValue("DeviceLinkThroughputLimit");
        widget<QSlider>(w, "hSlider_Traffic")->setValue(100);
        QCOMPARE(logLines(w).last(), QString("Setup traffic 100 success ..."));
        const double half = camera.featureValue("DeviceLinkThroughputLimit");
        QVERIFY2(whole > 0 && std::abs(half - whole / 2) <= whole / 100,
                 qPrintable(QString("%1 at 0, %2 at 100").arg(whole).arg(half)));

        for (const uint32_t factor : {2u, 4u, 1u}) {
            const QString bin = QString("%1x%1").arg(factor);
            const int lines = logLines(w).size();
            widget<QComboBox>(w, "comboBox_Bin")->setCurrentText(bin);
            QCOMPARE(logLines(w).mid(lines),
                     (QStringList {support::captureStop, "Setup " + bin + " success ...",
                                   support::captureStart}));
            QCOMPARE(camera.featureValue("BinningHorizontal"), double(factor));
            QCOMPARE(camera.featureValue("BinningVertical"), double(factor));
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const support::Published frame = support::published();
                             return frame.width == 640 / factor && frame.height == 480 / factor
                                    && !frame.bytes.isEmpty();
                         },
                         5000),
                     qPrintable(bin));
        }

        QElapsedTimer timer;
        timer.start();
        w.close();
        const qint64 closeMs = timer.elapsed();
        qInfo("streaming camera: close took %lld ms", closeMs);
        QVERIFY(!capturing(w));
        QVERIFY(!camHandle);
        QVERIFY(!camera.acquiring());
        QVERIFY2(closeMs < 3000, qPrintable(QString::number(closeMs)));
        window.reset(new support::CameraWindow);
        frameCount = 0;
        QVERIFY(streamFrom(**window));
    }

    // Unplugged while it streams: frames stop, the window stays responsive, Stop and
    // Disconnect finish in bounded time with their usual lines; plugged in again, a scan
    // finds it and it streams again.
    void unplugWhileStreaming()
    {
        Moravel &w = **window;
        QVERIFY(streamFrom(w));
        camera.unplug();
        QTest::qWait(500); // frames already on their way may still land
        const uint32_t counted = frameCount;
        const qint64 gap = longestEventGap(2000);
        qInfo("unplugged: the longest the event loop went without running was %lld ms", gap);
        QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
        QCOMPARE(frameCount.load(), counted);

        const qint64 stopMs = timedClick(w, "pBtn_Stop");
        QVERIFY(!capturing(w));
        QCOMPARE(logLines(w).last(), support::captureStop);
        const qint64 disconnectMs = timedClick(w, "pBtn_Disconnect");
        QCOMPARE(logLines(w).last(), support::disconnected);
        qInfo("unplugged: Stop took %lld ms, Disconnect %lld ms", stopMs, disconnectMs);
        QVERIFY2(stopMs < 3000, qPrintable(QString::number(stopMs)));
        QVERIFY2(disconnectMs < 3000, qPrintable(QString::number(disconnectMs)));

        camera.replug();
        frameCount = 0;
        QVERIFY(streamFrom(w));
    }

private:
    bool streamFrom(Moravel &w) { return support::streamFrom(w, cameraId); }

    u3v::U3vCamera camera;
    std::unique_ptr<support::CameraWindow> window;
};

QTEST_MAIN(TestGenicamU3vViewer)
#include "tst_genicam_u3v_viewer.moc"
