// The capture side: the pump (the capture thread's run loop against the unpaced simulated
// camera) and the window end to end on the simulated camera.
#include "common.h"

#include "display/scaleframe.h"
#include "display/scalingthreads.h"
#include "literalpath.h"
#include "support.h"

#include <benchmark/benchmark.h>
#ifdef MORAVEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

namespace {

// --- The pump: the capture thread's run loop against the unpaced simulated camera ------

// Adds the times of 40 memcpy calls of `bytes` between two warm blocks, in milliseconds.
void timeMemcpy(size_t bytes, std::vector<double> &times)
{
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes, 2);
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer timer;
        timer.start();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
}

// Opens the first simulated camera at its fastest rate and allocates the two frame blocks
// as connect does. Returns the frame length, 0 on failure.
uint32_t openFastCamera(const char *cameras, double bits)
{
    tarnixsim::reset();
    tarnixsim::setCameras(cameras);
    char id[TARNIX_TEXT_LENGTH] = {};
    if (InitTARNIXResource() != 0 || ScanTARNIX() == 0 || GetTARNIXId(0, id) != 0)
        return 0;
    camHandle = OpenTARNIX(id);
    if (!camHandle || SetTARNIXStreamMode(camHandle, STREAM_MODE_LIVE) != 0
        || InitTARNIX(camHandle) != 0)
        return 0;
    SetTARNIXParam(camHandle, CONTROL_TRANSFERBIT, bits);
    SetTARNIXParam(camHandle, CONTROL_EXPOSURE, 1);
    SetTARNIXParam(camHandle, CONTROL_USBTRAFFIC, 0);
    const uint32_t length = GetTARNIXMemLength(camHandle);
    liveBuffer = static_cast<uint8_t *>(std::malloc(length));
    imageBuffer = static_cast<uint8_t *>(std::malloc(length));
    if (!length || !liveBuffer || !imageBuffer)
        return 0;
    std::memset(liveBuffer, 0, length);
    std::memset(imageBuffer, 0, length);
    bufferLength = length;
    return length;
}

void closeCamera()
{
    if (camHandle) {
        StopTARNIXLive(camHandle);
        CloseTARNIX(camHandle);
    }
    camHandle = nullptr;
    freeFrameBuffers();
    ReleaseTARNIXResource();
    tarnixsim::reset();
}

} // namespace

void printPump(double seconds)
{
    const FrameSize size = frameSizes[1];
    const Layout layout = layouts[1];
    const size_t bytes = frameBytes(size, layout);
    std::printf("\n## Pump ingest: %s %u-bit frames (%.1f MB), simulated camera unpaced\n\n",
                sizeText(size).c_str(), layout.bpp, double(bytes) / 1e6);

    std::vector<double> copyTimes;
    timeMemcpy(bytes, copyTimes);

    if (openFastCamera("mono:4096x2160", 16) != bytes) {
        std::printf("The simulated camera did not open at %s 16-bit.\n", sizeText(size).c_str());
        closeCamera();
        return;
    }
    tarnixsim::setUnpaced(true);
    BeginTARNIXLive(camHandle);

    // The camera alone: one copy a frame, the sim's. Its first frame renders the scene.
    uint32_t width, height, bpp, channels;
    GetTARNIXLiveFrame(camHandle, &width, &height, &bpp, &channels, liveBuffer);
    QElapsedTimer timer;
    timer.start();
    uint64_t simFrames = 0;
    while (timer.elapsed() < 1000) {
        if (GetTARNIXLiveFrame(camHandle, &width, &height, &bpp, &channels, liveBuffer) == 0)
            ++simFrames;
    }
    const double simRate = double(simFrames) / (double(timer.nsecsElapsed()) / 1e9);

    // The real run loop, nothing connected to its signals. Besides the whole run, its best
    // half second: other work on the machine comes and goes.
    LiveModeThread pump(nullptr);
    stopLive = false;
    frameCount = 0;
    timer.start();
    pump.start();
    double bestRate = 0;
    uint32_t windowFrames = 0;
    qint64 windowNs = 0;
    while (timer.nsecsElapsed() < qint64(seconds * 1e9)) {
        QThread::msleep(500);
        const uint32_t frames = frameCount;
        const qint64 now = timer.nsecsElapsed();
        bestRate
            = std::max(bestRate, double(frames - windowFrames) / (double(now - windowNs) / 1e9));
        windowFrames = frames;
        windowNs = now;
    }
    stopLive = true;
    pump.wait();
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    const uint32_t frames = frameCount;
    const double rate = double(frames) / elapsed;
    closeCamera();

    // The typical copy, before and after the run, as the pump's rate is its typical frame.
    timeMemcpy(bytes, copyTimes);
    const double copyMs = median(copyTimes);
    const double bestCopyMs = *std::min_element(copyTimes.begin(), copyTimes.end());
    const double bandwidth = double(bytes) / (copyMs / 1e3);
    const double twoCopyRate = bandwidth / (2.0 * double(bytes));

    std::printf("| measure | frames/s | MB/s | against two copies a frame |\n");
    std::printf("|---|---:|---:|---:|\n");
    std::printf("| memcpy of one frame, median of 80 before and after: %.2f ms (best %.2f) | - | "
                "%.0f | - |\n",
                copyMs, bestCopyMs, bandwidth / 1e6);
    std::printf("| two block copies a frame allow | %.1f | %.0f | 100%% |\n", twoCopyRate,
                twoCopyRate * double(bytes) / 1e6);
    std::printf("| simulated camera alone (its copy only) | %.1f | %.0f | - |\n", simRate,
                simRate * double(bytes) / 1e6);
    const double simAndCopyRate = 1.0 / (1.0 / simRate + copyMs / 1e3);
    std::printf("| the camera's frame call and one block copy allow | %.1f | %.0f | %.0f%% |\n",
                simAndCopyRate, simAndCopyRate * double(bytes) / 1e6,
                100.0 * simAndCopyRate / twoCopyRate);
    std::printf("| pump: LiveModeThread, %u frames in %.1f s | %.1f | %.0f | %.0f%% |\n", frames,
                elapsed, rate, rate * double(bytes) / 1e6, 100.0 * rate / twoCopyRate);
    std::printf("| pump, its best half second | %.1f | %.0f | %.0f%% |\n", bestRate,
                bestRate * double(bytes) / 1e6, 100.0 * bestRate / twoCopyRate);
}

namespace {

// --- End to end: the window on the simulated camera -------------------------------------

// Times every queued slot call the window receives; a call after which the label holds a
// new pixmap was processImageData showing a frame.
class SlotTimer : public QObject
{
public:
    SlotTimer(QObject *window, QLabel *label)
        : window(window)
        , label(label)
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != window || event->type() != QEvent::MetaCall || inside)
            return false;
        const qint64 before = label->pixmap(Qt::ReturnByValue).cacheKey();
        inside = true;
        QElapsedTimer timer;
        timer.start();
        watched->event(event);
        const qint64 ns = timer.nsecsElapsed();
        inside = false;
        if (label->pixmap(Qt::ReturnByValue).cacheKey() != before) {
            ++shown;
            displayNs += ns;
        }
        return true;
    }

    uint64_t shown = 0;
    qint64 displayNs = 0;

private:
    QObject *window;
    QLabel *label;
    bool inside = false;
};

struct EndToEnd
{
    bool ran = false;
    double seconds = 0;
    uint64_t produced = 0;
    uint64_t dropped = 0; // while capturing
    uint64_t droppedAtStop = 0; // due while the stop handshake ran, never fetched
    uint32_t pumped = 0;
    uint64_t shown = 0;
    qint64 displayNs = 0;
};

EndToEnd endToEnd(const char *cameras, const char *format, double seconds)
{
    EndToEnd result;
    support::Window window;
    tarnixsim::setCameras(cameras);
    window->show();
    support::scanAndConnect(*window);
    support::widget<QComboBox>(*window, "comboBox_Format")->setCurrentText(format);
    support::widget<QComboBox>(*window, "comboBox_Unit")->setCurrentText("us");
    auto *exposure = support::widget<QSpinBox>(*window, "spinBox_Exposure");
    exposure->setValue(exposure->minimum());
    support::widget<QSpinBox>(*window, "spinBox_Traffic")->setValue(0);
    if (!liveBuffer)
        return result;

    // The simulated camera renders its scene in the first frame call after a setting
    // changes, a few frames' time; a short capture first keeps that out of the figures.
    frameCount = 0; // the run loop zeroes it only once the thread runs
    support::click(*window, "pBtn_Capture");
    support::waitForFrames(3);
    support::click(*window, "pBtn_Stop");
    QCoreApplication::processEvents(); // what the warm-up left queued

    SlotTimer timer(&*window, support::widget<QLabel>(*window, "label_Image"));
    window->installEventFilter(&timer);
    const tarnixsim::Counters before = tarnixsim::counters();
    QElapsedTimer wall;
    wall.start();
    support::click(*window, "pBtn_Capture");
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    result.seconds = double(wall.nsecsElapsed()) / 1e9;
    const tarnixsim::Counters during = tarnixsim::counters();
    support::click(*window, "pBtn_Stop");
    window->removeEventFilter(&timer);
    const tarnixsim::Counters after = tarnixsim::counters();

    result.ran = true;
    result.produced = during.produced - before.produced;
    result.dropped = during.dropped - before.dropped;
    result.droppedAtStop = after.dropped - during.dropped;
    result.pumped = frameCount;
    result.shown = timer.shown;
    result.displayNs = timer.displayNs;
    return result;
}

} // namespace

void printEndToEnd(double seconds)
{
    std::printf("\n## End to end: the window offscreen on the simulated camera, fastest rate "
                "(exposure 1 us, traffic 0), %.0f s\n\n",
                seconds);
    std::printf("| camera | format | produced | pumped | shown | dropped by the camera | "
                "dropped across the stop | GUI time in processImageData | per shown frame |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    const struct
    {
        const char *cameras;
        const char *format;
    } runs[] = {{"mono:4096x2160", "MONO16"}, {"color:4096x2160", "RGB24"}};
    for (const auto &run : runs) {
        const EndToEnd e = endToEnd(run.cameras, run.format, seconds);
        if (!e.ran) {
            std::printf("| %s | %s | the window did not connect | | | | | | |\n", run.cameras,
                        run.format);
            continue;
        }
        std::printf("| %s | %s | %llu (%.1f/s) | %u | %llu | %llu | %llu | %.1f%% | %s ms |\n",
                    run.cameras, run.format, static_cast<unsigned long long>(e.produced),
                    double(e.produced) / e.seconds, e.pumped,
                    static_cast<unsigned long long>(e.shown),
                    static_cast<unsigned long long>(e.dropped),
                    static_cast<unsigned long long>(e.droppedAtStop),
                    100.0 * double(e.displayNs) / (e.seconds * 1e9),
                    msText(e.shown ? double(e.displayNs) / 1e6 / double(e.shown) : -1).c_str());
    }
}

} // namespace bench
