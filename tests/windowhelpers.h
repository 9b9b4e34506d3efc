// Widgets of the window by object name, its log as lines, the image label's picture, clicks
// and a window's end: for every window test and benchmark, whichever camera library runs
// beneath.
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
