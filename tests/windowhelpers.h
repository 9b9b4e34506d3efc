// Widgets of the window by object name, its log as lines and the fixed lines several tests
// expect there, the image label's picture, clicks, whether it captures, and a window's end:
// for every window test and benchmark, whichever camera library runs beneath.
#ifndef WINDOWHELPERS_H
#define WINDOWHELPERS_H

#include "camerastate.h"
#include "livemodethread.h"
#include "moravel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>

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

inline void click(QWidget &window, const char *button)
{
    widget<QPushButton>(window, button)->click();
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

} // namespace support

#endif
