// The camera settings: format and binning (applied with capture stopped around them),
// exposure with its unit, and the gain, offset and traffic pairs.
#include "support.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>

#include <memory>

using support::calls;
using support::labelPixmap;
using support::logLines;
using support::widget;

namespace {

// The whole journal with every non-null handle written as "cam", so expected lines do
// not depend on addresses; the null handle stays "0x0".
QStringList journalLines()
{
    // At least one non-zero digit has to follow the leading zeros, so "(0x0," stays as it is. The
    // closing comma limits the match to a handle with further arguments behind it, which is how
    // the set calls compared here are written.
    static const QRegularExpression handle(QStringLiteral("\\(0x0*[1-9a-fA-F][0-9a-fA-F]*,"));
    QStringList lines;
    for (const std::string &line : tarnixsim::journal())
        lines.append(QString::fromStdString(line).replace(handle, QStringLiteral("(cam,")));
    return lines;
}

// One SetTARNIXParam line split into its parts, so that tests can check value and status as
// numbers whatever way the journal prints them.
struct ParamCall
{
    // Kept as text, since the tests only need to tell the null handle "0x0" from others.
    QString handle;
    int control;
    double value;
    int status;
};

// The SetTARNIXParam calls of the journal, taken apart.
QVector<ParamCall> paramCalls()
{
    static const QRegularExpression form(
        QStringLiteral("^SetTARNIXParam\\((0x[0-9a-fA-F]+), (-?\\d+), ([^)]+)\\) = (-?\\d+)$"));
    QVector<ParamCall> result;
    for (const QString &line : calls("SetTARNIXParam")) {
        const QRegularExpressionMatch m = form.match(line);
        // A line that does not fit ends the run at once. Skipping it would make the result
        // shorter, and the tests that count calls would then report the wrong cause.
        if (!m.hasMatch())
            qFatal("unexpected journal line %s", qPrintable(line));
        result.append({m.captured(1), m.captured(2).toInt(), m.captured(3).toDouble(),
                       m.captured(4).toInt()});
    }
    return result;
}

// Log lines written since `from` lines were there.
QStringList newLines(QWidget &window, int from)
{
    // Relies on the log only growing: `from` is the line count taken just before the action under
    // test, and with nothing added since then the result is an empty list.
    return logLines(window).mid(from);
}

// The published frame's geometry, read as the display reads it.
bool publishedGeometry(uint32_t width, uint32_t height, uint32_t bpp, uint32_t channels)
{
    // All four values are read under one lock, so they describe the same frame. The result goes
    // into a local so that the lock is released before returning.
    lockImage();
    const bool same = imageWidth == width && imageHeight == height && imageBpp == bpp
        && imageChannels == channels;
    unlockImage();
    return same;
}

// The picture on the label, converted to RGB32 because meanGrey and meanColourSpread cast its scan
// lines to QRgb. Any other pixel format would make those casts read wrong data.
QImage shownImage(QWidget &window)
{
    return labelPixmap(window).toImage().convertToFormat(QImage::Format_RGB32);
}

// Mean brightness from 0 to 255. The image must be in RGB32 and not empty, as an empty one would
// divide zero by zero; callers check for a null image first. Width is widened to double before the
// multiplication, so the pixel count cannot overflow an int.
double meanGrey(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(line[x]);
    }
    return sum / (double(image.width()) * image.height());
}

// Mean spread between the strongest and weakest channel: 0 for a grey picture.
double meanColourSpread(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A pixel of (200, 50, 20) adds 180, one of (90, 90, 90) adds nothing. No term is
            // negative, so colours in different places cannot cancel each other out.
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            sum += qMax(r, qMax(g, b)) - qMin(r, qMin(g, b));
        }
    }
    return sum / (double(image.width()) * image.height());
}

// Runs events until the display has been handed `frames` more frames than when called.
bool waitForShownFrames(QWidget &window, int frames)
{
    // A queued call that was posted before the disconnect may still run after it. The lambda
    // therefore shares ownership of the counter instead of referring to a local of this function.
    auto shown = std::make_shared<int>(0);
    // The queued connection with the window as context runs the lambda in the window's thread, the
    // same one that waits below, so a plain int needs no lock.
    const QMetaObject::Connection counting = QObject::connect(
        support::liveThread(window), &LiveModeThread::gotImageData, &window, [shown] { ++*shown; },
        Qt::QueuedConnection);
    const bool ok = QTest::qWaitFor([&] { return *shown >= frames; }, 10000);
    QObject::disconnect(counting);
    // Handles what is still queued at this point, so that a caller reading the label next does not
    // see a picture older than the frames just counted.
    QCoreApplication::processEvents();
    return ok;
}

// The label's picture once `frames` more frames have been shown; null on a timeout.
QImage imageAfterFrames(QWidget &window, int frames)
{
    return waitForShownFrames(window, frames) ? shownImage(window) : QImage();
}

// Goes through the "value" property because spin boxes and sliders both have it, which lets a data
// row name either kind. The widget signals a change only if the number differs from the one it
// holds, so tests must start from another number.
void setValue(QWidget &window, const QString &name, int value)
{
    widget<QWidget>(window, qPrintable(name))->setProperty("value", value);
}

// Reads a spin box or a slider alike, for checking the widget that mirrors the changed one.
int valueOf(QWidget &window, const QString &name)
{
    return widget<QWidget>(window, qPrintable(name))->property("value").toInt();
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in "_data". Apart from exposureUnitFactor, every test builds its own window. The usual
// order is to connect first, then inject faults, clear the journal and note the log length, and
// only then act, so that the checks see nothing but the effects of that one action.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void shapeChange_data();
    void shapeChange();
    void shapeChangeFault_data();
    void shapeChangeFault();
    void changeWhileStreaming_data();
    void changeWhileStreaming();
    void failedChangeWhileStreamingRestarts();
    void changeWhileStopped_data();
    void changeWhileStopped();

    void exposureUnitFactor_data();
    void exposureUnitFactor();
    void exposure_data();
    void exposure();
    void unitChangeKeepsNumber_data();
    void unitChangeKeepsNumber();

    void pairedControl_data();
    void pairedControl();
    void slidersWithoutCamera_data();
    void slidersWithoutCamera();
    void sliderDrag_data();
    void sliderDrag();

    void brightnessFollowsSetting_data();
    void brightnessFollowsSetting();
    void rgb24ShowsColour();
};

// Each row lists the exact SDK calls in the order they must be made: debayering before transfer
// bits, bin mode before resolution. An empty list means that the slot must not touch the SDK at
// all.
void TestSettings::shapeChange_data()
{
    QTest::addColumn<QString>("camera"); // "" = no camera chosen
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sdkCalls");
    QTest::addColumn<QString>("line");

    const char *format = "on_comboBox_Format_currentTextChanged";
    const char *bin = "on_comboBox_Bin_currentTextChanged";
    // 4096 and 2160 both divide evenly by 2 and 4, while 3 leaves a remainder in the width only,
    // so a single size covers exact and truncated binning.
    const QString mono = "mono:4096x2160";
    const QString color = "color:4096x2160";

    QTest::newRow("MONO8") << mono << format << "MONO8"
                           << QStringList {"SetTARNIXDebayerOnOff(cam, false) = 0",
                                           "SetTARNIXParam(cam, 10, 8) = 0"}
                           << "Setup MONO8 success ...";
    QTest::newRow("MONO16") << mono << format << "MONO16"
                            << QStringList {"SetTARNIXDebayerOnOff(cam, false) = 0",
                                            "SetTARNIXParam(cam, 10, 16) = 0"}
                            << "Setup MONO16 success ...";
    QTest::newRow("RAW8") << color << format << "RAW8"
                          << QStringList {"SetTARNIXDebayerOnOff(cam, false) = 0",
                                          "SetTARNIXParam(cam, 10, 8) = 0"}
                          << "Setup RAW8 success ...";
    QTest::newRow("RAW16") << color << format << "RAW16"
                           << QStringList {"SetTARNIXDebayerOnOff(cam, false) = 0",
                                           "SetTARNIXParam(cam, 10, 16) = 0"}
                           << "Setup RAW16 success ...";
    // The one format in the table that switches debayering on. It still asks for 8 bits, which is
    // the depth of one channel: changeWhileStreaming expects 8 bits and 3 channels for it.
    QTest::newRow("RGB24") << color << format << "RGB24"
                           << QStringList {"SetTARNIXDebayerOnOff(cam, true) = 0",
                                           "SetTARNIXParam(cam, 10, 8) = 0"}
                           << "Setup RGB24 success ...";
    // Outside the table: no call, and the line reports the status of the last call made
    // (connect's, a success).
    QTest::newRow("format not in table")
        << color << format << "rgb24" << QStringList() << "Setup rgb24 success ...";
    // Without a camera both calls are still made with the null handle. Each returns -1, and that
    // is what turns the line into a failure.
    QTest::newRow("format, no camera")
        << "" << format << "MONO8"
        << QStringList {"SetTARNIXDebayerOnOff(0x0, false) = -1", "SetTARNIXParam(0x0, 10, 8) = -1"}
        << "Setup MONO8 failed ...";

    QTest::newRow("1x1") << mono << bin << "1x1"
                         << QStringList {"SetTARNIXBinMode(cam, 1, 1) = 0",
                                         "SetTARNIXResolution(cam, 0, 0, 4096, 2160) = 0"}
                         << "Setup 1x1 success ...";
    QTest::newRow("2x2") << mono << bin << "2x2"
                         << QStringList {"SetTARNIXBinMode(cam, 2, 2) = 0",
                                         "SetTARNIXResolution(cam, 0, 0, 2048, 1080) = 0"}
                         << "Setup 2x2 success ...";
    // 4096 / 3 is 1365.33 and becomes 1365; 2160 / 3 is exactly 720.
    QTest::newRow("3x3 drops the remainder")
        << mono << bin << "3x3"
        << QStringList {"SetTARNIXBinMode(cam, 3, 3) = 0",
                        "SetTARNIXResolution(cam, 0, 0, 1365, 720) = 0"}
        << "Setup 3x3 success ...";
    QTest::newRow("4x4") << mono << bin << "4x4"
                         << QStringList {"SetTARNIXBinMode(cam, 4, 4) = 0",
                                         "SetTARNIXResolution(cam, 0, 0, 1024, 540) = 0"}
                         << "Setup 4x4 success ...";
    // The lookup is case-sensitive: "2X2" is not "2x2", so no call is made and the earlier
    // successful status is reported again.
    QTest::newRow("bin not in table")
        << mono << bin << "2X2" << QStringList() << "Setup 2X2 success ...";
}

// Calls the slot directly with a text, which leaves the combo box itself alone. That way texts the
// box may not offer, such as "2X2", can be tried as well.
void TestSettings::shapeChange()
{
    QFETCH(QString, camera);
    QFETCH(QString, slot);
    QFETCH(QString, text);
    QFETCH(QStringList, sdkCalls);
    QFETCH(QString, line);

    support::Window w;
    // An empty name skips the connection, so the window still has the null handle when the slot
    // runs.
    if (!camera.isEmpty()) {
        QVERIFY(tarnixsim::setCameras(camera.toStdString()));
        support::scanAndConnect(*w);
    }
    // Connecting makes SDK calls and log lines of its own; clearing the journal and counting the
    // lines here keeps them out of the comparison.
    tarnixsim::clearJournal();
    const int before = logLines(*w).size();

    // The slot is looked up by name at run time, and invokeMethod returns false if the name or the
    // argument type does not match. The check stops a renamed slot from showing up only as missing
    // calls.
    QVERIFY(QMetaObject::invokeMethod(&*w, qPrintable(slot), Q_ARG(QString, text)));

    QCOMPARE(journalLines(), sdkCalls);
    QCOMPARE(newLines(*w, before), QStringList {line});
}

// The control column narrows the fault to one parameter and is used only for SetTARNIXParam; the
// other rows carry -1 there.
void TestSettings::shapeChangeFault_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    const char *format = "on_comboBox_Format_currentTextChanged";
    const char *bin = "on_comboBox_Bin_currentTextChanged";

    // A bin or format change fails when either of its calls does (a refused binning leaves
    // unbinned pixels, a refused debayering raw frames).
    QTest::newRow("bin mode fails") << bin << "2x2"
                                    << "SetTARNIXBinMode" << -1 << -1 << "Setup 2x2 failed ...";
    // Status 7 is tried next to -1 to show that any non-zero status counts as a failure, not just
    // -1.
    QTest::newRow("bin mode status 7") << bin << "3x3"
                                       << "SetTARNIXBinMode" << -1 << 7 << "Setup 3x3 failed ...";
    QTest::newRow("resolution fails")
        << bin << "2x2"
        << "SetTARNIXResolution" << -1 << -1 << "Setup 2x2 failed ...";
    QTest::newRow("resolution status 7")
        << bin << "2x2"
        << "SetTARNIXResolution" << -1 << 7 << "Setup 2x2 failed ...";
    QTest::newRow("debayering fails")
        << format << "MONO8"
        << "SetTARNIXDebayerOnOff" << -1 << -1 << "Setup MONO8 failed ...";
    QTest::newRow("debayering status 7")
        << format << "RGB24"
        << "SetTARNIXDebayerOnOff" << -1 << 7 << "Setup RGB24 failed ...";
    QTest::newRow("transfer bits status 7")
        << format << "MONO8"
        << "SetTARNIXParam" << int(CONTROL_TRANSFERBIT) << 7 << "Setup MONO8 failed ...";
}

void TestSettings::shapeChangeFault()
{
    QFETCH(QString, slot);
    QFETCH(QString, text);
    QFETCH(QString, failing);
    QFETCH(int, control);
    QFETCH(int, status);
    QFETCH(QString, line);

    support::Window w;
    QVERIFY(tarnixsim::setCameras("mono:800x600"));
    support::scanAndConnect(*w);
    tarnixsim::clearJournal();
    // Set after connecting, so that the fault meets the slot's calls and not the ones made during
    // the connection.
    tarnixsim::fail(failing.toStdString(), status, 1, control);
    const int before = logLines(*w).size();

    QVERIFY(QMetaObject::invokeMethod(&*w, qPrintable(slot), Q_ARG(QString, text)));

    QCOMPARE(journalLines().size(), 2); // the second call is made whatever the first gave
    QCOMPARE(newLines(*w, before), QStringList {line});
    // The status of the failing call must survive a later success. With bin mode returning 7 and
    // the resolution call then returning 0, retVal has to be 7, not 0.
    QCOMPARE(retVal, line.endsWith(" success ...") ? 0 : status);
}

// Gives the geometry that frames must have once the stream runs again. Format rows change depth or
// channels and keep the size; bin rows change the size and keep 16 bits and one channel.
void TestSettings::changeWhileStreaming_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");

    // Connect leaves 16-bit single-channel frames at full size; every row changes that.
    QTest::newRow("RGB24") << "color:640x480"
                           << "comboBox_Format"
                           << "RGB24" << 640u << 480u << 8u << 3u;
    QTest::newRow("RAW8") << "color:640x480"
                          << "comboBox_Format"
                          << "RAW8" << 640u << 480u << 8u << 1u;
    QTest::newRow("MONO8") << "mono:800x600"
                           << "comboBox_Format"
                           << "MONO8" << 800u << 600u << 8u << 1u;
    QTest::newRow("2x2") << "mono:800x600"
                         << "comboBox_Bin"
                         << "2x2" << 400u << 300u << 16u << 1u;
    // 800 / 3 is 266.67 and becomes 266; 600 / 3 is 200.
    QTest::newRow("3x3") << "mono:800x600"
                         << "comboBox_Bin"
                         << "3x3" << 266u << 200u << 16u << 1u;
    QTest::newRow("4x4 colour") << "color:640x480"
                                << "comboBox_Bin"
                                << "4x4" << 160u << 120u << 16u << 1u;
}

void TestSettings::changeWhileStreaming()
{
    QFETCH(QString, camera);
    QFETCH(QString, combo);
    QFETCH(QString, text);
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(uint, bpp);
    QFETCH(uint, channels);

    support::Window w;
    QVERIFY(tarnixsim::setCameras(camera.toStdString()));
    support::scanAndConnect(*w);
    support::click(*w, "pBtn_Capture");
    // Frames must really be flowing before the change, otherwise the test could pass through the
    // path for a stopped camera.
    QVERIFY(waitForShownFrames(*w, 2));
    const int before = logLines(*w).size();

    // Unlike shapeChange, this goes through the combo box and its signal. The box signals only
    // when the text differs from the one shown, so a row must pick something other than the
    // setting that connecting leaves.
    widget<QComboBox>(*w, qPrintable(combo))->setCurrentText(text);

    // The camera refuses shape changes while live, so "success" also shows the stop came
    // first.
    QCOMPARE(newLines(*w, before),
             (QStringList {"Stop capturing ...", "Setup " + text + " success ...",
                           "Start capturing ..."}));
    QVERIFY(support::liveThread(*w)->isRunning());
    // The geometry is polled because it changes only when the restarted stream publishes its first
    // frame. The log lines above need no wait: stop, setup and start have all happened by the time
    // setCurrentText returns.
    QVERIFY(QTest::qWaitFor([&] { return publishedGeometry(width, height, bpp, channels); }, 5000));
}

// A refused change must not leave the capture stopped. The failure is logged between the stop and
// start lines, and frames have to arrive again afterwards.
void TestSettings::failedChangeWhileStreamingRestarts()
{
    support::Window w;
    QVERIFY(tarnixsim::setCameras("mono:800x600"));
    support::scanAndConnect(*w);
    support::click(*w, "pBtn_Capture");
    QVERIFY(waitForShownFrames(*w, 2));
    // Injected once the stream is running, so that only the resolution call of the bin change
    // below meets it.
    tarnixsim::fail("SetTARNIXResolution", 7, 1);
    const int before = logLines(*w).size();

    widget<QComboBox>(*w, "comboBox_Bin")->setCurrentText("2x2");

    QCOMPARE(newLines(*w, before),
             (QStringList {"Stop capturing ...", "Setup 2x2 failed ...", "Start capturing ..."}));
    QVERIFY(support::liveThread(*w)->isRunning());
    // A running thread alone does not prove that frames arrive, so the counter is read after the
    // restart and must rise by at least two: from 12 it has to reach 14.
    const uint64_t delivered = tarnixsim::counters().delivered;
    QVERIFY(QTest::qWaitFor([&] { return tarnixsim::counters().delivered > delivered + 1; }, 5000));
}

// A camera that has never captured and one that was stopped again must behave alike, so both
// states are tried with a format and a bin change.
void TestSettings::changeWhileStopped_data()
{
    QTest::addColumn<bool>("capturedBefore");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("text");

    QTest::newRow("never captured, format") << false << "comboBox_Format"
                                            << "MONO8";
    QTest::newRow("never captured, bin") << false << "comboBox_Bin"
                                         << "2x2";
    QTest::newRow("after stop, format") << true << "comboBox_Format"
                                        << "MONO8";
    QTest::newRow("after stop, bin") << true << "comboBox_Bin"
                                     << "2x2";
}

void TestSettings::changeWhileStopped()
{
    QFETCH(bool, capturedBefore);
    QFETCH(QString, combo);
    QFETCH(QString, text);

    support::Window w;
    QVERIFY(tarnixsim::setCameras("mono:800x600"));
    support::scanAndConnect(*w);
    if (capturedBefore) {
        support::click(*w, "pBtn_Capture");
        QVERIFY(waitForShownFrames(*w, 2));
        support::click(*w, "pBtn_Stop");
    }
    // Cleared after the Stop click, so the checks for begin and stop calls below cannot pick up
    // anything from the earlier capture.
    tarnixsim::clearJournal();
    const int before = logLines(*w).size();

    widget<QComboBox>(*w, qPrintable(combo))->setCurrentText(text);

    // The setup line must be the only new one: a change made while stopped neither reports a stop
    // nor starts the capture.
    QCOMPARE(newLines(*w, before), QStringList {"Setup " + text + " success ..."});
    QVERIFY(!support::liveThread(*w)->isRunning());
    QVERIFY(calls("BeginTARNIXLive").isEmpty());
    QVERIFY(calls("StopTARNIXLive").isEmpty());
}

// The factor turns a number in the given unit into microseconds. Only the exact texts "ms" and "s"
// scale it; there is no trimming or case folding, so "MS" and " s" count as microseconds like any
// unknown unit.
void TestSettings::exposureUnitFactor_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("factor");

    QTest::newRow("us") << "us" << 1.0;
    QTest::newRow("ms") << "ms" << 1000.0;
    QTest::newRow("s") << "s" << 1000000.0;
    QTest::newRow("empty") << "" << 1.0;
    QTest::newRow("upper case") << "MS" << 1.0;
    QTest::newRow("blank before") << " s" << 1.0;
    QTest::newRow("other unit") << "min" << 1.0;
}

void TestSettings::exposureUnitFactor()
{
    QFETCH(QString, unit);
    QFETCH(double, factor);
    // The leading "::" is needed: inside this class the plain name would find the test slot, which
    // takes no argument, and hide the function under test.
    QCOMPARE(::exposureUnitFactor(unit), factor);
}

// The sent column is the number times the unit factor: 20 ms becomes 20 * 1000 = 20000. The
// changed and mirror columns swap between rows, so that both directions of the pair are covered.
void TestSettings::exposure_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QString>("mirror");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("sent");
    QTest::addColumn<QString>("line");

    const QString spin = "spinBox_Exposure";
    const QString slider = "hSlider_Exposure";

    QTest::newRow("20 ms, spin box")
        << "ms" << spin << slider << 20 << 0 << 20000.0 << "Setup exposure 20ms success ...";
    QTest::newRow("1 us, slider") << "us" << slider << spin << 1 << 0 << 1.0
                                  << "Setup exposure 1us success ...";
    // The top of the number range in the largest unit: 1000 * 1000000 = 1e9, which a double holds
    // exactly.
    QTest::newRow("1000 s, spin box")
        << "s" << spin << slider << 1000 << 0 << 1e9 << "Setup exposure 1000s success ...";
    QTest::newRow("status -1, slider")
        << "ms" << slider << spin << 20 << -1 << 20000.0 << "Setup exposure 20ms failed ...";
    QTest::newRow("status 7, spin box")
        << "ms" << spin << slider << 20 << 7 << 20000.0 << "Setup exposure 20ms failed ...";
}

void TestSettings::exposure()
{
    QFETCH(QString, unit);
    QFETCH(QString, changed);
    QFETCH(QString, mirror);
    QFETCH(int, value);
    QFETCH(int, status);
    QFETCH(double, sent);
    QFETCH(QString, line);

    support::Window w;
    QVERIFY(tarnixsim::setCameras("mono:800x600"));
    support::scanAndConnect(*w);
    // Done before the journal is cleared, since a change of unit sends an exposure of its own, as
    // unitChangeKeepsNumber shows.
    widget<QComboBox>(*w, "comboBox_Unit")->setCurrentText(unit);
    // From a number no row uses, so the change below is a change.
    setValue(*w, "spinBox_Exposure", 500);
    // Comes after the unit and the starting number are set, because those steps may send exposures
    // too and would meet the fault before the change under test.
    if (status != 0)
        tarnixsim::fail("SetTARNIXParam", status, -1, CONTROL_EXPOSURE);
    tarnixsim::clearJournal();
    const int before = logLines(*w).size();

    setValue(*w, changed, value);

    // One call and one line: the mirrored widget's own slot did not run.
    const QVector<ParamCall> sentCalls = paramCalls();
    QCOMPARE(sentCalls.size(), 1);
    QCOMPARE(sentCalls[0].control, int(CONTROL_EXPOSURE));
    QCOMPARE(sentCalls[0].value, sent);
    QCOMPARE(sentCalls[0].status, status);
    QCOMPARE(newLines(*w, before), QStringList {line});
    // The mirror has to follow even in the rows where the SDK refuses the value: the widgets show
    // what was asked for, and only the log line and retVal tell of the failure.
    QCOMPARE(valueOf(*w, mirror), value);
    QCOMPARE(retVal, status);
}

// Switching the unit keeps the number and changes its meaning, so the camera gets a new exposure:
// 20 ms becomes 20 s, sent as 20 * 1000000 = 20000000, or 20 us, sent as 20.
void TestSettings::unitChangeKeepsNumber_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("sent");

    QTest::newRow("ms to s") << "s" << 20000000.0;
    QTest::newRow("ms to us") << "us" << 20.0;
    QTest::newRow("unknown unit counts as us") << "min" << 20.0;
}

void TestSettings::unitChangeKeepsNumber()
{
    QFETCH(QString, unit);
    QFETCH(double, sent);

    support::Window w;
    QVERIFY(tarnixsim::setCameras("mono:800x600"));
    support::scanAndConnect(*w); // 20 ms
    auto *units = widget<QComboBox>(*w, "comboBox_Unit");
    // A combo box that is not editable ignores setCurrentText for a text it lacks, so "min" is
    // added first. This happens before the journal is cleared to keep the preparation out of the
    // result.
    if (units->findText(unit) < 0)
        units->addItem(unit);
    tarnixsim::clearJournal();
    const int before = logLines(*w).size();

    units->setCurrentText(unit);

    const QVector<ParamCall> sentCalls = paramCalls();
    QCOMPARE(sentCalls.size(), 1);
    QCOMPARE(sentCalls[0].control, int(CONTROL_EXPOSURE));
    QCOMPARE(sentCalls[0].value, sent);
    QCOMPARE(newLines(*w, before), QStringList {"Setup exposure 20" + unit + " success ..."});
    // Neither the number nor its limits may be converted along with the unit: both widgets stay at
    // 20 in a range of 1 to 1000.
    for (const char *name : {"spinBox_Exposure", "hSlider_Exposure"}) {
        QWidget *number = widget<QWidget>(*w, name);
        QCOMPARE(number->property("value").toInt(), 20);
        QCOMPARE(number->property("minimum").toInt(), 1);
        QCOMPARE(number->property("maximum").toInt(), 1000);
    }
}

// Gain, offset and traffic are each changed from the slider and from the spin box. The number
// reaches the SDK unscaled, unlike the exposure.
void TestSettings::pairedControl_data()
{
    QTest::addColumn<QString>("changed");
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("mirror");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    QTest::newRow("gain slider") << "hSlider_Gain" << int(CONTROL_GAIN) << "spinBox_Gain" << 30 << 0
                                 << "Setup gain 30 success ...";
    QTest::newRow("gain spin box") << "spinBox_Gain" << int(CONTROL_GAIN) << "hSlider_Gain" << 30
                                   << 0 << "Setup gain 30 success ...";
    QTest::newRow("offset slider") << "hSlider_Offset" << int(CONTROL_OFFSET) << "spinBox_Offset"
                                   << 15 << 0 << "Setup offset 15 success ...";
    QTest::newRow("offset spin box") << "spinBox_Offset" << int(CONTROL_OFFSET) << "hSlider_Offset"
                                     << 15 << 0 << "Setup offset 15 success ...";
    QTest::newRow("traffic slider")
        << "hSlider_Traffic" << int(CONTROL_USBTRAFFIC) << "spinBox_Traffic" << 40 << 0
        << "Setup traffic 40 success ...";
    QTest::newRow("traffic spin box")
        << "spinBox_Traffic" << int(CONTROL_USBTRAFFIC) << "hSlider_Traffic" << 40 << 0
        << "Setup traffic 40 success ...";
    QTest::newRow("gain slider, status -1") << "hSlider_Gain" << int(CONTROL_GAIN) << "spinBox_Gain"
                                            << 30 << -1 << "Setup gain 30 failed ...";
    QTest::newRow("gain slider, status 7") << "hSlider_Gain" << int(CONTROL_GAIN) << "spinBox_Gain"
                                           << 30 << 7 << "Setup gain 30 failed ...";
    QTest::newRow("traffic spin box, status 3")
        << "spinBox_Traffic" << int(CONTROL_USBTRAFFIC) << "hSlider_Traffic" << 40 << 3
        << "Setup traffic 40 failed ...";
}

// Shares its checks with the exposure test, but there is no unit to prepare and the control number
// comes from the row.
void TestSettings::pairedControl()
{
    QFETCH(QString, changed);
    QFETCH(int, control);
    QFETCH(QString, mirror);
    QFETCH(int, value);
    QFETCH(int, status);
    QFETCH(QString, line);

    support::Window w;
    QVERIFY(tarnixsim::setCameras("mono:800x600"));
    support::scanAndConnect(*w);
    if (status != 0)
        tarnixsim::fail("SetTARNIXParam", status, -1, control);
    tarnixsim::clearJournal();
    const int before = logLines(*w).size();

    // The row's value must differ from what the widget holds after connecting; an equal number
    // would signal nothing and the call count would be 0.
    setValue(*w, changed, value);

    const QVector<ParamCall> sentCalls = paramCalls();
    QCOMPARE(sentCalls.size(), 1); // the mirror is silent
    QCOMPARE(sentCalls[0].control, control);
    QCOMPARE(sentCalls[0].value, double(value));
    QCOMPARE(sentCalls[0].status, status);
    QCOMPARE(newLines(*w, before), QStringList {line});
    QCOMPARE(valueOf(*w, mirror), value);
    QCOMPARE(retVal, status);
}

// Covers a window that never had a camera and one whose camera was disconnected; in both the
// handle is null and the call must fail with -1.
void TestSettings::slidersWithoutCamera_data()
{
    QTest::addColumn<bool>("afterDisconnect");
    QTest::addColumn<QString>("slider");
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("line");

    // Before any connect the unit selector shows the form's "us".
    QTest::newRow("exposure") << false << "hSlider_Exposure" << int(CONTROL_EXPOSURE)
                              << "Setup exposure 30us failed ...";
    QTest::newRow("gain") << false << "hSlider_Gain" << int(CONTROL_GAIN)
                          << "Setup gain 30 failed ...";
    QTest::newRow("offset") << false << "hSlider_Offset" << int(CONTROL_OFFSET)
                            << "Setup offset 30 failed ...";
    QTest::newRow("traffic") << false << "hSlider_Traffic" << int(CONTROL_USBTRAFFIC)
                             << "Setup traffic 30 failed ...";
    // One control is enough for the state after a disconnect, as the rows above already cover the
    // others with a null handle.
    QTest::newRow("gain after disconnect")
        << true << "hSlider_Gain" << int(CONTROL_GAIN) << "Setup gain 30 failed ...";
}

void TestSettings::slidersWithoutCamera()
{
    QFETCH(bool, afterDisconnect);
    QFETCH(QString, slider);
    QFETCH(int, control);
    QFETCH(QString, line);

    support::Window w;
    if (afterDisconnect) {
        // No camera list is set here, so this row relies on the simulator offering a camera by
        // default.
        support::scanAndConnect(*w);
        support::click(*w, "pBtn_Disconnect");
        // Makes sure that the disconnect cleared the handle; without this a later mismatch would
        // be harder to place.
        QVERIFY(!camHandle);
    }
    tarnixsim::clearJournal();
    const int before = logLines(*w).size();

    setValue(*w, slider, 30);

    // The null handle goes to the SDK, whose status decides the line.
    const QVector<ParamCall> sentCalls = paramCalls();
    QCOMPARE(sentCalls.size(), 1);
    QCOMPARE(sentCalls[0].handle, QStringLiteral("0x0"));
    QCOMPARE(sentCalls[0].control, control);
    QCOMPARE(sentCalls[0].value, 30.0);
    QCOMPARE(sentCalls[0].status, -1);
    QCOMPARE(newLines(*w, before), QStringList {line});
}

// The factor is what one slider step is worth to the SDK. It is 1000 for the exposure because
// connecting leaves the unit at ms.
void TestSettings::sliderDrag_data()
{
    QTest::addColumn<QString>("slider");
    QTest::addColumn<int>("control");
    QTest::addColumn<double>("factor");

    QTest::newRow("exposure, ms") << "hSlider_Exposure" << int(CONTROL_EXPOSURE) << 1000.0;
    QTest::newRow("gain") << "hSlider_Gain" << int(CONTROL_GAIN) << 1.0;
    QTest::newRow("offset") << "hSlider_Offset" << int(CONTROL_OFFSET) << 1.0;
    QTest::newRow("traffic") << "hSlider_Traffic" << int(CONTROL_USBTRAFFIC) << 1.0;
}

// Every intermediate position of a drag has to reach the camera, not just the one where the slider
// is let go.
void TestSettings::sliderDrag()
{
    QFETCH(QString, slider);
    QFETCH(int, control);
    QFETCH(double, factor);

    support::Window w;
    QVERIFY(tarnixsim::setCameras("mono:800x600"));
    support::scanAndConnect(*w);
    auto *bar = widget<QSlider>(*w, qPrintable(slider));
    // Leaves room for the four steps that follow. A slider at its maximum of, say, 100 would start
    // at 96; without this it would stay at the limit, signal nothing more and fall short of four
    // calls.
    const int start = qMin(bar->value(), bar->maximum() - 4);
    bar->setValue(start);
    tarnixsim::clearJournal();
    const int before = logLines(*w).size();

    // A mouse drag moves the slider position while it is held down; then one arrow key.
    bar->setSliderDown(true);
    // With tracking on, which is the default of QSlider, each new position becomes the value at
    // once even while the slider is held down. With tracking off these three moves would give a
    // single change on release.
    for (int step = 1; step <= 3; ++step)
        bar->setSliderPosition(start + step);
    // Releasing adds no call, since the value already equals the position; the fourth call comes
    // from the arrow key.
    bar->setSliderDown(false);
    QTest::keyClick(bar, Qt::Key_Right);

    const QVector<ParamCall> sentCalls = paramCalls();
    QCOMPARE(sentCalls.size(), 4);
    // With the exposure starting at 20 ms the values sent are 21000, 22000, 23000 and 24000.
    // Checking them in order also shows that no step was merged or repeated.
    for (int step = 1; step <= 4; ++step) {
        QCOMPARE(sentCalls[step - 1].control, control);
        QCOMPARE(sentCalls[step - 1].value, (start + step) * factor);
    }
    QCOMPARE(newLines(*w, before).size(), 4);
    // The partner's name differs only in its prefix: "hSlider_Gain" becomes "spinBox_Gain". The
    // copy is needed because replace changes the string it is called on.
    QCOMPARE(valueOf(*w, QString(slider).replace("hSlider", "spinBox")), start + 4);
}

// The two settings lie far apart so that the difference in brightness is clear of noise.
void TestSettings::brightnessFollowsSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");

    QTest::newRow("gain") << "spinBox_Gain" << 0 << 100;
    QTest::newRow("exposure") << "spinBox_Exposure" << 5 << 40; // ms
}

// Checks the whole path from the widget through the SDK to the picture on the label, where the
// other tests stop at the call and the log line.
void TestSettings::brightnessFollowsSetting()
{
    QFETCH(QString, setting);
    QFETCH(int, low);
    QFETCH(int, high);

    support::Window w;
    QVERIFY(tarnixsim::setCameras("mono:640x480"));
    support::scanAndConnect(*w);
    setValue(*w, setting, low);
    support::click(*w, "pBtn_Capture");
    // Waits for several frames because one already under way when a setting changes may still show
    // the old brightness. The same wait follows the change to the high value.
    const QImage before = imageAfterFrames(*w, 4);
    QVERIFY(!before.isNull());

    setValue(*w, setting, high);
    const QImage after = imageAfterFrames(*w, 4);
    QVERIFY(!after.isNull());

    const double dim = meanGrey(before);
    const double bright = meanGrey(after);

    // The margin is 10 steps on the 0 to 255 scale, so a slight drift between frames does not pass
    // as an effect of the setting.
    QVERIFY2(bright > dim + 10,
             qPrintable(
                 QString("mean grey %1 at %2, %3 at %4").arg(dim).arg(low).arg(bright).arg(high)));
}

void TestSettings::rgb24ShowsColour()
{
    support::Window w;
    QVERIFY(tarnixsim::setCameras("color:640x480"));
    support::scanAndConnect(*w);
    support::click(*w, "pBtn_Capture");
    // RAW16 shows the one-channel mosaic: grey.
    const QImage mosaic = imageAfterFrames(*w, 2);
    QVERIFY(!mosaic.isNull());
    // The spread is a mean of terms that are never negative, so 0 means that each single pixel has
    // three equal channels.
    QCOMPARE(meanColourSpread(mosaic), 0.0);

    widget<QComboBox>(*w, "comboBox_Format")->setCurrentText("RGB24");
    // Waits until three-channel frames are published before taking the picture. Otherwise a mosaic
    // frame from before the restart could be measured and look grey.
    QVERIFY(QTest::qWaitFor([] { return publishedGeometry(640, 480, 8, 3); }, 5000));
    const QImage colour = imageAfterFrames(*w, 2);
    QVERIFY(!colour.isNull());
    QVERIFY2(meanColourSpread(colour) > 10, qPrintable(QString::number(meanColourSpread(colour))));
}

// Supplies main() with an application object, which the widgets need. The .moc file has to be
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
