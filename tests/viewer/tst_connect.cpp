// Camera discovery (Scan Camera and the camera list) and the connect sequence, checked
// against the simulated camera's call journal.
#include "support.h"

#include <QLabel>
#include <QSlider>
#include <QSpinBox>

using support::calls;
using support::captureStop;
using support::click;
using support::connectedLine;
using support::connectStart;
using support::logLines;
using support::openFailed;
using support::scanStart;
using support::widget;
using support::windowTitleText;

namespace {

// Entries come back in display order with duplicates kept, so comparing the result with an
// expected list also checks order and count.
QStringList items(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

QStringList items(Moravel &window, const char *name)
{
    return items(widget<QComboBox>(window, name));
}

QString currentText(Moravel &window, const char *name)
{
    return widget<QComboBox>(window, name)->currentText();
}

// Cuts at the first bracket, so "SetTARNIXParam(h, 8, 20000) = 0" gives "SetTARNIXParam". A line
// without a bracket comes back whole, because left() treats -1 as no limit.
QString journalName(const QString &line)
{
    return line.left(line.indexOf('('));
}

// The arguments of a journal line, as printed.
QStringList journalArgs(const QString &line)
{
    const int open = line.indexOf('(');
    // Searching for ") = " from the end keeps a bracket inside a quoted argument from ending the
    // list early. For "SetTARNIXParam(h, 8, 20000) = 0" the result is "h", "8" and "20000", so
    // index 1 is the control id and index 2 the value. An argument that itself held a comma and a
    // space would be split in two.
    const int close = line.lastIndexOf(") = ");
    return line.mid(open + 1, close - open - 1).split(", ");
}

// The journal as call names, with the control id for the calls that take one:
// "SetTARNIXParam:8".
QStringList callKeys()
{
    QStringList keys;
    for (const std::string &entry : tarnixsim::journal()) {
        const QString line = QString::fromStdString(entry);
        const QString name = journalName(line);
        // These calls take the handle first and the control id second. Without the id, the five
        // SetTARNIXParam steps of a connect would look the same and a swapped order would go
        // unnoticed.
        if (name == "SetTARNIXParam" || name == "GetTARNIXParamMinMaxStep"
            || name == "IsTARNIXControlAvailable")
            keys << name + ":" + journalArgs(line).value(1);
        else
            keys << name;
    }
    return keys;
}

// Every SDK call of a connect that succeeds, in order.
const QStringList connectSequence {
    "OpenTARNIX",
    "SetTARNIXReadMode",
    "SetTARNIXStreamMode",
    "InitTARNIX",
    "IsTARNIXControlAvailable:22",
    "IsTARNIXControlAvailable:23",
    "IsTARNIXControlAvailable:24",
    "GetTARNIXChipInfo",
    "SetTARNIXBinMode",
    "SetTARNIXResolution",
    "IsTARNIXControlAvailable:59",
    "SetTARNIXDebayerOnOff",
    "SetTARNIXParam:10",
    "SetTARNIXParam:8",
    "GetTARNIXParamMinMaxStep:6",
    "SetTARNIXParam:6",
    "GetTARNIXParamMinMaxStep:7",
    "SetTARNIXParam:7",
    "GetTARNIXParamMinMaxStep:12",
    "SetTARNIXParam:12",
    "GetTARNIXMemLength",
    "GetTARNIXMemLength",
};

// The log from the last line equal to `first` on.
QStringList logFrom(Moravel &window, const QString &first)
{
    const QStringList lines = logLines(window);
    // Earlier scans and connects write the same start line, so the search runs from the end to
    // reach the latest action. If no line matches, the index is -1 and mid() returns the whole
    // log.
    return lines.mid(lines.lastIndexOf(first));
}

// The two widgets that show one camera setting. Both pointers lead into the window, so a Pair must
// not be used after that window is gone.
struct Pair
{
    QSlider *slider;
    QSpinBox *spinBox;
};

Pair pairFor(Moravel &window, int controlId)
{
    switch (controlId) {
    case CONTROL_GAIN:
        return {widget<QSlider>(window, "hSlider_Gain"), widget<QSpinBox>(window, "spinBox_Gain")};
    case CONTROL_OFFSET:
        return {widget<QSlider>(window, "hSlider_Offset"),
                widget<QSpinBox>(window, "spinBox_Offset")};
    // Every id other than gain and offset ends up here, so a test for a further control needs its
    // own case or it would check the traffic widgets without notice.
    default:
        return {widget<QSlider>(window, "hSlider_Traffic"),
                widget<QSpinBox>(window, "spinBox_Traffic")};
    }
}

// Asks the SDK directly, which gives the tests a reference that doesn't depend on what the window
// shows. An empty result means the query failed. The call is subject to the simulator's settings
// like any other, so tests that inject GetTARNIXId faults fetch their reference ids first.
QString sdkId(uint32_t index)
{
    char id[TARNIX_TEXT_LENGTH] = {};
    if (GetTARNIXId(index, id) != 0)
        return QString();
    // fromUtf8() reads up to a zero byte, so this function must not be called while
    // setUnterminatedText(true) is in force.
    return QString::fromUtf8(id);
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data only supplies
// rows for the test of the same name. Each test builds its own support::Window and usually clears
// the journal just before the click it examines, so that calls made by the setup are not counted.
// The camera handle, the buffers and the simulator are globals, so checks on them must be made
// while that test's window exists.
class ConnectTest : public QObject
{
    Q_OBJECT

private slots:
    // The stop handshake's real 5 s wait is tst_capture's (hungFrameCall); here a hung
    // thread only has to be given up on.
    void initTestCase() { captureStopTimeoutMs = 500; }
    void scanInitialisesResourceOnce();
    void scanRetriesFailedInitialisation();
    void scanListsCamerasAndOpensFirst();
    void scanFindingNoCameraKeepsList();
    void scanSkipsIdsThatFail_data();
    void scanSkipsIdsThatFail();
    void chosenCameraFailsToOpen();
    void readModesThatFailAreSkipped_data();
    void readModesThatFailAreSkipped();
    void unterminatedIdIsBounded();

    void connectFailure_data();
    void connectFailure();
    void connectSucceeds_data();
    void connectSucceeds();
    void connectSendsStartingSettings();
    void formatAndBinLists_data();
    void formatAndBinLists();
    void exposureWidgetsAndUnits();
    void ranges_data();
    void ranges();
    void failedRangeQueryKeepsRange();
    void connectWithEmptyCameraList();
    void connectWithEmptyReadModeList();
    void connectTwice();
    void connectDisconnectConnect();
    void noSettingsSlotDuringConnect();
    void changeWhileCapturing_data();
    void changeWhileCapturing();
};

void ConnectTest::scanInitialisesResourceOnce()
{
    support::Window window;
    tarnixsim::clearJournal();
    for (int scan = 0; scan < 2; ++scan) {
        click(*window, "pBtn_ScanCamera");
        // Start-up initialised already; the first scan does it again, the second not.
        QCOMPARE(calls("InitTARNIXResource").size(), 1);
        QCOMPARE(logFrom(*window, scanStart), QStringList({scanStart, "Found 2 Camera ..."}));
    }
    // Start-up has already written one scan line of its own, so two clicks bring the total to
    // three.
    QCOMPARE(logLines(*window).count(scanStart), 3);
}

void ConnectTest::scanRetriesFailedInitialisation()
{
    support::Window window;
    tarnixsim::clearJournal();
    // The fault covers one call only, so the first click fails and the second meets a working SDK.
    tarnixsim::fail("InitTARNIXResource", -1, 1);
    click(*window, "pBtn_ScanCamera");
    QCOMPARE(logFrom(*window, scanStart),
             QStringList({scanStart, "InitTARNIXResource failed ..."}));
    // A failed initialisation has to end the scan before the SDK is asked for cameras.
    QVERIFY(calls("ScanTARNIX").isEmpty());
    QCOMPARE(items(*window, "comboBox_CameraList"), QStringList());

    click(*window, "pBtn_ScanCamera");
    // One failed call and one repeated call. A scan that remembered the failed attempt as done
    // would leave this at 1.
    QCOMPARE(calls("InitTARNIXResource").size(), 2);
    QCOMPARE(logFrom(*window, scanStart), QStringList({scanStart, "Found 2 Camera ..."}));
}

void ConnectTest::scanListsCamerasAndOpensFirst()
{
    support::Window window;
    tarnixsim::clearJournal();
    click(*window, "pBtn_ScanCamera");

    const QStringList ids {sdkId(0), sdkId(1)};
    // Guards the comparisons below: with empty or equal ids, a list in the wrong order or the
    // wrong camera opened would still pass.
    QVERIFY(!ids[0].isEmpty() && !ids[1].isEmpty() && ids[0] != ids[1]);
    QCOMPARE(items(*window, "comboBox_CameraList"), ids);
    QCOMPARE(currentText(*window, "comboBox_CameraList"), ids[0]);

    // Opened at once, through the list's own slot, and nothing else opened.
    const QStringList opens = calls("OpenTARNIX");
    QCOMPARE(opens.size(), 1);
    // The closing quote and bracket are part of the prefix, so an id that merely begins with the
    // expected one does not match.
    QVERIFY2(opens[0].startsWith("OpenTARNIX(\"" + ids[0] + "\")"), qPrintable(opens[0]));
    QVERIFY(camHandle);
    // Choosing a camera only opens it. The buffers are allocated by connect, once the memory
    // length is known.
    QVERIFY(!liveBuffer && !imageBuffer);

    uint32_t count = 0;
    // The expected names are read through the handle the window has just opened, which also shows
    // that the handle is usable.
    QCOMPARE(GetTARNIXNumberOfReadModes(camHandle, &count), 0);
    QVERIFY(count > 0);
    QStringList modes;
    for (uint32_t i = 0; i < count; ++i) {
        char name[TARNIX_TEXT_LENGTH] = {};
        QCOMPARE(GetTARNIXReadModeName(camHandle, i, name), 0);
        modes << QString::fromUtf8(name);
    }
    QCOMPARE(items(*window, "comboBox_ReadModeList"), modes);
    QCOMPARE(widget<QComboBox>(*window, "comboBox_ReadModeList")->currentIndex(), 0);
    // A successful choice writes no line.
    QCOMPARE(logLines(*window).last(), QString("Found 2 Camera ..."));
}

void ConnectTest::scanFindingNoCameraKeepsList()
{
    support::Window window;
    click(*window, "pBtn_ScanCamera");
    auto *list = widget<QComboBox>(*window, "comboBox_CameraList");
    // The second camera is chosen so that a list that was refilled, or reset to its first entry,
    // would show up in the index check below.
    list->setCurrentIndex(1);
    const QStringList before = items(list);
    const TarnixHandle handle = camHandle;

    QVERIFY(tarnixsim::setCameras(""));
    tarnixsim::clearJournal();
    click(*window, "pBtn_ScanCamera");
    QCOMPARE(logFrom(*window, scanStart),
             QStringList({scanStart, "ScanTARNIX no Camera be found ..."}));
    QCOMPARE(items(list), before);
    QCOMPARE(list->currentIndex(), 1);
    // The camera opened before the scan stays open under the same handle, since a scan that finds
    // nothing must not touch the current choice.
    QCOMPARE(camHandle, handle);
    QVERIFY(calls("OpenTARNIX").isEmpty());
    QVERIFY(calls("GetTARNIXId").isEmpty());
}

void ConnectTest::scanSkipsIdsThatFail_data()
{
    QTest::addColumn<int>("status");
    // The number of calls that fail, counted from the first; -1 keeps the fault on until it is
    // cleared. The listed column holds the SDK indexes of the cameras that remain.
    QTest::addColumn<int>("failures");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<int>>("listed");
    QTest::newRow("first of three")
        << -1 << 1 << QStringList {"GetTARNIXId() 0 failed ..."} << QList<int> {1, 2};
    QTest::newRow("first two of three")
        << -1 << 2 << QStringList {"GetTARNIXId() 0 failed ...", "GetTARNIXId() 1 failed ..."}
        << QList<int> {2};
    // Only 0 is success.
    QTest::newRow("status 1") << 1 << 1 << QStringList {"GetTARNIXId() 0 failed ..."}
                              << QList<int> {1, 2};
    QTest::newRow("all") << -1 << -1
                         << QStringList {"GetTARNIXId() 0 failed ...", "GetTARNIXId() 1 failed ...",
                                         "GetTARNIXId() 2 failed ..."}
                         << QList<int> {};
}

void ConnectTest::scanSkipsIdsThatFail()
{
    QFETCH(int, status);
    QFETCH(int, failures);
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, listed);
    support::Window window;
    QVERIFY(tarnixsim::setCameras("color:640x480,mono:320x240,mono:800x600"));
    QStringList ids;
    // The real ids are collected before the fault is set. Afterwards these queries would fail
    // themselves and use up the failures meant for the scan.
    for (uint32_t i = 0; i < 3; ++i)
        ids << sdkId(i);

    tarnixsim::fail("GetTARNIXId", status, failures);
    tarnixsim::clearJournal();
    click(*window, "pBtn_ScanCamera");
    // A fault set with -1 never runs out, so it is removed as soon as the action under test is
    // over.
    tarnixsim::clearFaults();

    // The count in the log is what the scan found, not what could be listed. With the first two of
    // three failing, the log says 3, two failure lines follow, and the list holds only the id of
    // camera 2.
    QCOMPARE(logFrom(*window, scanStart), QStringList({scanStart, "Found 3 Camera ..."}) + lines);
    QStringList expected;
    for (int index : listed)
        expected << ids[index];
    QCOMPARE(items(*window, "comboBox_CameraList"), expected);
    const QStringList opens = calls("OpenTARNIX");
    // The camera opened is the first one listed, which need not be the first one found. If no id
    // could be read, the list stays empty and nothing may be opened.
    QCOMPARE(opens.size(), listed.isEmpty() ? 0 : 1);
    if (!listed.isEmpty())
        QVERIFY(opens[0].startsWith("OpenTARNIX(\"" + expected[0] + "\")"));
}

void ConnectTest::chosenCameraFailsToOpen()
{
    support::Window window;
    click(*window, "pBtn_ScanCamera");
    const QStringList modes = items(*window, "comboBox_ReadModeList");
    // Without this, the last comparison of the test could pass by comparing two empty lists.
    QVERIFY(!modes.isEmpty());

    tarnixsim::fail("OpenTARNIX", -1, 1);
    widget<QComboBox>(*window, "comboBox_CameraList")->setCurrentIndex(1);
    QCOMPARE(logLines(*window).last(), openFailed);
    // The first camera was open before this choice, so a null handle shows that the old one is not
    // kept when the new camera fails to open.
    QVERIFY(!camHandle);
    // The read-mode list is refilled only after a successful open, so it still shows the modes
    // from the previous choice.
    QCOMPARE(items(*window, "comboBox_ReadModeList"), modes);
}

void ConnectTest::readModesThatFailAreSkipped_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("skipped"); // -1: every mode
    QTest::newRow("first name") << "GetTARNIXReadModeName" << 1 << 0;
    QTest::newRow("every name") << "GetTARNIXReadModeName" << -1 << -1;
    // One failure is enough to lose every mode here, because without a count there are no names to
    // ask for.
    QTest::newRow("mode count") << "GetTARNIXNumberOfReadModes" << 1 << -1;
}

void ConnectTest::readModesThatFailAreSkipped()
{
    QFETCH(QString, function);
    QFETCH(int, failures);
    QFETCH(int, skipped);
    support::Window window;
    click(*window, "pBtn_ScanCamera");
    QStringList modes = items(*window, "comboBox_ReadModeList");
    // With at least two modes, removing one still leaves a name that must be listed, so skipping
    // one mode can be told from giving up on all.
    QVERIFY(modes.size() >= 2);
    const int lines = logLines(*window).size();

    // Choosing the camera again reads its modes again.
    widget<QComboBox>(*window, "comboBox_CameraList")->setCurrentIndex(1);
    // The fault is set between the two choices. Set earlier, its single failure would be used up
    // by the switch to camera 1, while the expected modes are those of camera 0.
    tarnixsim::fail(function.toStdString(), -1, failures);
    widget<QComboBox>(*window, "comboBox_CameraList")->setCurrentIndex(0);
    tarnixsim::clearFaults();

    if (skipped < 0)
        modes.clear();
    else
        modes.removeAt(skipped);
    QCOMPARE(items(*window, "comboBox_ReadModeList"), modes);
    // A read mode that can't be read is dropped silently, unlike a camera id, which gets a line in
    // the log.
    QCOMPARE(logLines(*window).size(), lines);
}

void ConnectTest::unterminatedIdIsBounded()
{
    support::Window window;
    tarnixsim::setUnterminatedText(true);
    click(*window, "pBtn_ScanCamera");
    const QStringList ids = items(*window, "comboBox_CameraList");
    QCOMPARE(ids.size(), 2);
    // The size is counted in UTF-8 bytes, as the SDK buffer is. One byte of the buffer is kept for
    // the terminator, which leaves TARNIX_TEXT_LENGTH - 1 bytes of text.
    for (const QString &id : ids)
        QCOMPARE(id.toUtf8().size(), TARNIX_TEXT_LENGTH - 1);
    // The same bound for read-mode names: a camera opens by its real id.
    tarnixsim::setUnterminatedText(false);
    const QString id = sdkId(0);
    tarnixsim::setUnterminatedText(true);
    widget<QComboBox>(*window, "comboBox_CameraList")->addItem(id);
    // The scan listed two cameras, so the entry just added has index 2. Making it current runs the
    // list's slot, which opens the camera by that text and reads its mode names.
    widget<QComboBox>(*window, "comboBox_CameraList")->setCurrentIndex(2);
    QVERIFY(camHandle);
    const QStringList modes = items(*window, "comboBox_ReadModeList");
    // The loop below would pass without checking a thing if the list were empty.
    QVERIFY(!modes.isEmpty());
    for (const QString &mode : modes)
        QCOMPARE(mode.toUtf8().size(), TARNIX_TEXT_LENGTH - 1);
}

void ConnectTest::connectFailure_data()
{
    QTest::addColumn<QString>("function");
    // The control id whose call is to fail, or -1 where the function takes none. SetTARNIXParam is
    // called for five controls, so its rows need the id to pick out one step.
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("line");
    QTest::newRow("open") << "OpenTARNIX" << -1 << "OpenTARNIX failed ...";
    QTest::newRow("read mode") << "SetTARNIXReadMode" << -1 << "SetTARNIXReadMode failed ...";
    QTest::newRow("stream mode") << "SetTARNIXStreamMode" << -1 << "SetTARNIXStreamMode failed ...";
    QTest::newRow("initialise") << "InitTARNIX" << -1 << "InitTARNIX Failed ...";
    QTest::newRow("chip info") << "GetTARNIXChipInfo" << -1 << "GetTARNIXChipInfo failed ...";
    QTest::newRow("binning") << "SetTARNIXBinMode" << -1 << "SetTARNIXBinMode failed ...";
    QTest::newRow("resolution") << "SetTARNIXResolution" << -1 << "SetTARNIXResolution failed ...";
    QTest::newRow("debayering") << "SetTARNIXDebayerOnOff" << -1
                                << "SetTARNIXDebayerOnOff failed ...";
    QTest::newRow("transfer bits") << "SetTARNIXParam" << int(CONTROL_TRANSFERBIT)
                                   << "SetTARNIXParam(CONTROL_TRANSFERBIT) failed ...";
    QTest::newRow("exposure") << "SetTARNIXParam" << int(CONTROL_EXPOSURE)
                              << "SetTARNIXParam(CONTROL_EXPOSURE) failed ...";
    QTest::newRow("gain") << "SetTARNIXParam" << int(CONTROL_GAIN)
                          << "SetTARNIXParam(CONTROL_GAIN) failed ...";
    QTest::newRow("offset") << "SetTARNIXParam" << int(CONTROL_OFFSET)
                            << "SetTARNIXParam(CONTROL_OFFSET) failed ...";
    QTest::newRow("traffic") << "SetTARNIXParam" << int(CONTROL_USBTRAFFIC)
                             << "SetTARNIXParam(CONTROL_USBTRAFFIC) failed ...";
    QTest::newRow("memory length") << "GetTARNIXMemLength" << -1 << "GetTARNIXMemLength failed ...";
}

// Each failing step ends the slot right there, with one line and nothing allocated.
void ConnectTest::connectFailure()
{
    QFETCH(QString, function);
    QFETCH(int, control);
    QFETCH(QString, line);
    support::Window window;
    click(*window, "pBtn_ScanCamera");

    tarnixsim::clearJournal();
    tarnixsim::fail(function.toStdString(), -1, 1, control);
    click(*window, "pBtn_Connect");

    // Builds the key in the form callKeys() uses. For the gain row it is "SetTARNIXParam:6", found
    // at index 15, so the journal must hold exactly the first 16 calls of the sequence.
    const QString key = control < 0 ? function : function + ":" + QString::number(control);
    // Both lengths are asked for before either is looked at.
    const int last = function == "GetTARNIXMemLength" ? connectSequence.lastIndexOf(key)
                                                      : connectSequence.indexOf(key);
    // A key that isn't in the sequence gives -1, and the expected list would then be empty instead
    // of naming the mistake.
    QVERIFY(last >= 0);
    QCOMPARE(callKeys(), connectSequence.mid(0, last + 1));
    QCOMPARE(logFrom(*window, connectStart), QStringList({connectStart, line}));
    QVERIFY(!liveBuffer);
    QVERIFY(!imageBuffer);
    QCOMPARE(window->windowTitle(), windowTitleText);
    if (function == "OpenTARNIX")
        QVERIFY(!camHandle);
}

void ConnectTest::connectSucceeds_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("status");
    QTest::newRow("no fault") << QString() << 0;
    // Only -1 is a failure for connect.
    QTest::newRow("bin status 1") << "SetTARNIXBinMode" << 1;
    // No control is given to fail(), so the first SetTARNIXParam call takes the fault. In the
    // connect sequence that is control 10, the transfer bits.
    QTest::newRow("transfer bits status -2") << "SetTARNIXParam" << -2;
}

void ConnectTest::connectSucceeds()
{
    QFETCH(QString, function);
    QFETCH(int, status);
    support::Window window;
    click(*window, "pBtn_ScanCamera");
    const QString id = currentText(*window, "comboBox_CameraList");

    tarnixsim::clearJournal();
    if (!function.isEmpty())
        tarnixsim::fail(function.toStdString(), status, 1);
    click(*window, "pBtn_Connect");

    QCOMPARE(callKeys(), connectSequence);
    QCOMPARE(logFrom(*window, connectStart), QStringList({connectStart, connectedLine(id)}));
    QCOMPARE(window->windowTitle(), windowTitleText + " | " + id);
    QVERIFY(liveBuffer);
    QVERIFY(imageBuffer);
    // Both pointers being set is not enough: the live frame and the displayed image must not share
    // one block.
    QVERIFY(liveBuffer != imageBuffer);
    QCOMPARE(bufferLength, GetTARNIXMemLength(camHandle));
    QVERIFY(bufferLength > 0);
}

// What reaches the camera, all on the handle that connect opened.
void ConnectTest::connectSendsStartingSettings()
{
    support::Window window;
    QVERIFY(tarnixsim::setCameras("color:640x480"));
    // Connect fits the traffic value into the camera's range before sending it. Fixing the range
    // at 0..100 makes sure that the 50 expected below is sent unchanged.
    tarnixsim::setRange(0, CONTROL_USBTRAFFIC, 0, 100, 1);
    click(*window, "pBtn_ScanCamera");
    // Choosing the camera during the scan has already opened it once. Connect opens it again, and
    // the two handles must differ for the check on each call's handle to mean something.
    const TarnixHandle discovered = camHandle;
    tarnixsim::clearJournal();
    click(*window, "pBtn_Connect");
    QVERIFY(camHandle && camHandle != discovered);
    QCOMPARE(maxImageWidth, 640u);
    QCOMPARE(maxImageHeight, 480u);

    const QStringList journal = calls("OpenTARNIX");
    QCOMPARE(journal.size(), 1);
    // The handle is taken as the journal prints it, from the text after the last " = "; the 3
    // skips that separator.
    const QString handle = journal[0].mid(journal[0].lastIndexOf(" = ") + 3);
    const QStringList setters {"SetTARNIXReadMode",   "SetTARNIXStreamMode",   "SetTARNIXBinMode",
                               "SetTARNIXResolution", "SetTARNIXDebayerOnOff", "SetTARNIXParam"};
    QStringList sent;
    for (const std::string &entry : tarnixsim::journal()) {
        const QString line = QString::fromStdString(entry);
        const QString name = journalName(line);
        // OpenTARNIX takes an id where the other calls of a connect take the handle, so it is left
        // out of the handle check.
        if (name == "OpenTARNIX")
            continue;
        QStringList args = journalArgs(line);
        QCOMPARE(args.value(0), handle);
        // Queries and InitTARNIX are checked for the right handle only. The setters are also
        // recorded, without the handle, because its value can't be known in advance.
        if (setters.contains(name))
            sent << name + "(" + args.mid(1).join(", ") + ")";
    }
    // The order matters as well as the values. Exposure goes out in microseconds, so the starting
    // 20 ms is sent as 20000, while the other parameters are sent as shown in their widgets.
    QCOMPARE(
        sent,
        QStringList({"SetTARNIXReadMode(0)", "SetTARNIXStreamMode(1)", "SetTARNIXBinMode(1, 1)",
                     "SetTARNIXResolution(0, 0, 640, 480)", "SetTARNIXDebayerOnOff(false)",
                     "SetTARNIXParam(10, 16)", "SetTARNIXParam(8, 20000)", "SetTARNIXParam(6, 20)",
                     "SetTARNIXParam(7, 20)", "SetTARNIXParam(12, 50)"}));
}

void ConnectTest::formatAndBinLists_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QList<int>>("unavailable");
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("bins");
    QTest::newRow("colour") << "color:640x480" << QList<int> {}
                            << QStringList {"RAW8", "RAW16", "RGB24"} << "RAW16"
                            << QStringList {"1x1", "2x2", "4x4"};
    QTest::newRow("mono") << "mono:640x480" << QList<int> {} << QStringList {"MONO8", "MONO16"}
                          << "MONO16" << QStringList {"1x1", "2x2", "3x3", "4x4"};
    // With all three binning controls turned off, 1x1 must still be offered, so the bin list is
    // never empty after a connect.
    QTest::newRow("no binning") << "mono:640x480"
                                << QList<int> {CONTROL_BIN_2X2, CONTROL_BIN_3X3, CONTROL_BIN_4X4}
                                << QStringList {"MONO8", "MONO16"} << "MONO16"
                                << QStringList {"1x1"};
}

void ConnectTest::formatAndBinLists()
{
    QFETCH(QString, camera);
    QFETCH(QList<int>, unavailable);
    QFETCH(QStringList, formats);
    QFETCH(QString, format);
    QFETCH(QStringList, bins);
    support::Window window;
    QVERIFY(tarnixsim::setCameras(camera.toStdString()));
    for (int control : unavailable)
        tarnixsim::setControlAvailable(0, control, false);
    // Leftovers of an earlier connect must go.
    widget<QComboBox>(*window, "comboBox_Format")->addItem("stale");
    widget<QComboBox>(*window, "comboBox_Bin")->addItem("stale");
    support::scanAndConnect(*window);

    // Checked first, since the lists say nothing about connect if it stopped on an earlier step.
    QCOMPARE(logLines(*window).last(), connectedLine(currentText(*window, "comboBox_CameraList")));
    QCOMPARE(items(*window, "comboBox_Format"), formats);
    QCOMPARE(currentText(*window, "comboBox_Format"), format);
    QCOMPARE(items(*window, "comboBox_Bin"), bins);
    QCOMPARE(currentText(*window, "comboBox_Bin"), QString("1x1"));
}

void ConnectTest::exposureWidgetsAndUnits()
{
    support::Window window;
    click(*window, "pBtn_ScanCamera");
    auto *unit = widget<QComboBox>(*window, "comboBox_Unit");
    auto *spinBox = widget<QSpinBox>(*window, "spinBox_Exposure");
    auto *slider = widget<QSlider>(*window, "hSlider_Exposure");
    // An extra unit, a different current unit and a value other than 20 are put in place, so each
    // check below fails if connect leaves that widget as it was.
    unit->addItem("min");
    unit->setCurrentText("s");
    spinBox->setValue(500);
    tarnixsim::clearJournal();
    click(*window, "pBtn_Connect");

    QCOMPARE(items(unit), QStringList({"us", "ms", "s"}));
    QCOMPARE(unit->currentText(), QString("ms"));
    QCOMPARE(spinBox->value(), 20);
    QCOMPARE(slider->value(), 20);
    QCOMPARE(spinBox->minimum(), 1);
    QCOMPARE(spinBox->maximum(), 1000);
    QCOMPARE(slider->minimum(), 1);
    QCOMPARE(slider->maximum(), 1000);
    // The commas on both sides match 8 only as the middle argument, the control id. A single match
    // means that filling the exposure widgets did not send the value a second time.
    const QStringList exposure = calls("SetTARNIXParam").filter(", 8, ");
    QCOMPARE(exposure.size(), 1);
    QVERIFY2(exposure[0].contains(", 8, 20000) = 0"), qPrintable(exposure[0]));
}

// min and max are what the camera reports, low and high the whole-number range the widgets take
// from it, value what they show, and sent the text of the value in the journal. Gain and offset
// always send the starting 20, even where the widgets show something else, whereas traffic sends
// its starting 50 after fitting it into the range.
void ConnectTest::ranges_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("sent");
    QTest::newRow("gain 0..400") << int(CONTROL_GAIN) << 0.0 << 400.0 << 0 << 400 << 20 << "20";
    // The widgets can't go above 10 and show that, but the camera is still sent 20.
    QTest::newRow("gain max below 20") << int(CONTROL_GAIN) << 0.0 << 10.0 << 0 << 10 << 10 << "20";
    QTest::newRow("gain 0.9..99.9") << int(CONTROL_GAIN) << 0.9 << 99.9 << 0 << 99 << 20 << "20";
    // Cutting toward zero turns -5.5 into -5, where rounding down would give -6, and 3.7 into 3.
    // The starting 20 is then held at 3 in the widgets.
    QTest::newRow("gain cut toward zero")
        << int(CONTROL_GAIN) << -5.5 << 3.7 << -5 << 3 << 3 << "20";
    // 1e12 is far above the largest 32-bit int, 2147483647, so it can't be converted. The reported
    // range is not used and the widgets stay at 0..99.
    QTest::newRow("gain max no int holds")
        << int(CONTROL_GAIN) << 0.0 << 1e12 << 0 << 99 << 20 << "20";
    QTest::newRow("offset max below 20")
        << int(CONTROL_OFFSET) << 0.0 << 15.0 << 0 << 15 << 15 << "20";
    QTest::newRow("offset min above 20")
        << int(CONTROL_OFFSET) << 30.0 << 60.0 << 30 << 60 << 30 << "20";
    // The starting 50 is above the maximum, so both the widgets and the camera get 40. The 60..100
    // row is the opposite case, where 50 is raised to the minimum.
    QTest::newRow("traffic 0..40")
        << int(CONTROL_USBTRAFFIC) << 0.0 << 40.0 << 0 << 40 << 40 << "40";
    QTest::newRow("traffic 0..255")
        << int(CONTROL_USBTRAFFIC) << 0.0 << 255.0 << 0 << 255 << 50 << "50";
    QTest::newRow("traffic 60..100")
        << int(CONTROL_USBTRAFFIC) << 60.0 << 100.0 << 60 << 100 << 60 << "60";
}

void ConnectTest::ranges()
{
    QFETCH(int, control);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(int, value);
    QFETCH(QString, sent);
    support::Window window;
    tarnixsim::setRange(0, control, min, max, 1);
    click(*window, "pBtn_ScanCamera");
    tarnixsim::clearJournal();
    click(*window, "pBtn_Connect");

    // The camera may refuse a value outside its range; the widgets hold theirs inside.
    const Pair pair = pairFor(*window, control);
    QCOMPARE(pair.slider->minimum(), low);
    QCOMPARE(pair.slider->maximum(), high);
    QCOMPARE(pair.spinBox->minimum(), low);
    QCOMPARE(pair.spinBox->maximum(), high);
    QCOMPARE(pair.slider->value(), value);
    QCOMPARE(pair.spinBox->value(), value);
    const QString needle = QString(", %1, ").arg(control);
    const QStringList set = calls("SetTARNIXParam").filter(needle);
    // Setting the range and value of two linked widgets could each trigger a send. Exactly one
    // call shows that only connect itself sent the value.
    QCOMPARE(set.size(), 1);
    QCOMPARE(journalArgs(set[0]).value(2), sent);
}

void ConnectTest::failedRangeQueryKeepsRange()
{
    support::Window window;
    tarnixsim::setRange(0, CONTROL_GAIN, 0, 300, 1);
    support::scanAndConnect(*window);
    const Pair gain = pairFor(*window, CONTROL_GAIN);
    QCOMPARE(gain.slider->maximum(), 300);
    // Moves gain away from 20, so the final value check shows that connect still sets the starting
    // value when it can't read the range.
    gain.slider->setValue(150);

    // The fault stays on and applies to gain only. A failed range query is not a failed step:
    // connect goes on and the widgets keep 0..300 from the first connect, not some default.
    tarnixsim::fail("GetTARNIXParamMinMaxStep", -1, -1, CONTROL_GAIN);
    click(*window, "pBtn_Connect");
    QCOMPARE(logLines(*window).last(), connectedLine(currentText(*window, "comboBox_CameraList")));
    QCOMPARE(gain.slider->minimum(), 0);
    QCOMPARE(gain.slider->maximum(), 300);
    QCOMPARE(gain.spinBox->minimum(), 0);
    QCOMPARE(gain.spinBox->maximum(), 300);
    QCOMPARE(gain.slider->value(), 20);
    QCOMPARE(gain.spinBox->value(), 20);
}

void ConnectTest::connectWithEmptyCameraList()
{
    support::Window window;
    tarnixsim::clearJournal();
    // No scan was clicked, so the camera list is empty and its current text is too. Connect still
    // makes the open call, and the failed open is what ends it.
    click(*window, "pBtn_Connect");
    const QStringList opens = calls("OpenTARNIX");
    QCOMPARE(opens.size(), 1);
    QCOMPARE(opens[0], QString("OpenTARNIX(\"\") = 0x0"));
    QCOMPARE(logFrom(*window, connectStart), QStringList({connectStart, openFailed}));
}

void ConnectTest::connectWithEmptyReadModeList()
{
    support::Window window;
    // The one failure is used up by the scan's camera choice, which leaves the mode list empty
    // while the camera itself opens normally.
    tarnixsim::fail("GetTARNIXNumberOfReadModes", -1, 1);
    click(*window, "pBtn_ScanCamera");
    QCOMPARE(widget<QComboBox>(*window, "comboBox_ReadModeList")->count(), 0);
    tarnixsim::clearJournal();
    click(*window, "pBtn_Connect");
    const QStringList modes = calls("SetTARNIXReadMode");
    QCOMPARE(modes.size(), 1);
    // An empty combo box has the current index -1. Passed as an unsigned 32-bit mode number, that
    // is printed as 4294967295, which is 2^32 - 1.
    QCOMPARE(journalArgs(modes[0]).value(1), QString("4294967295"));
}

void ConnectTest::connectTwice()
{
    support::Window window;
    support::scanAndConnect(*window);
    const QString id = currentText(*window, "comboBox_CameraList");
    const TarnixHandle first = camHandle;

    tarnixsim::clearJournal();
    click(*window, "pBtn_Connect");
    QCOMPARE(callKeys(), connectSequence);
    QVERIFY(camHandle != first);
    QCOMPARE(window->windowTitle(), windowTitleText + " | " + id + " | " + id);
    QCOMPARE(logLines(*window).last(), connectedLine(id));
    QVERIFY(liveBuffer && imageBuffer);
    // The length has to match the handle of the second connect, not the one that was replaced.
    QCOMPARE(bufferLength, GetTARNIXMemLength(camHandle));
}

void ConnectTest::connectDisconnectConnect()
{
    support::Window window;
    support::scanAndConnect(*window);
    const QString id = currentText(*window, "comboBox_CameraList");
    click(*window, "pBtn_Disconnect");
    // Disconnect must put back the plain title. Connect appends the id to whatever title is there,
    // so the check after reconnecting expects the id exactly once.
    QCOMPARE(window->windowTitle(), windowTitleText);
    click(*window, "pBtn_Connect");
    QCOMPARE(window->windowTitle(), windowTitleText + " | " + id);
    QCOMPARE(logLines(*window).last(), connectedLine(id));
}

// With every widget moved away from what connect puts in, so that each change would
// be reported if its signals were not blocked.
void ConnectTest::noSettingsSlotDuringConnect()
{
    support::Window window;
    support::scanAndConnect(*window);
    widget<QComboBox>(*window, "comboBox_Format")->setCurrentIndex(2);
    widget<QComboBox>(*window, "comboBox_Bin")->setCurrentIndex(1);
    widget<QComboBox>(*window, "comboBox_Unit")->setCurrentIndex(2);
    widget<QSpinBox>(*window, "spinBox_Exposure")->setValue(700);
    for (int control : {CONTROL_GAIN, CONTROL_OFFSET, CONTROL_USBTRAFFIC})
        pairFor(*window, control).slider->setValue(5);
    // Makes sure that the changes above did reach their slots, which log "Setup ..." lines.
    // Otherwise the silence checked below would prove nothing.
    QVERIFY(logLines(*window).last().startsWith("Setup "));

    tarnixsim::clearJournal();
    click(*window, "pBtn_Connect");
    const QStringList lines = logFrom(*window, connectStart);
    // Comparing the list with its own first and last line passes only if it has exactly two lines.
    // The check after it then settles what the second line says.
    QCOMPARE(lines, QStringList({connectStart, lines.last()}));
    QCOMPARE(lines.last(), connectedLine(currentText(*window, "comboBox_CameraList")));
    QCOMPARE(callKeys(), connectSequence);
}

void ConnectTest::changeWhileCapturing_data()
{
    QTest::addColumn<bool>("connect"); // else a new camera chosen in the list
    QTest::addColumn<bool>("hung");
    QTest::newRow("connect") << true << false;
    QTest::newRow("camera list") << false << false;
    QTest::newRow("connect, thread hung") << true << true;
    QTest::newRow("camera list, thread hung") << false << true;
}

// Starts a capture, then either connects again or picks another camera. Both replace the handle
// the live thread is using, so the thread must have ended first; if it doesn't end in time, the
// change has to be dropped altogether.
void ConnectTest::changeWhileCapturing()
{
    QFETCH(bool, connect);
    QFETCH(bool, hung);
    support::Window window;
    support::scanAndConnect(*window);
    const QString id = currentText(*window, "comboBox_CameraList");
    click(*window, "pBtn_Capture");
    QVERIFY(support::waitForFrames(2));
    LiveModeThread *thread = support::liveThread(*window);
    if (hung) {
        tarnixsim::setLiveFrameHang(true);
        // Waits until the thread is really inside the hanging call. Without this, the change could
        // stop the thread between two frames and the hung case would not be tested.
        QTRY_COMPARE(tarnixsim::hungCallers(), 1);
    }
    const TarnixHandle before = camHandle;
    // Marks the end of the log, so that only lines written by the change itself are compared.
    const int logged = logLines(*window).size();

    tarnixsim::clearJournal();
    if (connect)
        click(*window, "pBtn_Connect");
    else
        widget<QComboBox>(*window, "comboBox_CameraList")->setCurrentIndex(1);
    const QStringList lines = logLines(*window).mid(logged);

    if (hung) {
        // The thread would not stop: nothing changes.
        QCOMPARE(lines.last(), support::notStopped);
        QVERIFY(calls("OpenTARNIX").isEmpty());
        QCOMPARE(camHandle, before);
        QVERIFY(liveBuffer && imageBuffer);
        QCOMPARE(window->windowTitle(), windowTitleText + " | " + id);
        // Lets the blocked call return. The stop has already been requested, so the thread then
        // ends by itself, and the test waits for that before the window is destroyed.
        tarnixsim::setLiveFrameHang(false);
        QTRY_VERIFY(!thread->isRunning());
        return;
    }

    // Checked at once and not polled, because the slot itself must have waited for the thread
    // before it returned.
    QVERIFY(!thread->isRunning());
    const QStringList keys = callKeys();
    const int stop = keys.indexOf("StopTARNIXLive");
    const int open = keys.indexOf("OpenTARNIX");
    // Since stop is at least 0, the second condition also rules out a missing open, whose index
    // would be -1.
    QVERIFY(stop >= 0 && open > stop);
    // No frame was fetched once the handle began to change.
    QCOMPARE(keys.mid(open).count("GetTARNIXLiveFrame"), 0);
    QVERIFY(camHandle && camHandle != before);
    if (connect) {
        // The connect line comes first because the slot logs its start before it stops the
        // capture. Choosing a camera logs nothing of its own, so there the stop line stands alone.
        QCOMPARE(lines, QStringList({connectStart, captureStop, connectedLine(id)}));
    } else {
        QCOMPARE(lines, QStringList({captureStop}));
        // The new camera is not connected yet.
        QVERIFY(!liveBuffer && !imageBuffer);
        // The new camera is open but has no buffers, so Capture must refuse and ask for a connect.
        click(*window, "pBtn_Capture");
        QCOMPARE(logLines(*window).last(), support::needsConnect);
    }
}

// Widgets need a QApplication, which this macro creates before it runs the tests. The .moc include
// after it is required because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(ConnectTest)
#include "tst_connect.moc"
