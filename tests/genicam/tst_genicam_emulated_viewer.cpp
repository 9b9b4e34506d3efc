// The unchanged window on the GenICam library (LD_LIBRARY_PATH), streaming from the
// emulated GigE Vision camera of this process over a link that loses 1 % of the stream's
// packets (resends served): Scan, Connect, Capture, every format and binning the window
// offers, the traffic slider, Stop, Disconnect, and the window closed while it streams.
// ctest runs it in a network namespace of its own with only lo up.

#include "camerastate.h"
#include "gigecamera.h"
#include "gigesupport.h"
#include "moravel.h"
#include "tarnix.h"
#include "u3vxml.h"
#include "windowhelpers.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSlider>
#include <QtTest>

#include <memory>

namespace {

using support::capturing;
using support::click;
using support::logLines;
using support::longestEventGap;
using support::timedClick;
using support::widget;

const char cameraId[] = "Emulated-GigE-Emu-EMU0001";

gige::GigeOptions lossyCamera()
{
    gige::GigeOptions o;
    o.loss = 0.01;
    return o;
}

} // namespace

class TestGenicamEmulatedViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(support::onlyLoopback(), "GigE Vision only inside a network namespace with lo alone");
        QVERIFY2(support::notOnGenicamLibrary().isEmpty(), qPrintable(support::notOnGenicamLibrary()));
        QVERIFY(startCamera(lossyCamera()));
    }

    void init() { window.reset(new support::CameraWindow); }

    void cleanup() { window.reset(); }

    // As a user meets it: every format and every binning the window offers keeps frames
    // coming and reaches the camera's registers; the traffic slider too, at both ends.
    void everyFormatAndBinning()
    {
        Moravel &w = **window;
        QVERIFY(streamFrom(w));
        auto *format = widget<QComboBox>(w, "comboBox_Format");
        QVERIFY(format->count() >= 2);
        for (int i = 0; i < format->count(); ++i) {
            const uint32_t before = camera().registerValue(u3v::RegPixelFormat);
            format->setCurrentIndex(i);
            QVERIFY2(framesCome(), qPrintable(format->itemText(i) + "\n" + logLines(w).join('\n')));
            QVERIFY(capturing(w));
            if (i > 0)
                QVERIFY2(camera().registerValue(u3v::RegPixelFormat) != before
                             || format->itemText(i).contains("16"),
                         qPrintable(format->itemText(i)));
        }
        auto *bin = widget<QComboBox>(w, "comboBox_Bin");
        QVERIFY(bin->count() >= 2);
        for (int i = bin->count() - 1; i >= 0; --i) {
            bin->setCurrentIndex(i);
            QVERIFY2(framesCome(), qPrintable(bin->itemText(i) + "\n" + logLines(w).join('\n')));
            const QString text = bin->itemText(i);
            const int digit = text.indexOf(QRegularExpression("[1-9]"));
            if (digit >= 0)
                QCOMPARE(camera().registerValue(u3v::RegBinningHorizontal),
                         uint32_t(text.at(digit).digitValue()));
        }
        auto *traffic = widget<QSlider>(w, "hSlider_Traffic");
        for (int value : {traffic->minimum(), traffic->maximum()}) {
            traffic->setValue(value);
            QVERIFY2(framesCome(), qPrintable(logLines(w).join('\n')));
        }
        QVERIFY(!support::labelPixmap(w).isNull());
        const qint64 gap = longestEventGap(1000);
        qInfo("streaming: the longest the event loop went without running was %lld ms", gap);
        QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
        click(w, "pBtn_Stop");
        QVERIFY(!capturing(w));
        QCOMPARE(logLines(w).last(), support::captureStop);
        QTRY_VERIFY(!camera().acquiring());
        click(w, "pBtn_Disconnect");
        QCOMPARE(logLines(w).last(), support::disconnected);
        const gige::GigeCounters c = camera().counters();
        qInfo("camera: %llu packets lost, %llu resent", (unsigned long long)c.packetsLost,
              (unsigned long long)c.packetsResent);
    }

    // Closed while it streams: the window goes, and the camera is given back.
    void closeWhileStreaming()
    {
        Moravel &w = **window;
        QVERIFY(streamFrom(w));
        QElapsedTimer timer;
        timer.start();
        window.reset();
        qInfo("closing the streaming window took %lld ms", timer.elapsed());
        QVERIFY(timer.elapsed() < 3000);
        QTRY_VERIFY(!camera().acquiring());
        QTRY_VERIFY(!camera().controlled());
    }

    // Resends refused, so that most frames stay incomplete: the rate the window shows is
    // that of the frames it got, not of those the camera sent.
    void rateCountsDeliveredFrames()
    {
        gige::GigeOptions o = lossyCamera();
        o.loss = 0.005;
        o.resendRatio = 0;
        o.framesPerSecond = 50;
        QVERIFY(startCamera(o));
        Moravel &w = **window;
        QVERIFY(streamFrom(w));
        QTest::qWait(1000); // the rate window settles
        const uint32_t counted = frameCount;
        const uint64_t sent = camera().counters().framesSent;
        QElapsedTimer timer;
        timer.start();
        QTest::qWait(3000);
        const double seconds = timer.elapsed() / 1000.0;
        const double got = (frameCount - counted) / seconds;
        const double sentRate = (camera().counters().framesSent - sent) / seconds;
        const QString text = widget<QLabel>(w, "label_FPS")->text();
        const double shown = text.section(':', 1).trimmed().toDouble();
        qInfo("%s; the window got %.1f frames/s, the camera sent %.1f", qPrintable(text), got,
              sentRate);
        QVERIFY2(got > 0 && got < 0.8 * sentRate, "resends refused, yet frames complete");
        QVERIFY2(shown > 0.5 * got && shown < 1.5 * got, qPrintable(text));
        click(w, "pBtn_Stop");
        click(w, "pBtn_Disconnect");
    }

private:
    bool framesCome()
    {
        const uint32_t before = frameCount;
        return QTest::qWaitFor([&] { return frameCount >= before + 5; }, 5000);
    }

    bool streamFrom(Moravel &w) { return support::streamFrom(w, cameraId); }

    bool startCamera(const gige::GigeOptions &options)
    {
        cameraPtr.reset(); // its port free first
        cameraPtr.reset(new gige::GigeCamera(options));
        std::string error;
        if (!cameraPtr->start(&error)) {
            qWarning("the emulated camera did not start: %s", error.c_str());
            return false;
        }
        return true;
    }

    std::unique_ptr<gige::GigeCamera> cameraPtr;
    gige::GigeCamera &camera() { return *cameraPtr; }
    std::unique_ptr<support::CameraWindow> window;
};

QTEST_MAIN(TestGenicamEmulatedViewer)
#include "tst_genicam_emulated_viewer.moc"
