// Live capture on the simulated cameras: Capture and Stop, the stop handshake, frames the
// display must not see, Disconnect and closing the window from every state.
#include "support.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <time.h>

#include <algorithm>

using support::calls;
using support::click;
using support::logLines;

namespace {

// A window on small cameras, whose frames the sanitizer builds still move at the
// simulated camera's pace.
class Window : public support::Window
{
public:
    Window() { tarnixsim::setCameras("color:320x240,mono:320x240"); }
};

QString labelText(QWidget &window, const char *name)
{
    return support::widget<QLabel>(window, name)->text();
}

// Capture from a zero count, so that waiting for frames sees frames of this run only.
void capture(QWidget &window)
{
    frameCount = 0;
    click(window, "pBtn_Capture");
}

struct Published
{
    uint32_t width;
    uint32_t bpp;
    uint32_t sequence; // the simulated camera's stamp in the frame's first bytes
};

Published published()
{
    lockImage();
    const Published frame {imageWidth, imageBpp,
                           imageWidth && imageBuffer ? tarnixsim::frameSequence(imageBuffer) : 0};
    unlockImage();
    return frame;
}

// Index of the last journal line of `function`, -1 when there is none.
int lastCall(const std::vector<std::string> &journal, const std::string &function)
{
    for (int i = int(journal.size()) - 1; i >= 0; --i)
        if (journal[size_t(i)].compare(0, function.size() + 1, function + "(") == 0)
            return i;
    return -1;
}

int firstCall(const std::vector<std::string> &journal, const std::string &function)
{
    for (size_t i = 0; i < journal.size(); ++i)
        if (journal[i].compare(0, function.size() + 1, function + "(") == 0)
            return int(i);
    return -1;
}

// Counts the queued display calls the window receives (each arrives as a MetaCall event)
// against the signals the capture thread emits, as seen by an object of the GUI thread
// connected once to each. While no emission is under way the two are equal exactly
// when each signal is connected to its slot once.
class Deliveries : public QObject
{
public:
    Deliveries(QObject *window, LiveModeThread *thread)
        : window(window)
    {
        window->installEventFilter(this);
        for (auto signal :
             {&LiveModeThread::gotImageData, &LiveModeThread::showFPS, &LiveModeThread::showFrame})
            connect(
                thread, signal, this, [this] { ++emitted; }, Qt::QueuedConnection);
    }

    // Holds the capture thread inside the SDK's frame call, so that all it emitted so far
    // can be delivered; then lets it go on.
    bool balanced()
    {
        tarnixsim::setLiveFrameHang(true);
        const bool held = QTest::qWaitFor([] { return tarnixsim::hungCallers() == 1; }, 5000);
        QCoreApplication::sendPostedEvents();
        tarnixsim::setLiveFrameHang(false);
        if (!held || emitted == 0)
            qWarning("capture thread not held (%d) or no signal (%d)", held, emitted);
        else if (delivered != emitted)
            qWarning("%d signals, %d display calls", emitted, delivered);
        return held && emitted > 0 && delivered == emitted;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::MetaCall)
            ++delivered;
        return false;
    }

private:
    QObject *window;
    int emitted = 0;
    int delivered = 0;
};

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void buttonsDoNothing_data();
    void buttonsDoNothing();
    void beginStatus_data();
    void beginStatus();
    void captureStopCapture();
    void captureWhileStreaming();
    void stopWhenEndFails();
    void frameWhileDisplayHoldsLock();
    void captureNeedsConnect_data();
    void captureNeedsConnect();

    void handlerFailures_data();
    void handlerFailures();
    void disconnectAfterDiscovery();
    void disconnectWhileStreaming();
    void closeWhileStreaming();
    void closeWithoutCamera();

    void hungFrameCall();
    void framesLongerThanBuffer_data();
    void framesLongerThanBuffer();
    void unknownFormatPair();
    void lateAnnouncement_data();
    void lateAnnouncement();
    void rateFallsWhenFramesStop_data();
    void rateFallsWhenFramesStop();
};

void TestCapture::buttonsDoNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("button");

    QTest::newRow("no camera: Capture") << "none"
                                        << "pBtn_Capture";
    QTest::newRow("no camera: Stop") << "none"
                                     << "pBtn_Stop";
    QTest::newRow("disconnected: Capture") << "disconnected"
                                           << "pBtn_Capture";
    QTest::newRow("connected, not streaming: Stop") << "connected"
                                                    << "pBtn_Stop";
}

void TestCapture::buttonsDoNothing()
{
    QFETCH(QString, state);
    QFETCH(QString, button);

    Window window;
    if (state != "none")
        support::scanAndConnect(*window);
    if (state == "disconnected")
        click(*window, "pBtn_Disconnect");
    const QStringList lines = logLines(*window);
    tarnixsim::clearJournal();

    click(*window, button.toLatin1().constData());
    QCOMPARE(logLines(*window), lines);
    QVERIFY(tarnixsim::journal().empty());
    QVERIFY(!support::liveThread(*window)->isRunning());
}

void TestCapture::beginStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    QTest::newRow("-1 fails") << -1 << "BeginTARNIXLive() failed ...";
    QTest::newRow("any other status succeeds") << 1 << support::captureStart;
}

void TestCapture::beginStatus()
{
    QFETCH(int, status);
    QFETCH(QString, line);
    const bool fails = status == -1;

    Window window;
    support::scanAndConnect(*window);
    const QStringList lines = logLines(*window);
    const QString frameText = labelText(*window, "label_Frame");
    // A failed begin leaves these as they were.
    stopLive = fails;
    fpsWindow = FpsWindow {7, 700};
    tarnixsim::fail("BeginTARNIXLive", status, 1);

    capture(*window);
    QCOMPARE(logLines(*window), lines + QStringList {line});
    QCOMPARE(retVal, status);
    QCOMPARE(support::liveThread(*window)->isRunning(), !fails);
    QCOMPARE(stopLive.load(), fails);
    QCOMPARE(fpsWindow.load().frames, fails ? 7u : 0u);
    if (fails) {
        QTest::qWait(100);
        QVERIFY(calls("GetTARNIXLiveFrame").isEmpty());
        QCOMPARE(labelText(*window, "label_Frame"), frameText);
        stopLive = false;
    }
}

void TestCapture::captureStopCapture()
{
    Window window;
    support::scanAndConnect(*window);
    LiveModeThread *thread = support::liveThread(*window);

    capture(*window);
    QVERIFY(support::waitForFrames(20));
    click(*window, "pBtn_Stop");
    // Stop returns with the thread finished, so a Capture right after starts it again.
    QVERIFY(thread->isFinished());
    QCOMPARE(logLines(*window).mid(logLines(*window).size() - 2),
             (QStringList {support::captureStart, support::captureStop}));
    const std::vector<std::string> journal = tarnixsim::journal();
    QVERIFY(lastCall(journal, "GetTARNIXLiveFrame") < lastCall(journal, "StopTARNIXLive"));

    QCoreApplication::sendPostedEvents();
    const QString lastOfFirstRun = labelText(*window, "label_Frame");
    QVERIFY2(lastOfFirstRun.startsWith("Frame : ") && lastOfFirstRun.mid(8).toUInt() >= 20,
             qPrintable(lastOfFirstRun));

    Deliveries deliveries(&*window, thread);
    click(*window, "pBtn_Capture");
    QVERIFY(thread->isRunning());
    QVERIFY(
        QTest::qWaitFor([&] { return labelText(*window, "label_Frame") != lastOfFirstRun; }, 5000));
    const QString firstOfSecondRun = labelText(*window, "label_Frame");
    QVERIFY2(firstOfSecondRun.startsWith("Frame : ") && firstOfSecondRun.mid(8).toUInt() >= 1
                 && firstOfSecondRun.mid(8).toUInt() < 20,
             qPrintable(firstOfSecondRun));
    QVERIFY(support::waitForFrames(5));
    QVERIFY(deliveries.balanced());
}

void TestCapture::captureWhileStreaming()
{
    Window window;
    support::scanAndConnect(*window);
    LiveModeThread *thread = support::liveThread(*window);
    Deliveries deliveries(&*window, thread);

    capture(*window);
    QVERIFY(support::waitForFrames(10));
    const uint32_t counted = frameCount;
    click(*window, "pBtn_Capture");
    QCOMPARE(logLines(*window).mid(logLines(*window).size() - 2),
             (QStringList {support::captureStart, support::captureStart}));
    QCOMPARE(calls("BeginTARNIXLive").size(), 2);
    QCOMPARE(window->findChildren<LiveModeThread *>().size(), 1);
    QVERIFY(thread->isRunning());
    // The run carries on: its count is not started again.
    QVERIFY(support::waitForFrames(counted + 5));
    QVERIFY(deliveries.balanced());
}

void TestCapture::stopWhenEndFails()
{
    Window window;
    support::scanAndConnect(*window);
    LiveModeThread *thread = support::liveThread(*window);
    capture(*window);
    QVERIFY(support::waitForFrames(2));

    tarnixsim::fail("StopTARNIXLive", -1, 1);
    click(*window, "pBtn_Stop");
    QCOMPARE(logLines(*window).last(), QString("StopTARNIXLive() failed ..."));
    QVERIFY(thread->isFinished());

    const QStringList lines = logLines(*window);
    click(*window, "pBtn_Stop");
    QCOMPARE(logLines(*window), lines);
    QCOMPARE(calls("StopTARNIXLive").size(), 1);

    capture(*window);
    QCOMPARE(logLines(*window), lines + QStringList {support::captureStart});
    QCOMPARE(calls("BeginTARNIXLive").size(), 2);
    QVERIFY(support::waitForFrames(2));
}

void TestCapture::frameWhileDisplayHoldsLock()
{
    Window window;
    support::scanAndConnect(*window);
    capture(*window);
    QVERIFY(QTest::qWaitFor([] { return published().width != 0; }, 5000));

    lockImage();
    const uint32_t sequence = tarnixsim::frameSequence(imageBuffer);
    const uint32_t counted = frameCount;
    // No events meanwhile: the display slot would wait for the lock held here.
    QThread::msleep(300);
    const uint32_t countedLater = frameCount;
    const uint32_t sequenceLater = tarnixsim::frameSequence(imageBuffer);
    unlockImage();

    QVERIFY2(countedLater >= counted + 5,
             qPrintable(QString("%1 -> %2").arg(counted).arg(countedLater)));
    QCOMPARE(sequenceLater, sequence);
    // Publishing resumes once the lock is free.
    QVERIFY(QTest::qWaitFor([&] { return published().sequence != sequence; }, 5000));
}

void TestCapture::captureNeedsConnect_data()
{
    QTest::addColumn<QString>("before");

    QTest::newRow("camera opened by discovery alone") << "scan";
    QTest::newRow("connect ended early") << "failed connect";
    QTest::newRow("new scan after connect") << "connect, scan";
}

void TestCapture::captureNeedsConnect()
{
    QFETCH(QString, before);

    Window window;
    if (before == "scan") {
        click(*window, "pBtn_ScanCamera");
    } else if (before == "failed connect") {
        tarnixsim::fail("GetTARNIXMemLength");
        support::scanAndConnect(*window);
    } else {
        support::scanAndConnect(*window);
        click(*window, "pBtn_ScanCamera");
    }
    QVERIFY(camHandle);
    const QStringList lines = logLines(*window);

    capture(*window);
    QCOMPARE(logLines(*window), lines + QStringList {support::needsConnect});
    QVERIFY(calls("BeginTARNIXLive").isEmpty());
    QVERIFY(!support::liveThread(*window)->isRunning());
}

void TestCapture::handlerFailures_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("failing");

    QTest::newRow("Disconnect: StopTARNIXLive") << "disconnect" << true << "StopTARNIXLive";
    QTest::newRow("Disconnect: CloseTARNIX, idle") << "disconnect" << false << "CloseTARNIX";
    QTest::newRow("Disconnect: CloseTARNIX, streaming") << "disconnect" << true << "CloseTARNIX";
    QTest::newRow("close: StopTARNIXLive") << "close" << true << "StopTARNIXLive";
    QTest::newRow("close: CloseTARNIX") << "close" << true << "CloseTARNIX";
    QTest::newRow("close: ReleaseTARNIXResource") << "close" << false << "ReleaseTARNIXResource";
}

// Each failure logs its line and keeps the camera handle, the buffers, the title and the
// thread object; close releases nothing after a failure and closes the window all the same.
void TestCapture::handlerFailures()
{
    QFETCH(QString, handler);
    QFETCH(bool, streaming);
    QFETCH(QString, failing);

    Window window;
    window->show();
    support::scanAndConnect(*window);
    if (streaming) {
        capture(*window);
        QVERIFY(support::waitForFrames(2));
    }
    const TarnixHandle handle = camHandle;
    const uint8_t *const live = liveBuffer;
    const uint8_t *const image = imageBuffer;
    const QString title = window->windowTitle();
    LiveModeThread *thread = support::liveThread(*window);
    QVERIFY(handle && live && image && title != support::windowTitleText);

    tarnixsim::fail(failing.toStdString());
    tarnixsim::clearJournal();
    if (handler == "disconnect")
        click(*window, "pBtn_Disconnect");
    else
        window->close();

    QCOMPARE(logLines(*window).last(), failing + "() failed ...");
    QCOMPARE(camHandle, handle);
    QCOMPARE(liveBuffer, live);
    QCOMPARE(imageBuffer, image);
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(support::liveThread(*window), thread);
    QVERIFY(!thread->isRunning());
    QCOMPARE(calls("StopTARNIXLive").size(), streaming ? 1 : 0);
    QCOMPARE(calls("CloseTARNIX").size(), failing == "StopTARNIXLive" ? 0 : 1);
    QCOMPARE(calls("ReleaseTARNIXResource").size(), failing == "ReleaseTARNIXResource" ? 1 : 0);
    QCOMPARE(window->isVisible(), handler == "disconnect");

    if (handler == "disconnect") {
        // The thread is no longer running: a second try goes straight to CloseTARNIX.
        tarnixsim::clearFaults();
        tarnixsim::clearJournal();
        click(*window, "pBtn_Disconnect");
        QCOMPARE(logLines(*window).last(), support::disconnected);
        QVERIFY(calls("StopTARNIXLive").isEmpty());
        QVERIFY(!camHandle);
    }
}

void TestCapture::disconnectAfterDiscovery()
{
    Window window;
    click(*window, "pBtn_ScanCamera");
    const QString handle = QString("0x%1").arg(quintptr(camHandle), 0, 16);
    QVERIFY(camHandle);
    QVERIFY(!liveBuffer && !imageBuffer);
    const int cameras = support::widget<QComboBox>(*window, "comboBox_CameraList")->count();
    QVERIFY(cameras > 0);
    window->setWindowTitle("renamed"); // to see it set back
    QStringList lines = logLines(*window);
    tarnixsim::clearJournal();

    click(*window, "pBtn_Disconnect");
    lines.append(support::disconnected);
    QCOMPARE(logLines(*window), lines);
    QCOMPARE(calls("CloseTARNIX"), QStringList {"CloseTARNIX(" + handle + ") = 0"});
    QCOMPARE(tarnixsim::journal().size(), size_t(1));
    QVERIFY(!camHandle);
    QCOMPARE(window->windowTitle(), support::windowTitleText);
    QCOMPARE(support::widget<QComboBox>(*window, "comboBox_CameraList")->count(), cameras);

    // Nothing is open any more: a second Disconnect does nothing.
    click(*window, "pBtn_Disconnect");
    QCOMPARE(logLines(*window), lines);
    QCOMPARE(tarnixsim::journal().size(), size_t(1));
}

void TestCapture::disconnectWhileStreaming()
{
    Window window;
    support::scanAndConnect(*window);
    LiveModeThread *thread = support::liveThread(*window);
    capture(*window);
    QVERIFY(support::waitForFrames(3));
    const QStringList lines = logLines(*window);
    tarnixsim::clearJournal();

    click(*window, "pBtn_Disconnect");
    QCOMPARE(logLines(*window), lines + QStringList {support::disconnected});
    const std::vector<std::string> journal = tarnixsim::journal();
    QVERIFY(lastCall(journal, "GetTARNIXLiveFrame") < firstCall(journal, "StopTARNIXLive"));
    QVERIFY(firstCall(journal, "StopTARNIXLive") < firstCall(journal, "CloseTARNIX"));
    QVERIFY(!camHandle && !liveBuffer && !imageBuffer);
    QCOMPARE(window->windowTitle(), support::windowTitleText);
    QCOMPARE(support::liveThread(*window), thread);
    QVERIFY(thread->isFinished());

    // The same thread object serves the next connect and capture.
    click(*window, "pBtn_Connect");
    const QString id = support::widget<QComboBox>(*window, "comboBox_CameraList")->currentText();
    QCOMPARE(window->windowTitle(), support::windowTitleText + " | " + id);
    capture(*window);
    QVERIFY(support::waitForFrames(3));
    QCOMPARE(support::liveThread(*window), thread);
    QVERIFY(thread->isRunning());
}

void TestCapture::closeWhileStreaming()
{
    Window window;
    window->show();
    support::scanAndConnect(*window);
    capture(*window);
    QVERIFY(support::waitForFrames(3));
    const QStringList lines = logLines(*window);
    const QPointer<LiveModeThread> thread = support::liveThread(*window);
    tarnixsim::clearJournal();

    window->close();
    QVERIFY(!window->isVisible());
    QCOMPARE(logLines(*window), lines);
    QCOMPARE(calls("StopTARNIXLive").size(), 1);
    QCOMPARE(calls("CloseTARNIX").size(), 1);
    QCOMPARE(calls("ReleaseTARNIXResource"), QStringList {"ReleaseTARNIXResource() = 0"});
    const std::vector<std::string> journal = tarnixsim::journal();
    QVERIFY(lastCall(journal, "GetTARNIXLiveFrame") < firstCall(journal, "StopTARNIXLive"));
    QVERIFY(thread.isNull());
    QVERIFY(!camHandle && !liveBuffer && !imageBuffer);
    QCOMPARE(window->windowTitle(), support::windowTitleText);

    window.destroy();
    QCOMPARE(calls("ReleaseTARNIXResource").size(), 2);
}

void TestCapture::closeWithoutCamera()
{
    Window window;
    window->show();
    const QPointer<LiveModeThread> thread = support::liveThread(*window);
    const QStringList lines = logLines(*window);
    tarnixsim::clearJournal();

    window->close();
    QVERIFY(!window->isVisible());
    QVERIFY(tarnixsim::journal().empty());
    QCOMPARE(logLines(*window), lines);
    QVERIFY(!thread.isNull());

    window.destroy();
    QCOMPARE(tarnixsim::journal(), std::vector<std::string> {"ReleaseTARNIXResource() = 0"});
    QVERIFY(thread.isNull());
}

// The SDK's frame call never returns: Stop gives up, changing nothing, and the window
// still closes and goes away without taking the process down.
void TestCapture::hungFrameCall()
{
    Window window;
    window->show();
    support::scanAndConnect(*window);
    capture(*window);
    QVERIFY(support::waitForFrames(3));
    const TarnixHandle handle = camHandle;
    const uint8_t *const live = liveBuffer;
    const uint8_t *const image = imageBuffer;
    const QPointer<LiveModeThread> thread = support::liveThread(*window);

    tarnixsim::setLiveFrameHang(true);
    QVERIFY(QTest::qWaitFor([] { return tarnixsim::hungCallers() == 1; }, 5000));
    QElapsedTimer waited;
    waited.start();
    click(*window, "pBtn_Stop");
    QVERIFY2(waited.elapsed() >= 4500 && waited.elapsed() < 30000,
             qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(logLines(*window).last(), support::notStopped);
    QVERIFY(calls("StopTARNIXLive").isEmpty());
    QCOMPARE(camHandle, handle);
    QCOMPARE(liveBuffer, live);
    QCOMPARE(imageBuffer, image);
    QVERIFY(thread->isRunning());

    window->close();
    QVERIFY(!window->isVisible());
    window.destroy();
    QVERIFY(!thread.isNull()); // still inside the frame call

    tarnixsim::setLiveFrameHang(false);
    QVERIFY(QTest::qWaitFor([&] { return thread.isNull(); }, 10000));
    QCOMPARE(tarnixsim::hungCallers(), 0);
}

void TestCapture::framesLongerThanBuffer_data()
{
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<bool>("shown");

    // The 64 x 48 colour camera's buffers hold 64 x 48 pixels of three 16-bit samples.
    QTest::newRow("fills the buffer") << 64u << 48u << 16u << 3u << true;
    QTest::newRow("one column more") << 65u << 48u << 16u << 3u << false;
    QTest::newRow("2^32 bits") << 65536u << 65536u << 8u << 1u << false;
    QTest::newRow("2^32 bits and 4096 bytes") << 4096u << 1048577u << 8u << 1u << false;
}

// Frames the SDK says are longer than the buffer are counted but never published.
void TestCapture::framesLongerThanBuffer()
{
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(uint, bpp);
    QFETCH(uint, channels);
    QFETCH(bool, shown);

    Window window;
    QVERIFY(tarnixsim::setCameras("color:64x48"));
    support::scanAndConnect(*window);
    QCOMPARE(bufferLength, 64u * 48u * 6u);
    tarnixsim::forceFrameGeometry(width, height, bpp, channels);
    capture(*window);

    if (shown) {
        QVERIFY(QTest::qWaitFor([&] { return published().width == width; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return !support::labelPixmap(*window).isNull(); }, 5000));
    } else {
        QVERIFY(support::waitForFrames(10));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(published().width, 0u);
        QVERIFY(support::labelPixmap(*window).isNull());
    }
}

void TestCapture::unknownFormatPair()
{
    Window window;
    support::scanAndConnect(*window);
    capture(*window);
    QVERIFY(QTest::qWaitFor([&] { return !support::labelPixmap(*window).isNull(); }, 5000));
    click(*window, "pBtn_Stop");
    QCoreApplication::sendPostedEvents();
    const qint64 picture = support::labelPixmap(*window).cacheKey();

    tarnixsim::forceFrameGeometry(64, 48, 12, 2);
    capture(*window);
    QVERIFY(QTest::qWaitFor([] { return published().bpp == 12; }, 5000));
    QVERIFY(support::waitForFrames(10));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(support::labelPixmap(*window).cacheKey(), picture);
}

void TestCapture::lateAnnouncement_data()
{
    QTest::addColumn<bool>("reconnect");

    QTest::newRow("after Disconnect") << false;
    QTest::newRow("after Disconnect and Connect") << true;
}

// A frame announcement still queued when Disconnect releases the buffers shows nothing,
// neither the released frame nor the new buffers' uninitialised bytes.
void TestCapture::lateAnnouncement()
{
    QFETCH(bool, reconnect);

    Window window;
    support::scanAndConnect(*window);
    capture(*window);
    QVERIFY(QTest::qWaitFor([&] { return !support::labelPixmap(*window).isNull(); }, 5000));

    QVERIFY(QMetaObject::invokeMethod(&*window, "processImageData", Qt::QueuedConnection));
    click(*window, "pBtn_Disconnect");
    const qint64 picture = support::labelPixmap(*window).cacheKey();
    if (reconnect) {
        click(*window, "pBtn_Connect");
        QVERIFY(imageBuffer);
        QVERIFY(QMetaObject::invokeMethod(&*window, "processImageData", Qt::QueuedConnection));
    }
    QCoreApplication::sendPostedEvents();
    QTest::qWait(50);
    QCOMPARE(support::labelPixmap(*window).cacheKey(), picture);
}

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"

void TestCapture::rateFallsWhenFramesStop_data()
{
    QTest::addColumn<int>("status");

    QTest::newRow("the frame call fails") << -1;
    QTest::newRow("no frame, answered at once") << 1;
}

// Frames stop while the SDK's frame call goes on answering: the rate shown falls to 0
// (the window closes without frames once it has run its time), and the capture thread
// does not spin on the call meanwhile. Then frames come again.
void TestCapture::rateFallsWhenFramesStop()
{
    QFETCH(int, status);
    const auto cpuSeconds = [] {
        timespec t {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    Window window;
    support::scanAndConnect(*window);
    capture(*window);
    QVERIFY(support::waitForFrames(20));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return labelText(*window, "label_FPS") != "FPS : 0.0000" && fpsWindow.load().frames > 0;
        },
        5000));

    tarnixsim::fail("GetTARNIXLiveFrame", status, -1);
    // From here the journal holds the calls made under the fault (and at most the one in
    // flight when it was set).
    tarnixsim::clearJournal();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer stopped;
    stopped.start();
    QVERIFY(
        QTest::qWaitFor([&] { return labelText(*window, "label_FPS") == "FPS : 0.0000"; }, 5000));
    const qint64 fallMs = stopped.elapsed();
    QTest::qWait(int(std::max<qint64>(0, 1500 - stopped.elapsed())));
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = double(stopped.elapsed()) / 1000.0;
    const int frameCalls = calls("GetTARNIXLiveFrame").size();
    qInfo("rate shown fell to 0 after %lld ms; %.0f %% of a core while frames failed; %d frame "
          "calls",
          fallMs, 100.0 * cpu / wall, frameCalls);
    QCOMPARE(labelText(*window, "label_FPS"), QString("FPS : 0.0000"));
    // A loop spinning on the call takes a whole core; paced, the process is nearly idle.
    QVERIFY2(cpu < 0.4 * wall, qPrintable(QString("%1 s of CPU in %2 s").arg(cpu).arg(wall)));
    // The thread goes on asking, each failed call followed by a pause of 10 ms or more: a few
    // calls at least, and no more than the pauses that fit in the time measured (one in
    // flight, one at each end).
    const int pacedMost = int(stopped.elapsed() / 10) + 3;
    QVERIFY2(frameCalls >= 5 && frameCalls <= pacedMost,
             qPrintable(QString("%1 frame calls in %2 ms (at most %3 when paced)")
                            .arg(frameCalls)
                            .arg(stopped.elapsed())
                            .arg(pacedMost)));

    tarnixsim::clearFaults();
    const uint32_t before = frameCount;
    QVERIFY(QTest::qWaitFor([&] { return frameCount > before + 10; }, 5000));
    QVERIFY(
        QTest::qWaitFor([&] { return labelText(*window, "label_FPS") != "FPS : 0.0000"; }, 5000));
    click(*window, "pBtn_Stop");
}
