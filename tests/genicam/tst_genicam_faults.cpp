// Cameras that lie (u3vfaults.h), one table row each, on an emulated camera: its
// description, its image registers, its frames and its control channel. For each row,
// first the SDK's calls in the viewer's order (what the library returns), then the
// unchanged window (Scan, Connect, Capture, a setting, Stop, Disconnect: what it logs);
// nothing may crash, hang or write past a buffer (the ASan build runs it too), and after
// each bad camera a good one connects and streams in the same process. ctest runs one test
// function per entry and transport: TARNIX_GENICAM_INTERFACES names it (USB3Vision, with
// the umockdev preload; GigEVision, in a network namespace of its own), and the GenICam
// library is swapped in for the window.

#include "camerastate.h"
#include "gigesupport.h"
#include "moravel.h"
#include "pluggedcamera.h"
#include "tarnix.h"
#include "u3vpattern.h"
#include "viewercalls.h"
#include "windowhelpers.h"

#include <QComboBox>
#include <QDir>
#include <QSpinBox>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(u3v::Faults)

namespace {

using support::capturing;
using support::click;
using support::logLines;
using support::widget;
using u3v::Faults;
using u3v::Layout;
using u3v::NoOpen;
using u3v::NoStart;
using u3v::NoFrames;
using u3v::Frames;
using u3v::Either;
using u3v::Outcome;
using u3v::outcomeName;

const bool onGige = emulated::onGige();

// An edit of the description: `find` (a regular expression) replaced by `with`.
Faults edit(const std::string &find, const std::string &with)
{
    Faults f;
    f.xmlEdits = {{find, with}};
    return f;
}

Faults forced(std::map<uint32_t, uint32_t> registers)
{
    Faults f;
    f.forced = std::move(registers);
    return f;
}

} // namespace

class TestGenicamFaults : public QObject
{
    Q_OBJECT

private:
    emulated::PluggedCamera camera;
    int serial_ = 0;

    void addColumns()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<int>("outcome"); // of the library's calls
        QTest::addColumn<QString>("windowLine"); // a line the window must log; may be empty
    }

    void row(const char *name, Faults faults, Outcome outcome, const QString &windowLine = {},
             Layout layout = Layout::FloatNoInc)
    {
        QTest::newRow(name) << int(layout) << faults << int(outcome) << windowLine;
    }

    bool scanFor(const std::string &id)
    {
        return QTest::qWaitFor([&] { return u3v::scanLists(id); }, 8000);
    }

    // The window on the camera: Scan, Connect, Capture, a setting, Stop, Disconnect. The
    // log lines past the standard ones in `lines`.
    void window(const std::string &id, int outcome, bool connects, QStringList &lines)
    {
        support::CameraWindow w;
        const QString listed = QString::fromStdString(id);
        click(*w, "pBtn_ScanCamera");
        auto *list = widget<QComboBox>(*w, "comboBox_CameraList");
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         if (list->findText(listed) >= 0)
                             return true;
                         click(*w, "pBtn_ScanCamera");
                         return false;
                     },
                     8000),
                 qPrintable(logLines(*w).join(" / ")));
        list->setCurrentIndex(list->findText(listed));
        click(*w, "pBtn_Connect");
        const bool connected = logLines(*w).last() == support::connectedLine(listed);
        if (outcome != Either)
            QVERIFY2(connected == connects, qPrintable(logLines(*w).join(" / ")));
        if (connected) {
            click(*w, "pBtn_Capture");
            frameCount = 0;
            QTest::qWait(1000);
            widget<QSpinBox>(*w, "spinBox_Gain")->setValue(1);
            auto *bin = widget<QComboBox>(*w, "comboBox_Bin");
            if (bin->findText("2x2") >= 0) {
                bin->setCurrentText("2x2");
                QTest::qWait(300);
            }
            if (outcome == Frames)
                QVERIFY2(QTest::qWaitFor([] { return frameCount > 0; }, 3000),
                         qPrintable(logLines(*w).join(" / ")));
            if (outcome == NoStart || outcome == NoFrames)
                QCOMPARE(frameCount.load(), 0u);
            click(*w, "pBtn_Stop");
            QVERIFY(!capturing(*w));
            click(*w, "pBtn_Disconnect");
            QCOMPARE(logLines(*w).last(), support::disconnected);
        }
        QVERIFY(!logLines(*w).contains(support::notStopped));
        const QStringList standard = {support::scanStart, support::connectStart,
                                      support::captureStart, support::captureStop,
                                      support::disconnected, support::connectedLine(listed),
                                      "Found 1 Camera ..."};
        for (const QString &line : logLines(*w))
            if (!standard.contains(line) && !lines.contains(line))
                lines << line;
    }

    // After a bad camera, a good one in the same process: the window connects and streams.
    void goodCameraStreams()
    {
        std::string error;
        QVERIFY2(camera.plug(Layout::FloatNoInc, true, Faults(), "GOOD", &error), error.c_str());
        support::CameraWindow w;
        const QString id = QString::fromStdString(camera.id());
        auto *list = widget<QComboBox>(*w, "comboBox_CameraList");
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         click(*w, "pBtn_ScanCamera");
                         return list->findText(id) >= 0;
                     },
                     8000),
                 qPrintable(logLines(*w).join(" / ")));
        list->setCurrentIndex(list->findText(id));
        click(*w, "pBtn_Connect");
        QCOMPARE(logLines(*w).last(), support::connectedLine(id));
        click(*w, "pBtn_Capture");
        QVERIFY2(QTest::qWaitFor([] { return frameCount >= 3; }, 5000),
                 qPrintable(logLines(*w).join(" / ")));
        click(*w, "pBtn_Stop");
        click(*w, "pBtn_Disconnect");
        QCOMPARE(logLines(*w).last(), support::disconnected);
    }

    void run()
    {
        QFETCH(int, layout);
        QFETCH(Faults, faults);
        QFETCH(int, outcome);
        QFETCH(QString, windowLine);
        // Its own serial, so that nothing of an earlier camera of the same id is reused.
        const std::string serial = "BAD" + std::to_string(++serial_);
        std::string error;
        QVERIFY2(camera.plug(Layout(layout), true, faults, serial, &error), error.c_str());
        const std::string id = camera.id();
        QString trace;
        QStringList problems;
        QCOMPARE(InitTARNIXResource(), 0);
        QVERIFY2(scanFor(id), "the camera was not listed");
        const int got = u3v::viewerCalls(id, trace, problems);
        ReleaseTARNIXResource();
        qInfo("library:%s -> %s", qPrintable(trace), outcomeName(got));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        if (outcome != Either)
            QCOMPARE(outcomeName(got), outcomeName(outcome));
        // The same camera again, for the window.
        QVERIFY2(camera.plug(Layout(layout), true, faults, serial, &error), error.c_str());
        QStringList lines;
        // The window's Connect stops where a call fails: the line says which.
        const bool connects = got != NoOpen
                              && !(windowLine.endsWith(" failed ...")
                                   && !windowLine.startsWith("Setup ")
                                   && !windowLine.startsWith("BeginTARNIXLive"));
        // A row whose faults fire at random may let the window get further or less far than
        // the library's calls did: GigE Vision's retries depend on timing.
        window(id, outcome == Either ? Either : got, connects, lines);
        qInfo("window: %s", qPrintable(lines.join(" / ")));
        if (!windowLine.isEmpty())
            QVERIFY2(lines.contains(windowLine), qPrintable(lines.join(" / ")));
        if (QTest::currentTestFailed())
            return;
        goodCameraStreams();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(support::notOnGenicamLibrary().isEmpty(),
                 qPrintable(support::notOnGenicamLibrary()));
        const QByteArray interfaces = qgetenv("TARNIX_GENICAM_INTERFACES");
        QVERIFY2(interfaces == "GigEVision" || interfaces == "USB3Vision",
                 "TARNIX_GENICAM_INTERFACES names no transport: " + interfaces);
    }

    void descriptions_data()
    {
        addColumns();
        Faults f;
        f.xmlWhole = "This is not a GenICam description.\n";
        row("not XML", f, NoOpen, support::openFailed);
        f = Faults();
        f.xmlCut = 4000;
        row("truncated", f, NoOpen, support::openFailed);
        row("no Width", edit("<Integer Name=\"Width\"", "<Integer Name=\"WidthGone\""), NoOpen,
            support::openFailed);
        row("no PixelFormat",
            edit("<Enumeration Name=\"PixelFormat\"", "<Enumeration Name=\"PixelFormatGone\""),
            NoOpen, support::openFailed);
        row("no AcquisitionStart",
            edit("<Command Name=\"AcquisitionStart\"", "<Command Name=\"AcquisitionStartGone\""),
            NoStart, "BeginTARNIXLive() failed ...");
        row("no Gain", edit("<Float Name=\"Gain\"", "<Float Name=\"GainGone\""), Frames,
            "Setup gain 1 success ...");
        row("Width a Float",
            edit("<Integer Name=\"Width\" NameSpace=\"Standard\"><pValue>WidthReg</pValue>"
                 "<Min>16</Min><pMax>WidthLimit</pMax><Inc>4</Inc></Integer>",
                 "<Float Name=\"Width\" NameSpace=\"Standard\"><pValue>WidthReg</pValue>"
                 "<Min>16</Min><Max>640</Max></Float>"),
            NoOpen, support::openFailed);
        row("PixelFormat an Integer",
            edit("<Enumeration Name=\"PixelFormat\"[^\\n]*</Enumeration>",
                 "<Integer Name=\"PixelFormat\" NameSpace=\"Standard\"><pValue>PixelFormatReg"
                 "</pValue></Integer>"),
            NoOpen, support::openFailed);
        row("PixelFormat with no entries",
            edit("(<Enumeration Name=\"PixelFormat\" NameSpace=\"Standard\">)[^\\n]*?(<pValue>)",
                 "$1$2"),
            NoOpen, support::openFailed);
        const std::string gain = "<Float Name=\"Gain\" NameSpace=\"Standard\"><pValue>GainReg"
                                 "</pValue><Min>0</Min><Max>24</Max>";
        auto gainRange = [&](const std::string &min, const std::string &max) {
            return edit(gain, "<Float Name=\"Gain\" NameSpace=\"Standard\"><pValue>GainReg"
                              "</pValue><Min>" + min + "</Min><Max>" + max + "</Max>");
        };
        row("gain min above max", gainRange("24", "0"), Frames, "Setup gain 1 success ...");
        row("gain min equal to max", gainRange("5", "5"), Frames);
        row("gain bounds NaN", gainRange("nan", "nan"), Frames, "Setup gain 1 success ...");
        row("gain bounds infinite", gainRange("-inf", "inf"), Frames);
        row("exposure max infinite",
            edit("<Max>1000000</Max><Unit>us", "<Max>inf</Max><Unit>us"), Frames);
        row("gain increment 0", edit("<Inc>0.1</Inc>", "<Inc>0</Inc>"), Frames, {},
            Layout::FloatInc);
        row("gain increment negative", edit("<Inc>0.1</Inc>", "<Inc>-0.1</Inc>"), Frames, {},
            Layout::FloatInc);
        row("integer gain increment 0",
            edit("<Max>480</Max><Inc>1</Inc>", "<Max>480</Max><Inc>0</Inc>"), Frames, {},
            Layout::Integer);
        row("integer gain increment negative",
            edit("<Max>480</Max><Inc>1</Inc>", "<Max>480</Max><Inc>-1</Inc>"), Frames, {},
            Layout::Integer);
        row("integer gain max beyond 2^31", edit("<Max>480</Max>", "<Max>3000000000</Max>"),
            Frames, {}, Layout::Integer);
        row("traffic max beyond 2^31", edit("<Max>400000000</Max>", "<Max>5000000000</Max>"),
            Frames);
    }
    void descriptions() { run(); }

    void images_data()
    {
        addColumns();
        row("width 0", forced({{u3v::RegWidth, 0}, {u3v::RegWidthMax, 0}}), NoOpen,
            support::openFailed);
        row("height 0", forced({{u3v::RegHeight, 0}}), NoStart, "BeginTARNIXLive() failed ...");
        // 65536 x 65536 x 2 bytes is 2^33: 0 in 32 bits.
        row("size overflowing 32 bits",
            forced({{u3v::RegWidth, 65536}, {u3v::RegHeight, 65536}, {u3v::RegWidthMax, 65536},
                    {u3v::RegHeightMax, 65536}, {u3v::RegSensorWidth, 65536},
                    {u3v::RegSensorHeight, 65536}, {u3v::RegPixelFormat, u3v::Mono16}}),
            NoStart, "GetTARNIXMemLength failed ...");
        row("payload size below the image", forced({{u3v::RegPayloadSize, 1000}}), NoStart,
            "BeginTARNIXLive() failed ...");
        Faults f;
        // Aravis 0.8 divides by it when a stream starts. USB3 Vision's stream registers only.
        f.streamPayload = 0;
        if (!onGige)
            row("stream registers' payload size 0", f, NoStart, "BeginTARNIXLive() failed ...");
        row("pixel format not offered", forced({{u3v::RegPixelFormat, 0x01100003}}), NoStart,
            "BeginTARNIXLive() failed ...");
        f = Faults();
        f.formatChangeAfter = 3;
        f.formatLater = u3v::RGB8;
        row("pixel format changing while streaming", f, Frames);
        row("binning reads back 1",
            forced({{u3v::RegBinningHorizontal, 1}, {u3v::RegBinningVertical, 1}}), Frames,
            "Setup 2x2 failed ...");
    }
    void images() { run(); }

    void streams_data()
    {
        addColumns();
        Faults f;
        f.payloadDelta = 4096;
        // What Aravis makes of it over USB depends on its USB mode: the synchronous reads
        // hand the payload out and drop the rest, the asynchronous transfers drop the frame.
        // Its GigE Vision stream keeps what fits.
        row("frames larger than the payload", f, onGige ? Frames : Either);
        f = Faults();
        f.payloadDelta = -4096;
        row("frames smaller than the payload", f, NoFrames);
        f = Faults();
        f.leaderWidth = 200;
        row("leader narrower than the registers", f, NoFrames);
        f = Faults();
        f.leaderHeight = 960;
        row("leader taller than the registers", f, NoFrames);
        f = Faults();
        f.leaderFormat = u3v::RGB8;
        row("leader format other than the register", f, NoFrames);
        f = Faults();
        f.noTrailer = true;
        row("no trailer", f, NoFrames);
        f = Faults();
        f.cutBytes = 1000;
        row("bytes cut short", f, NoFrames);
    }
    void streams() { run(); }

    void controlChannel_data()
    {
        addColumns();
        Faults f;
        f.failReadsOneIn = 20;
        row("reads failing 1 in 20", f, Either);
        f = Faults();
        f.writesIgnored = true;
        row("writes acknowledged, not applied", f, Either);
        f = Faults();
        f.wrongAckOneIn = 10;
        row("acknowledge for another request 1 in 10", f, Either);
    }
    void controlChannel() { run(); }
};

QTEST_MAIN(TestGenicamFaults)
#include "tst_genicam_faults.moc"
