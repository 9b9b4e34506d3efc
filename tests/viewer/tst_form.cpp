// The window spine: the form's widget tree, the slot table and how the slots are
// reached, start-up and destruction.
#include "support.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMetaMethod>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QTranslator>

using support::logLines;

namespace {

// Compared as a whole string by formObject, so the commented-out first line, the newline after it
// and the spacing inside the gradient all count. The quoted pieces join into two lines of text.
const QString s1 = QStringLiteral(
    "/*background-color: rgb(255, 255, 255);*/\n"
    "background-color: qlineargradient(spread:repeat, x1:0, y1:0, x2:1, y2:0, stop:0 rgba(255, "
    "0, 0, 255), stop:0.166 rgba(255, 255, 0, 255), stop:0.333 rgba(0, 255, 0, 255), stop:0.5 "
    "rgba(0, 255, 255, 255), stop:0.666 rgba(0, 0, 255, 255), stop:0.833 rgba(255, 0, 255, "
    "255), stop:1 rgba(255, 0, 0, 255));");
const QString s2 = QStringLiteral("background-color: rgb(255, 255, 255);");

// Font set on the object itself: A = 9 pt in the default family, B = 9 pt "宋体",
// None = inherited from the parent.
enum Font { None, A, B };

// One expected row of the form. formObject() checks every field of it, creationOrder() uses only
// name and parent, and textsTranslatedInFormContext() reads the text or title out of the
// properties.
struct FormObject
{
    const char *name;
    const char *className;
    const char *parent;
    QRect geometry; // null for the action and the central widget
    Font font;
    // Keys are Qt property names, handed to QObject::property as they stand. Only the listed
    // properties are compared, so one that is left out of a row goes unchecked.
    QVariantMap properties;
};

// QSpinBox and QSlider share these three property names, so one helper describes both.
QVariantMap range(int minimum, int maximum, int value)
{
    return {{"minimum", minimum}, {"maximum", maximum}, {"value", value}};
}

QVariantMap slider(int minimum, int maximum, int value)
{
    QVariantMap properties = range(minimum, maximum, value);
    // fromValue keeps the enum type in the variant, so it is compared with the property as the
    // same type and not as a bare number.
    properties.insert("orientation", QVariant::fromValue(Qt::Horizontal));
    return properties;
}

// For the combo boxes that must still be empty when the window has just been built.
const QVariantMap noItems {{"count", 0}};

// Every object of the form, in creation order.
const QVector<FormObject> &formObjects()
{
    // Built on the first call and kept, so references into it stay valid. The order of rows with
    // the same parent is itself tested: moving one within its container breaks creationOrder(),
    // while rows of different containers may be interleaved freely.
    static const QVector<FormObject> objects {
        {"actionEn", "QAction", "MoravelClass", {}, None, {{"text", "en"}}},
        {"centralWidget", "QWidget", "MoravelClass", {}, None, {}},
        {"label_Image",
         "QLabel",
         "centralWidget",
         {300, 10, 511, 321},
         None,
         {{"text", ""},
          {"styleSheet", s1},
          {"sizePolicy", QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding)}}},
        {"textBrowser_Info",
         "QTextBrowser",
         "centralWidget",
         {300, 340, 421, 171},
         A,
         {{"frameShape", QVariant::fromValue(QFrame::NoFrame)}}},
        {"groupBox",
         "QGroupBox",
         "centralWidget",
         {10, 10, 281, 111},
         B,
         {{"title", "Connect"}, {"minimumSize", QSize(221, 111)}}},
        {"pBtn_Connect", "QPushButton", "groupBox", {10, 80, 121, 23}, B, {{"text", "Connect"}}},
        {"pBtn_Disconnect",
         "QPushButton",
         "groupBox",
         {150, 80, 121, 23},
         B,
         {{"text", "Disconnect"}}},
        {"pBtn_ScanCamera",
         "QPushButton",
         "groupBox",
         {10, 20, 121, 23},
         None,
         {{"text", "Scan Camera"}}},
        {"comboBox_CameraList", "QComboBox", "groupBox", {10, 50, 121, 22}, None, noItems},
        {"comboBox_ReadModeList", "QComboBox", "groupBox", {150, 50, 121, 22}, None, noItems},
        {"groupBox_2", "QGroupBox", "centralWidget", {10, 130, 281, 51}, A, {{"title", "Capture"}}},
        {"pBtn_Capture", "QPushButton", "groupBox_2", {10, 20, 121, 23}, B, {{"text", "Capture"}}},
        {"pBtn_Stop", "QPushButton", "groupBox_2", {150, 20, 121, 23}, None, {{"text", "Stop"}}},
        {"groupBox_3",
         "QGroupBox",
         "centralWidget",
         {10, 190, 281, 321},
         A,
         {{"title", "Parameters"}}},
        {"comboBox_Format", "QComboBox", "groupBox_3", {80, 20, 191, 22}, None, noItems},
        {"comboBox_Bin", "QComboBox", "groupBox_3", {80, 50, 191, 22}, None, noItems},
        {"label_Format", "QLabel", "groupBox_3", {10, 20, 61, 16}, None, {{"text", "Format"}}},
        {"label_Bin", "QLabel", "groupBox_3", {10, 50, 61, 16}, None, {{"text", "Bin"}}},
        {"label_Exposure", "QLabel", "groupBox_3", {10, 110, 61, 16}, None, {{"text", "Exposure"}}},
        {"hSlider_Exposure",
         "QSlider",
         "groupBox_3",
         {80, 110, 191, 16},
         None,
         slider(1, 1000, 20)},
        {"spinBox_Exposure", "QSpinBox", "groupBox_3", {80, 80, 91, 22}, None, range(1, 1000, 20)},
        {"label_Gain", "QLabel", "groupBox_3", {10, 140, 61, 16}, None, {{"text", "Gain"}}},
        {"hSlider_Gain", "QSlider", "groupBox_3", {80, 140, 141, 16}, None, slider(0, 99, 0)},
        {"spinBox_Gain", "QSpinBox", "groupBox_3", {230, 140, 42, 22}, None, range(0, 99, 0)},
        {"hSlider_Offset", "QSlider", "groupBox_3", {80, 170, 141, 16}, None, slider(0, 99, 0)},
        {"spinBox_Offset", "QSpinBox", "groupBox_3", {230, 170, 42, 22}, None, range(0, 99, 0)},
        {"label_Offset", "QLabel", "groupBox_3", {10, 170, 61, 16}, None, {{"text", "Offset"}}},
        {"hSlider_Traffic", "QSlider", "groupBox_3", {80, 200, 141, 16}, None, slider(0, 99, 0)},
        {"spinBox_Traffic", "QSpinBox", "groupBox_3", {230, 200, 42, 22}, None, range(0, 99, 0)},
        {"label_Traffic", "QLabel", "groupBox_3", {10, 200, 61, 16}, None, {{"text", "Traffic"}}},
        {"comboBox_Unit",
         "QComboBox",
         "groupBox_3",
         {190, 80, 81, 22},
         None,
         {{"count", 3}, {"currentText", "us"}}},
        {"label_FPS",
         "QLabel",
         "centralWidget",
         {730, 340, 81, 20},
         None,
         {{"text", ""}, {"styleSheet", s2}}},
        {"label_Frame",
         "QLabel",
         "centralWidget",
         {730, 370, 81, 20},
         None,
         {{"text", ""}, {"styleSheet", s2}}},
    };
    return objects;
}

// The slot table, in declaration order.
const QByteArrayList slotSignatures {"on_pBtn_ScanCamera_clicked()",
                                     "on_comboBox_CameraList_currentTextChanged(QString)",
                                     "on_pBtn_Connect_clicked()",
                                     "on_pBtn_Disconnect_clicked()",
                                     "processImageData()",
                                     "showFPS()",
                                     "showFrame()",
                                     "on_pBtn_Capture_clicked()",
                                     "on_pBtn_Stop_clicked()",
                                     "on_comboBox_Format_currentTextChanged(QString)",
                                     "on_comboBox_Bin_currentTextChanged(QString)",
                                     "on_spinBox_Exposure_valueChanged(int)",
                                     "on_comboBox_Unit_currentTextChanged(QString)",
                                     "on_hSlider_Exposure_valueChanged(int)",
                                     "on_hSlider_Gain_valueChanged(int)",
                                     "on_spinBox_Gain_valueChanged(int)",
                                     "on_hSlider_Offset_valueChanged(int)",
                                     "on_spinBox_Offset_valueChanged(int)",
                                     "on_hSlider_Traffic_valueChanged(int)",
                                     "on_spinBox_Traffic_valueChanged(int)"};

// QObject::receivers is protected; a member pointer taken through a derived class
// reaches it on any object.
struct ReceiverCount : QObject
{
    // The signature is given without the SIGNAL() macro, in normalised form. A signal that the
    // sender does not have also counts as 0, so spell it exactly.
    static int of(const QObject *sender, const QByteArray &signature)
    {
        // SIGNAL() puts a code digit in front of the signature, and receivers() expects that form:
        // "triggered(bool)" becomes "2triggered(bool)".
        const QByteArray signal = QByteArray::number(QSIGNAL_CODE) + signature;
        // The member belongs to QObject, so the pointer's type is that of a QObject member even
        // when named through ReceiverCount. That is why it can be applied to any sender without a
        // cast.
        return (sender->*(&ReceiverCount::receivers))(signal.constData());
    }
};

// Prefixes every text it is asked for in the form's context.
class MarkingTranslator : public QTranslator
{
public:
    // A QTranslator with no file loaded calls itself empty. This one makes up its answers, so it
    // has to say that it has some.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string means "no translation here", and Qt then falls back to the source text. A
        // text looked up in another context therefore stays unmarked and fails the comparison.
        if (qstrcmp(context, "MoravelClass") != 0)
            return QString();
        return "T:" + QString::fromUtf8(sourceText);
    }
};

} // namespace

// Qt Test runs initTestCase first and then the other slots in order, calling each one once per row
// of its _data slot. The tests build their own windows, but globals such as retVal and camHandle
// outlive a window, so a test that depends on them sets up the simulated library itself.
class FormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formObject_data();
    void formObject();
    void creationOrder();
    void windowProperties();
    void unitItems();
    void textsTranslatedInFormContext();
    void slotTable();
    void slotConnections();
    void startupLog_data();
    void startupLog();
    void destructorReleasesResource_data();
    void destructorReleasesResource();
};

// A window whose initialisation succeeds leaves 0 in retVal, as startupLog() checks, so the
// starting value can be seen only here.
void FormTest::initTestCase()
{
    // Must come before any window exists: nothing has called the SDK yet.
    QCOMPARE(retVal, -1);
}

void FormTest::formObject_data()
{
    // The column carries an index into formObjects(), which spares registering FormObject as a
    // metatype. The row's name is the object's name, so a failure says which object it was.
    QTest::addColumn<int>("row");
    for (int row = 0; row < formObjects().size(); ++row)
        QTest::newRow(formObjects()[row].name) << row;
}

// Checks what holds for any object first (class, parent, properties), then what only widgets have.
// Each row gets a new window, so the values are those right after construction.
void FormTest::formObject()
{
    QFETCH(int, row);
    const FormObject &expected = formObjects()[row];
    support::Window window;

    QObject *object = window->findChild<QObject *>(expected.name);
    QVERIFY(object);
    // This is the exact class, not a base of it: a subclass with its own Q_OBJECT would fail here.
    QCOMPARE(object->metaObject()->className(), expected.className);
    QVERIFY(object->parent());
    QCOMPARE(object->parent()->objectName(), QString(expected.parent));

    for (auto it = expected.properties.cbegin(); it != expected.properties.cend(); ++it) {
        const QVariant actual = object->property(it.key().toLatin1().constData());
        // property() returns an invalid variant for an unknown name, so a missing property is
        // reported by its key and not as a wrong value.
        QVERIFY2(actual.isValid(), qPrintable(it.key()));
        QVERIFY2(actual == it.value(),
                 qPrintable(it.key() + ": " + actual.toString() + " != " + it.value().toString()));
    }

    // The action is no widget and has neither geometry nor font to check, so its row ends here.
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return;
    if (!expected.geometry.isNull())
        QCOMPARE(widget->geometry(), expected.geometry);
    // Qt sets this attribute when a font is set on the widget itself, not when one is inherited.
    // comboBox_Format, for example, sits in groupBox_3, which has font A, yet its own attribute
    // must be clear.
    QCOMPARE(widget->testAttribute(Qt::WA_SetFont), expected.font != None);
    if (expected.font != None) {
        QCOMPARE(widget->font().pointSize(), 9);
        // family() gives the name that was asked for, not the font found for it, so this holds on
        // machines without that font too.
        QCOMPARE(widget->font().family(),
                 expected.font == B ? QString::fromUtf8("宋体") : QApplication::font().family());
    }
}

// Each container holds exactly its widgets of the table, in creation order (which is
// also the focus order, since no tab order is set).
void FormTest::creationOrder()
{
    support::Window window;
    for (const char *container : {"centralWidget", "groupBox", "groupBox_2", "groupBox_3"}) {
        QStringList expected;
        for (const FormObject &object : formObjects()) {
            // Compares the characters, since equal literals need not share an address.
            if (qstrcmp(object.parent, container) == 0)
                expected << object.name;
        }
        QStringList actual;
        // children() lists objects in the order they were added, but raise() and lower() move a
        // widget within it. For groupBox the result must be pBtn_Connect, pBtn_Disconnect,
        // pBtn_ScanCamera, comboBox_CameraList, comboBox_ReadModeList.
        for (QObject *child : support::widget<QWidget>(*window, container)->children()) {
            // Leaves out children that are not widgets, such as layouts, which have no row in the
            // table.
            if (child->isWidgetType())
                actual << child->objectName();
        }
        QCOMPARE(actual, expected);
    }
}

void FormTest::windowProperties()
{
    support::Window window;
    QCOMPARE(window->objectName(), QString("MoravelClass"));
    QVERIFY(window->isEnabled());
    QCOMPARE(window->size(), QSize(822, 523));
    QCOMPARE(window->sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    QCOMPARE(window->styleSheet(), QString(""));
    QCOMPARE(window->windowTitle(), QString("TARNIX Qt Demo"));
    QCOMPARE(window->centralWidget(), support::widget<QWidget>(*window, "centralWidget"));
    // Searched for, not asked of the window: QMainWindow's menuBar() and statusBar() create the
    // bar if there is none, and the check would then cause what it looks for.
    QVERIFY(window->findChildren<QMenuBar *>().isEmpty());
    QVERIFY(window->findChildren<QToolBar *>().isEmpty());
    QVERIFY(window->findChildren<QStatusBar *>().isEmpty());
    QVERIFY(window->findChildren<QDockWidget *>().isEmpty());
    // The action exists but is reachable from nowhere.
    QAction *action = window->findChild<QAction *>("actionEn");
    QVERIFY(action);
    // No widget lists it (asked of the widgets: QAction's own list is deprecated in Qt 6).
    QVERIFY(!window->actions().contains(action));
    for (const QWidget *child : window->findChildren<QWidget *>())
        QVERIFY2(!child->actions().contains(action), qPrintable(child->objectName()));
    QCOMPARE(ReceiverCount::of(action, "triggered(bool)"), 0);
}

// Pins both the texts and their positions. The items carry no data, so a unit can be told only by
// its text or its index.
void FormTest::unitItems()
{
    support::Window window;
    auto *unit = support::widget<QComboBox>(*window, "comboBox_Unit");
    QCOMPARE(unit->count(), 3);
    const QStringList texts {"us", "ms", "s"};
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(unit->itemText(i), texts[i]);
        QVERIFY(!unit->itemData(i).isValid());
    }
    QCOMPARE(unit->currentIndex(), 0);
}

// Every text goes through translate in the form's context, none is set around it.
void FormTest::textsTranslatedInFormContext()
{
    MarkingTranslator translator;
    // Must come before the window is built, because the texts are looked up during construction.
    QCoreApplication::installTranslator(&translator);
    support::Window window;
    // The widgets hold finished strings by now, so the translator can go before they are read,
    // which keeps it out of everything that follows.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(window->windowTitle(), QString("T:TARNIX Qt Demo"));
    auto *unit = support::widget<QComboBox>(*window, "comboBox_Unit");
    QCOMPARE(unit->itemText(0) + unit->itemText(1) + unit->itemText(2), QString("T:usT:msT:s"));
    for (const FormObject &object : formObjects()) {
        // A row has a text, a title or neither. Those with neither, such as sliders and empty
        // combo boxes, give an empty string and are skipped, as are labels whose text is empty.
        const QString text
            = object.properties.value("text", object.properties.value("title")).toString();
        if (text.isEmpty())
            continue;
        QObject *found = window->findChild<QObject *>(object.name);
        // A group box has no text property, so its title is read instead: groupBox must show
        // "T:Connect".
        const QVariant actual = found->property("text").isValid() ? found->property("text")
                                                                  : found->property("title");
        QCOMPARE(actual.toString(), "T:" + text);
    }
    // The empty label texts are set directly, not translated.
    QCOMPARE(support::widget<QLabel>(*window, "label_Image")->text(), QString());
}

void FormTest::slotTable()
{
    const QMetaObject &meta = Moravel::staticMetaObject;
    QCOMPARE(meta.className(), "Moravel");
    QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
    // methodCount() includes inherited methods and methodOffset() is the index of the first one of
    // the class's own. The difference must be the 20 slots listed, which leaves no room for a
    // signal or another invokable method in Moravel.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), slotSignatures.size());
    for (int i = 0; i < slotSignatures.size(); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), slotSignatures[i]);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    // A count equal to its offset means that the class adds nothing to what it inherits.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
    QCOMPARE(meta.constructorCount(), 0);
}

// Each on_<object>_<signal> slot is connected once, by name, to its widget; the three
// display slots are connected once, explicitly, to the capture thread and reachable.
void FormTest::slotConnections()
{
    support::Window window;
    LiveModeThread *thread = support::liveThread(*window);
    QVERIFY(thread);
    QCOMPARE(thread->parent(), &*window);

    for (const QByteArray &signature : slotSignatures) {
        if (!signature.startsWith("on_")) {
            // gotImageData() is the one thread signal named differently from its slot; showFPS()
            // and showFrame() have the same name on both sides.
            const QByteArray signal
                = signature == "processImageData()" ? "gotImageData()" : signature;
            QVERIFY2(ReceiverCount::of(thread, signal) == 1, signature.constData());
            continue;
        }
        // Takes the signature apart. For "on_comboBox_Bin_currentTextChanged(QString)" the object
        // is "comboBox_Bin" and the signal "currentTextChanged(QString)". The split is at the last
        // underscore, because object names contain underscores themselves.
        const QByteArray name = signature.left(signature.indexOf('('));
        const int split = name.lastIndexOf('_');
        const QByteArray object = name.mid(3, split - 3);
        const QByteArray signal = name.mid(split + 1) + signature.mid(name.size());
        QWidget *sender = support::widget<QWidget>(*window, object.constData());
        // Exactly one: a connection made by hand on top of the one made by name would count 2 and
        // run the slot twice per signal.
        QVERIFY2(ReceiverCount::of(sender, signal) == 1, signature.constData());
    }

    // Emitted from the test's own thread, and the label is read without running the event loop, so
    // the slot must have run within the emit. A connection forced to be queued would fail here.
    emit thread->showFrame();
    QCOMPARE(support::widget<QLabel>(*window, "label_Frame")->text(),
             "Frame : " + QString::number(frameCount.load()));
}

void FormTest::startupLog_data()
{
    QTest::addColumn<bool>("initFails");
    QTest::addColumn<QStringList>("lines");
    // A failed initialisation adds a line but does not cut start-up short: the "Finish" line is
    // expected in both cases.
    QTest::newRow("initialisation succeeds")
        << false
        << QStringList {"Start to Initialize Resource ...", "Finish Initialize Resource ..."};
    QTest::newRow("initialisation fails")
        << true
        << QStringList {"Start to Initialize Resource ...", "InitTARNIXResource failed ...",
                        "Finish Initialize Resource ..."};
}

void FormTest::startupLog()
{
    QFETCH(bool, initFails);
    QFETCH(QStringList, lines);
    tarnixsim::reset();
    if (initFails)
        tarnixsim::fail("InitTARNIXResource", -1, 1);
    // The constructor makes the InitTARNIXResource call, so the fault has to be in place before
    // this line. It is set for one call only, which lets the later scan succeed.
    Moravel window(nullptr);
    QCOMPARE(logLines(window), lines);
    QCOMPARE(retVal, initFails ? -1 : 0);
    QVERIFY(!camHandle);
    QVERIFY(!liveBuffer);

    // Usable either way: the window shows and the first scan initialises again.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Drops the constructor's calls, so that the count below covers the click alone.
    tarnixsim::clearJournal();
    support::click(window, "pBtn_ScanCamera");
    QCOMPARE(support::calls("InitTARNIXResource").size(), 1);
    // Skips the two or three start-up lines and compares only what the scan added.
    QCOMPARE(logLines(window).mid(lines.size()),
             QStringList({"Start to Initialize Resource ...", "Found 2 Camera ..."}));
    window.close();
}

void FormTest::destructorReleasesResource_data()
{
    QTest::addColumn<bool>("cameraOpen");
    QTest::addColumn<int>("releases");
    // The single release is the destructor's. With a camera open, closing the window releases once
    // as well, which makes 2.
    QTest::newRow("no camera, no close") << false << 1;
    QTest::newRow("camera open, closed first") << true << 2;
}

void FormTest::destructorReleasesResource()
{
    QFETCH(bool, cameraOpen);
    QFETCH(int, releases);
    support::Window window;
    // Forgets the calls made while the window was built, so only those from here on are counted.
    tarnixsim::clearJournal();
    if (cameraOpen) {
        support::click(*window, "pBtn_ScanCamera");
        QVERIFY(camHandle);
        // Closing must give up the camera before the fault below is set. Otherwise the fault, good
        // for one call, would hit the release made by the close and not the destructor's.
        window->close();
        QVERIFY(!camHandle);
    }
    // The destructor's own release, whatever it returns, ends up in retVal.
    tarnixsim::fail("ReleaseTARNIXResource", 5, 1);
    // Ends the window inside the test, so that the destructor's calls and its result can still be
    // checked.
    window.destroy();
    QCOMPARE(support::calls("ReleaseTARNIXResource").size(), releases);
    // 5 differs from both the 0 of a success and the initial -1, so it can only have come from the
    // failed release.
    QCOMPARE(retVal, 5);
}

// Supplies main() with the application object that must exist before any widget. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
