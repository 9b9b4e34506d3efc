// Widgets of the window by object name, its log as lines and the fixed lines several tests
// expect there, the frame published for the display and the image label's picture, clicks
// (timed too), events run until a condition holds, a camera scanned, connected and
// streaming, whether it captures, how long the event loop stalls, and a window's end: for
// every window test and benchmark, whichever camera library runs beneath.
#ifndef WINDOWHELPERS_H
#define WINDOWHELPERS_H

#include "camerastate.h"
#include "livemodethread.h"
#include "moravel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QWidget>


#include <functional>
#include <memory>

namespace support {

// Log lines the window writes, as the tests expect them.
const QString scanStart = QStringLiteral("Start to Initialize Resource ...");
const QString connectStart = QStringLiteral("Start to connect Camera ...");
const QString captureStart = QStringLiteral("Start capturing ...");
const QString captureStop = QStringLiteral("Stop capturing ...");
const QString disconnected = QStringLiteral("Disconnected Camera ...");
const QString openFailed = QStringLiteral("OpenTARNIX failed ...");
const QString needsConnect = QStringLiteral("Connect the camera first ...");
const QString notStopped = QStringLiteral("Capture thread did not stop ...");
const QString windowTitleText = QStringLiteral("TARNIX Qt Demo");

inline QString connectedLine(const QString &id)
{
    return "Connected Camera,the Camera ID is " + id;
}

template<typename T>
T *widget(QWidget &window, const char *name)
{
    T *child = window.findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("no widget %s", name);
    return child;
}

inline QStringList logLines(QWidget &window)
{
    const QString text = widget<QTextBrowser>(window, "textBrowser_Info")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// The image label's picture, by value (the tests need Qt 5.15 or later for that).
inline QPixmap labelPixmap(QWidget &window)
{
    return widget<QLabel>(window, "label_Image")->pixmap(Qt::ReturnByValue);
}

struct Published
{
    uint32_t width = 0, height = 0, bpp = 0, channels = 0;
    QByteArray bytes;
};

// A copy of the frame the capture thread last published for the display.
inline Published published()
{
    Published frame;
    lockImage();
    if (imageWidth && imageBuffer) {
        frame.width = imageWidth;
        frame.height = imageHeight;
        frame.bpp = imageBpp;
        frame.channels = imageChannels;
        const uint64_t length = frameByteLength(imageWidth, imageHeight, imageBpp, imageChannels);
        if (length <= bufferLength)
            frame.bytes = QByteArray(reinterpret_cast<const char *>(imageBuffer), int(length));
    }
    unlockImage();
    return frame;
}

inline void click(QWidget &window, const char *button)
{
    widget<QPushButton>(window, button)->click();
}

// Milliseconds one click takes to return.
inline qint64 timedClick(QWidget &window, const char *button)
{
    QElapsedTimer timer;
    timer.start();
    click(window, button);
    return timer.elapsed();
}

// The longest time the GUI thread's event loop went without running a 10 ms timer, over
// `ms` of running it.
inline qint64 longestEventGap(int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = qMax(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(10);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return qMax(longest, clock.elapsed() - last);
}

inline LiveModeThread *liveThread(QWidget &window)
{
    return window.findChild<LiveModeThread *>();
}

inline bool capturing(QWidget &window)
{
    const LiveModeThread *thread = liveThread(window);
    return thread && thread->isRunning();
}

// Runs events until `done` holds; false after `timeoutMs`.
inline bool runUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Scan, the camera `id` chosen from the list, Connect and Capture, as a user clicks them:
// true once five frames have come, the window connected to `id` by its log and title.
// Otherwise false, having said on stderr what went wrong.
inline bool streamFrom(QWidget &window, const QString &id)
{
    click(window, "pBtn_ScanCamera");
    auto *list = widget<QComboBox>(window, "comboBox_CameraList");
    const int index = list->findText(id);
    if (index < 0) {
        qWarning("the scan did not list %s: %s", qPrintable(id),
                 qPrintable(logLines(window).join('\n')));
        return false;
    }
    list->setCurrentIndex(index);
    click(window, "pBtn_Connect");
    if (logLines(window).last() != connectedLine(id)) {
        qWarning("connect failed: %s", qPrintable(logLines(window).join('\n')));
        return false;
    }
    if (window.windowTitle() != windowTitleText + " | " + id) {
        qWarning("title %s", qPrintable(window.windowTitle()));
        return false;
    }
    click(window, "pBtn_Capture");
    const uint32_t before = frameCount;
    if (!runUntil([&] { return frameCount >= before + 5; }, 5000)) {
        qWarning("no frames: %s", qPrintable(logLines(window).join('\n')));
        return false;
    }
    return true;
}

// A test window's end: closed and destroyed (if still there), and the camera state it may
// leave behind cleared, so that the next window starts clean.
inline void closeWindow(std::unique_ptr<Moravel> &window)
{
    if (window) {
        window->close();
        window.reset();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    freeFrameBuffers();
    camHandle = nullptr;
    stopLive = false;
}

// A shown window on whatever camera the library beneath offers; whatever a test leaves (a
// dead camera, buffers) is cleaned up after it.
class CameraWindow
{
public:
    CameraWindow()
    {
        frameCount = 0; // a count left by the previous test must not satisfy a wait
        window.reset(new Moravel(nullptr));
        window->show();
    }
    ~CameraWindow() { closeWindow(window); }
    Moravel &operator*() { return *window; }
    Moravel *operator->() { return window.get(); }

private:
    std::unique_ptr<Moravel> window;
};

} // namespace support

#endif
