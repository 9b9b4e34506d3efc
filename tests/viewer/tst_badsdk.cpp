// A camera library that misbehaves: statuses that are neither success nor the failure
// value, calls that claim success and write nothing, texts without their NUL, frames that
// lie about their geometry, range queries without a range, a frame call that never
// returns. Each must end in a clear log line or a frame not shown, and nothing else lost.
#include "support.h"

#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include <cmath>
#include <limits>

using support::calls;
using support::captureStart;
using support::captureStop;
using support::click;
using support::connectStart;
using support::disconnected;
using support::labelPixmap;
using support::logLines;
using support::needsConnect;
using support::notStopped;
using support::openFailed;
using support::scanStart;
using support::widget;

namespace {

const QString found = "Found 2 Camera ...";
const QString connected = support::connectedLine("COLOR-0001");
const QString gainSet = "Setup gain 30 success ...";
const QString gainFailed = "Setup gain 30 failed ...";

bool hasPicture(QWidget &window)
{
    return !labelPixmap(window).isNull();
}

QStringList items(QWidget &window, const char *name)
{
    auto *box = widget<QComboBox>(window, name);
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

struct Range
{
    int sliderMin, sliderMax, spinMin, spinMax, value;
};

Range rangeOf(QWidget &window, const char *slider, const char *spinBox)
{
    auto *s = widget<QSlider>(window, slider);
    auto *b = widget<QSpinBox>(window, spinBox);
    return {s->minimum(), s->maximum(), b->minimum(), b->maximum(), b->value()};
}

bool operator==(const Range &a, const Range &b)
{
    return a.sliderMin == b.sliderMin && a.sliderMax == b.sliderMax && a.spinMin == b.spinMin
        && a.spinMax == b.spinMax && a.value == b.value;
}

char *toString(const Range &r)
{
    return qstrdup(qPrintable(QString("slider %1..%2, spin box %3..%4, value %5")
                                  .arg(r.sliderMin)
                                  .arg(r.sliderMax)
                                  .arg(r.spinMin)
                                  .arg(r.spinMax)
                                  .arg(r.value)));
}

// Lines written since the window's two start-up lines.
QStringList sessionLines(QWidget &window)
{
    return logLines(window).mid(2);
}

} // namespace

Q_DECLARE_METATYPE(Range)

class BadSdk : public QObject
{
    Q_OBJECT

private slots:
    // The stop handshake's real 5 s wait is tst_capture's (hungFrameCall); here a hung
    // thread only has to be given up on.
    void initTestCase() { captureStopTimeoutMs = 500; }
    void init();

    void oddStatusFromEveryCall_data();
    void oddStatusFromEveryCall();
    void unterminatedTexts();
    void lyingFrameGeometry_data();
    void lyingFrameGeometry();
    void rangeWithoutRange_data();
    void rangeWithoutRange();
    void stopGivesUpChangingNothing_data();
    void stopGivesUpChangingNothing();
};

void BadSdk::init()
{
    // As at program start: no earlier test's sensor size to fall back on.
    maxImageWidth = 0;
    maxImageHeight = 0;
}

void BadSdk::oddStatusFromEveryCall_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("frames");

    // The whole session below when every call succeeds.
    const QStringList normal {scanStart,
                              found,
                              connectStart,
                              connected,
                              gainSet,
                              captureStart,
                              captureStop,
                              "Setup RAW8 success ...",
                              captureStart,
                              captureStop,
                              "Setup 2x2 success ...",
                              captureStart,
                              captureStop,
                              disconnected,
                              connectStart,
                              connected};
    // Starting up, connecting, capturing and closing count any status but -1 as success;
    // the settings count any status but 0 as failure; ids, read-mode names and frames are
    // taken only on 0. Calls that answer with a count or a handle get 0 or null.
    auto row = [](const char *function, const QStringList &lines, bool frames) {
        QTest::newRow(function) << QString(function) << lines << frames;
    };
    row("InitTARNIXResource", normal, true);
    row("ReleaseTARNIXResource", normal, true);
    row("ScanTARNIX",
        {scanStart, "ScanTARNIX no Camera be found ...", connectStart, openFailed, gainFailed,
         connectStart, openFailed},
        false);
    row("GetTARNIXId",
        {scanStart, found, "GetTARNIXId() 0 failed ...", "GetTARNIXId() 1 failed ...", connectStart,
         openFailed, gainFailed, connectStart, openFailed},
        false);
    row("OpenTARNIX",
        {scanStart, found, openFailed, connectStart, openFailed, gainFailed, connectStart,
         openFailed},
        false);
    // No mode count, or no name: an empty list, whose index -1 the camera refuses.
    const QStringList noModes {
        scanStart,    found,        connectStart, "SetTARNIXReadMode failed ...", gainSet,
        needsConnect, disconnected, connectStart, "SetTARNIXReadMode failed ..."};
    row("GetTARNIXNumberOfReadModes", noModes, false);
    row("GetTARNIXReadModeName", noModes, false);
    row("SetTARNIXReadMode", normal, true);
    row("SetTARNIXStreamMode", normal, true);
    // Taken as initialised; the camera says otherwise when live mode begins.
    row("InitTARNIX",
        {scanStart, found, connectStart, connected, gainSet, "BeginTARNIXLive() failed ...",
         "Setup RAW8 success ...", "Setup 2x2 success ...", disconnected, connectStart, connected},
        false);
    // Nothing available: mono formats and 1x1 only, so RAW8 and 2x2 cannot be chosen.
    row("IsTARNIXControlAvailable",
        {scanStart, found, connectStart, connected, gainSet, captureStart, captureStop,
         disconnected, connectStart, connected},
        true);
    // No sensor size written: the 0 x 0 resolution is refused by the camera.
    row("GetTARNIXChipInfo",
        {scanStart, found, connectStart, "SetTARNIXResolution failed ...", gainSet, needsConnect,
         "Setup 2x2 failed ...", disconnected, connectStart, "SetTARNIXResolution failed ..."},
        false);
    // Not examined: the widgets keep their ranges.
    row("GetTARNIXParamMinMaxStep", normal, true);
    row("SetTARNIXParam",
        {scanStart, found, connectStart, connected, gainFailed, captureStart, captureStop,
         "Setup RAW8 failed ...", captureStart, captureStop, "Setup 2x2 success ...", captureStart,
         captureStop, disconnected, connectStart, connected},
        true);
    // A format change fails when either of its calls does; connect takes 5 as success.
    row("SetTARNIXDebayerOnOff",
        {scanStart, found, connectStart, connected, gainSet, captureStart, captureStop,
         "Setup RAW8 failed ...", captureStart, captureStop, "Setup 2x2 success ...", captureStart,
         captureStop, disconnected, connectStart, connected},
        true);
    // A bin change fails the same way.
    row("SetTARNIXBinMode",
        {scanStart, found, connectStart, connected, gainSet, captureStart, captureStop,
         "Setup RAW8 success ...", captureStart, captureStop, "Setup 2x2 failed ...", captureStart,
         captureStop, disconnected, connectStart, connected},
        true);
    row("SetTARNIXResolution",
        {scanStart, found, connectStart, connected, gainSet, captureStart, captureStop,
         "Setup RAW8 success ...", captureStart, captureStop, "Setup 2x2 failed ...", captureStart,
         captureStop, disconnected, connectStart, connected},
        true);
    row("GetTARNIXMemLength",
        {scanStart, found, connectStart, "GetTARNIXMemLength failed ...", gainSet, needsConnect,
         "Setup RAW8 success ...", "Setup 2x2 success ...", disconnected, connectStart,
         "GetTARNIXMemLength failed ..."},
        false);
    // Taken as live; the camera never is, so no frame comes.
    row("BeginTARNIXLive", normal, false);
    // Taken as stopped; the camera still streams and refuses the changes.
    row("StopTARNIXLive",
        {scanStart, found, connectStart, connected, gainSet, captureStart, captureStop,
         "Setup RAW8 failed ...", captureStart, captureStop, "Setup 2x2 failed ...", captureStart,
         captureStop, disconnected, connectStart, connected},
        true);
    row("GetTARNIXLiveFrame", normal, false);
    row("CloseTARNIX", normal, true);
}

// Status 5 from every call of one SDK function through a whole session: scan, connect, a
// gain change, capture, a format and a bin change while streaming, stop, disconnect,
// connect again, close.
void BadSdk::oddStatusFromEveryCall()
{
    QFETCH(QString, function);
    QFETCH(QStringList, lines);
    QFETCH(bool, frames);

    support::Window window;
    QVERIFY(tarnixsim::setCameras("color:64x48,mono:64x48"));
    tarnixsim::fail(function.toStdString(), 5);

    click(*window, "pBtn_ScanCamera");
    click(*window, "pBtn_Connect");
    widget<QSpinBox>(*window, "spinBox_Gain")->setValue(30);
    frameCount = 0;
    click(*window, "pBtn_Capture");
    if (frames) {
        QVERIFY(support::waitForFrames(3));
        QVERIFY(QTest::qWaitFor([&] { return hasPicture(*window); }, 5000));
    } else {
        QTest::qWait(300);
        QCOMPARE(frameCount.load(), 0u);
        QVERIFY(!hasPicture(*window));
    }
    widget<QComboBox>(*window, "comboBox_Format")->setCurrentText("RAW8");
    widget<QComboBox>(*window, "comboBox_Bin")->setCurrentText("2x2");
    click(*window, "pBtn_Stop");
    click(*window, "pBtn_Disconnect");
    click(*window, "pBtn_Connect");
    window->close();

    QCOMPARE(sessionLines(*window), lines);
    QVERIFY(!support::liveThread(*window) || !support::liveThread(*window)->isRunning());
    QCOMPARE(camHandle, nullptr);
    QVERIFY(!liveBuffer && !imageBuffer);
    QCOMPARE(window->windowTitle(), QString("TARNIX Qt Demo"));
}

// Ids and read-mode names that fill all 40 bytes without a NUL are read up to 39 bytes.
// A cut id opens no camera, which the log says; the window goes on working.
void BadSdk::unterminatedTexts()
{
    support::Window window;
    tarnixsim::setUnterminatedText(true);
    click(*window, "pBtn_ScanCamera");
    const QString cut = QString("COLOR-0001").leftJustified(TARNIX_TEXT_LENGTH - 1, '_');
    QCOMPARE(items(*window, "comboBox_CameraList").value(0), cut);
    click(*window, "pBtn_Connect");
    QCOMPARE(sessionLines(*window),
             QStringList({scanStart, found, openFailed, connectStart, openFailed}));
    QCOMPARE(window->windowTitle(), QString("TARNIX Qt Demo"));

    // Ids read whole again; only the mode names are cut now.
    tarnixsim::setUnterminatedText(false);
    click(*window, "pBtn_ScanCamera");
    tarnixsim::setUnterminatedText(true);
    widget<QComboBox>(*window, "comboBox_CameraList")->setCurrentIndex(1);
    QCOMPARE(items(*window, "comboBox_ReadModeList").value(2),
             QString("Low Noise").leftJustified(TARNIX_TEXT_LENGTH - 1, '_'));
    widget<QComboBox>(*window, "comboBox_ReadModeList")->setCurrentIndex(2);
    tarnixsim::clearJournal();
    click(*window, "pBtn_Connect");
    QCOMPARE(logLines(*window).last(), QString("Connected Camera,the Camera ID is MONO-0002"));
    QCOMPARE(calls("SetTARNIXReadMode").value(0).section(", ", 1), QString("2) = 0"));
}

void BadSdk::lyingFrameGeometry_data()
{
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");

    const uint most = std::numeric_limits<uint32_t>::max();
    // The product of the four does not fit 64 bits either.
    QTest::newRow("every value at its largest") << most << most << most << most;
    QTest::newRow("zero width") << 0u << 48u << 16u << 1u;
    QTest::newRow("zero bits") << 64u << 48u << 0u << 1u;
    QTest::newRow("zero channels") << 64u << 48u << 16u << 0u;
}

// Frames whose reported geometry is absurd are counted and never shown; once the
// camera reports sense again the display shows its frames.
void BadSdk::lyingFrameGeometry()
{
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(uint, bpp);
    QFETCH(uint, channels);

    support::Window window;
    QVERIFY(tarnixsim::setCameras("mono:64x48"));
    support::scanAndConnect(*window);
    tarnixsim::forceFrameGeometry(width, height, bpp, channels);
    frameCount = 0;
    click(*window, "pBtn_Capture");
    QVERIFY(support::waitForFrames(10));
    QCoreApplication::sendPostedEvents();
    QVERIFY(!hasPicture(*window));
    QVERIFY(widget<QLabel>(*window, "label_Frame")->text().startsWith("Frame : "));

    tarnixsim::forceFrameGeometry(0, 0, 0, 0);
    QVERIFY(QTest::qWaitFor([&] { return hasPicture(*window); }, 5000));
    click(*window, "pBtn_Stop");
    QCOMPARE(logLines(*window).last(), captureStop);
}

void BadSdk::rangeWithoutRange_data()
{
    QTest::addColumn<bool>("queryStatus5");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<Range>("gain");
    QTest::addColumn<QString>("last");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The widgets' own 0..99 stays; the camera still takes its starting values.
    QTest::newRow("status 5, nothing written")
        << true << 0.0 << 0.0 << Range {0, 99, 0, 99, 20} << connected;
    // The camera refuses 20 outside its own (empty) range: that call's line.
    QTest::newRow("NaN bounds") << false << nan << nan << Range {0, 99, 0, 99, 20}
                                << "SetTARNIXParam(CONTROL_GAIN) failed ...";
    QTest::newRow("minimum above maximum") << false << 50.0 << 10.0 << Range {10, 10, 10, 10, 10}
                                           << "SetTARNIXParam(CONTROL_GAIN) failed ...";
}

void BadSdk::rangeWithoutRange()
{
    QFETCH(bool, queryStatus5);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(Range, gain);
    QFETCH(QString, last);

    support::Window window;
    if (queryStatus5)
        tarnixsim::fail("GetTARNIXParamMinMaxStep", 5);
    else
        tarnixsim::setRange(0, CONTROL_GAIN, min, max, 1);
    support::scanAndConnect(*window);
    QCOMPARE(logLines(*window).last(), last);
    QCOMPARE(rangeOf(*window, "hSlider_Gain", "spinBox_Gain"), gain);
    if (queryStatus5) {
        QCOMPARE(rangeOf(*window, "hSlider_Offset", "spinBox_Offset"), Range({0, 99, 0, 99, 20}));
        QCOMPARE(rangeOf(*window, "hSlider_Traffic", "spinBox_Traffic"), Range({0, 99, 0, 99, 50}));
    }
}

void BadSdk::stopGivesUpChangingNothing_data()
{
    QTest::addColumn<QString>("action");

    QTest::newRow("Disconnect") << "disconnect";
    QTest::newRow("format change") << "format";
    QTest::newRow("bin change") << "bin";
}

// The frame call hangs: whatever had to stop capture first gives up after its wait with
// one line and changes neither the camera nor the buffers. Once the call returns, the
// thread ends and capture can start again.
void BadSdk::stopGivesUpChangingNothing()
{
    QFETCH(QString, action);

    support::Window window;
    QVERIFY(tarnixsim::setCameras("color:64x48"));
    support::scanAndConnect(*window);
    click(*window, "pBtn_Capture");
    QVERIFY(support::waitForFrames(3));
    const TarnixHandle handle = camHandle;
    const uint8_t *const live = liveBuffer;
    const uint8_t *const image = imageBuffer;
    const QString title = window->windowTitle();
    const int before = logLines(*window).size();

    tarnixsim::setLiveFrameHang(true);
    QVERIFY(QTest::qWaitFor([] { return tarnixsim::hungCallers() == 1; }, 5000));
    tarnixsim::clearJournal();
    if (action == "disconnect")
        click(*window, "pBtn_Disconnect");
    else if (action == "format")
        widget<QComboBox>(*window, "comboBox_Format")->setCurrentText("RAW8");
    else
        widget<QComboBox>(*window, "comboBox_Bin")->setCurrentText("2x2");

    QCOMPARE(logLines(*window).mid(before), QStringList({notStopped}));
    const std::vector<std::string> made = tarnixsim::journal();
    QVERIFY2(made.empty(), made.empty() ? "" : made.front().c_str());
    QCOMPARE(camHandle, handle);
    QCOMPARE(liveBuffer, live);
    QCOMPARE(imageBuffer, image);
    QCOMPARE(window->windowTitle(), title);
    QVERIFY(support::liveThread(*window)->isRunning());

    tarnixsim::setLiveFrameHang(false);
    QVERIFY(QTest::qWaitFor([&] { return !support::liveThread(*window)->isRunning(); }, 5000));
    frameCount = 0;
    click(*window, "pBtn_Capture");
    QCOMPARE(logLines(*window).last(), captureStart);
    QVERIFY(support::waitForFrames(3));
    click(*window, "pBtn_Disconnect");
    QCOMPARE(logLines(*window).last(), disconnected);
}

QTEST_MAIN(BadSdk)
#include "tst_badsdk.moc"
