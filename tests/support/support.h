// Helpers shared by the window tests: a fresh window on reset simulated cameras, the
// log as lines, widgets by object name, and the usual click sequences.
#ifndef SUPPORT_H
#define SUPPORT_H

#include "camerastate.h"
#include "livemodethread.h"
#include "moravel.h"
#include "tarnix_sim.h"
#include "windowhelpers.h"

#include <QComboBox>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace support {

// Scan, choose camera `index` from the list, connect.
inline void scanAndConnect(QWidget &window, int index = 0)
{
    click(window, "pBtn_ScanCamera");
    widget<QComboBox>(window, "comboBox_CameraList")->setCurrentIndex(index);
    click(window, "pBtn_Connect");
}

// Journal lines of one SDK function, as QStrings.
inline QStringList calls(const char *function)
{
    QStringList lines;
    for (const std::string &line : tarnixsim::journal(function))
        lines.append(QString::fromStdString(line));
    return lines;
}

// Publishes a frame the way the capture thread does: into imageBuffer and its geometry,
// under imageMutex. The block is malloc'd so that freeFrameBuffers can release it.
inline void publish(const QByteArray &bytes, uint32_t width, uint32_t height, uint32_t bpp,
                    uint32_t channels)
{
    lockImage();
    std::free(imageBuffer);
    imageBuffer = static_cast<uint8_t *>(std::malloc(size_t(qMax(bytes.size(), 1))));
    std::memcpy(imageBuffer, bytes.constData(), size_t(bytes.size()));
    imageWidth = width;
    imageHeight = height;
    imageBpp = bpp;
    imageChannels = channels;
    unlockImage();
}

// Waits (running events) until the capture thread has counted `frames` frames.
inline bool waitForFrames(uint32_t frames, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return frameCount.load() >= frames; }, timeoutMs);
}

// A window on freshly reset simulated cameras. Whatever a test leaves behind (hung
// calls, faults, an open camera, buffers) is cleaned up so the next test starts clean.
class Window
{
public:
    Window()
    {
        tarnixsim::reset();
        frameCount = 0; // a count left by the previous test must not satisfy a wait
        window.reset(new Moravel(nullptr));
    }
    ~Window()
    {
        tarnixsim::clearFaults();
        tarnixsim::setLiveFrameHang(false);
        closeWindow(window);
    }
    Moravel &operator*() { return *window; }
    Moravel *operator->() { return window.get(); }
    // Destroys the window now (for tests of the destructor).
    void destroy() { window.reset(); }

private:
    std::unique_ptr<Moravel> window;
};

} // namespace support

#endif
