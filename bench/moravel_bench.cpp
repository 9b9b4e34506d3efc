// Figures for the display path, the capture pump and the whole window on the simulated
// camera, printed as tables of times and ratios. scripts/bench.sh builds and runs it.
//
//   moravel_bench [--seconds=N] [--pump-seconds=N] [--pairs=N] [Google Benchmark flags]
//
// --seconds: length of each end-to-end run (10); --pump-seconds: of the pump run (3);
// --pairs: slot and memcpy pairs per row of the slot's table (200).
#include "display/scaleframe.h"
#include "literalpath.h"
#include "display/scalingthreads.h"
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

namespace {

constexpr int labelWidth = 511;
constexpr int labelHeight = 321;

struct Layout
{
    const char *name;
    uint32_t bpp;
    uint32_t channels;
};
// RAW16 reaches the display as MONO16 does: 16-bit samples, one channel.
const Layout layouts[] = {{"MONO8", 8, 1}, {"MONO16", 16, 1}, {"RAW16", 16, 1}, {"RGB24", 8, 3}};

struct FrameSize
{
    uint32_t width;
    uint32_t height;
};
const FrameSize frameSizes[] = {{1920, 1080}, {4096, 2160}};

size_t frameBytes(FrameSize size, const Layout &layout)
{
    return size_t(size.width) * size.height * layout.bpp / 8 * layout.channels;
}

// Random frame bytes, made once per size and layout.
const std::vector<uint8_t> &frame(FrameSize size, const Layout &layout)
{
    static std::map<std::string, std::vector<uint8_t>> frames;
    const std::string key = std::to_string(size.width) + "x" + std::to_string(size.height) + "/"
        + std::to_string(layout.bpp * layout.channels);
    std::vector<uint8_t> &bytes = frames[key];
    if (bytes.empty()) {
        bytes.resize(frameBytes(size, layout));
        std::mt19937 random(1);
        for (uint8_t &byte : bytes)
            byte = uint8_t(random());
    }
    return bytes;
}

std::string sizeText(FrameSize size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string displayName(FrameSize size, const Layout &layout, const char *path)
{
    return "display/" + sizeText(size) + "/" + layout.name + "/" + path;
}

// --- Display path: one frame to the label's pixmap --------------------------------------

// What processImageData does with a published frame on a screen of device pixel ratio
// `ratio`: the scaling threads woken, the picture at the label's device size, its pixmap
// with that ratio, set on a label. Returns how long the picture took: the time the slot
// holds the frame's lock, in milliseconds.
double showFrame(const std::vector<uint8_t> &bytes, FrameSize size, const Layout &layout,
                 qreal ratio, QLabel &label)
{
    ScalingThreads threads;
    QElapsedTimer locked;
    locked.start();
    QImage picture = threads.scale(bytes.data(), size.width, size.height, layout.bpp,
                                   layout.channels, QSize(labelWidth, labelHeight) * ratio);
    const double lockedMs = double(locked.nsecsElapsed()) / 1e6;
    picture.setDevicePixelRatio(ratio);
    label.setPixmap(QPixmap::fromImage(std::move(picture), Qt::AutoColor));
    return lockedMs;
}

void programPath(benchmark::State &state, FrameSize size, Layout layout)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    QLabel label;
    for (auto _ : state)
        showFrame(bytes, size, layout, 1, label);
}

void literalPath(benchmark::State &state, FrameSize size, Layout layout)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    for (auto _ : state) {
        QPixmap pixmap = literal::pixmap(bytes.data(), size.width, size.height, layout.bpp,
                                         layout.channels, labelWidth, labelHeight);
        benchmark::DoNotOptimize(pixmap);
    }
}

#ifdef MORAVEL_HAVE_OPENCV
// What a user would reach for: convertTo for 16 bits, an area resize, cvtColor for the
// channel order (after the resize, where it is cheaper and gives the same pixels).
void openCvPath(benchmark::State &state, FrameSize size, Layout layout)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    const int type = layout.channels == 3 ? CV_8UC3 : layout.bpp == 16 ? CV_16UC1 : CV_8UC1;
    const cv::Mat source(int(size.height), int(size.width), type,
                         const_cast<uint8_t *>(bytes.data()));
    cv::Mat eightBit, small, rgb;
    for (auto _ : state) {
        const cv::Mat *input = &source;
        if (layout.bpp == 16) {
            source.convertTo(eightBit, CV_8U, 1.0 / 256);
            input = &eightBit;
        }
        cv::resize(*input, small, cv::Size(labelWidth, labelHeight), 0, 0, cv::INTER_AREA);
        QImage image;
        if (layout.channels == 3) {
            cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
            image = QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888);
        } else {
            image = QImage(small.data, small.cols, small.rows, int(small.step),
                           QImage::Format_Grayscale8);
        }
        QPixmap pixmap = QPixmap::fromImage(image, Qt::AutoColor);
        benchmark::DoNotOptimize(pixmap);
    }
}
#endif

// --- The steps of both paths, one at a time ---------------------------------------------

void literalConversion(benchmark::State &state, FrameSize size, Layout layout)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    const size_t n = size_t(size.width) * size.height;
    for (auto _ : state) {
        auto *scratch = static_cast<uint8_t *>(std::malloc(n * layout.channels));
        literal::convertToScratch(bytes.data(), n, layout.bpp, layout.channels, scratch);
        benchmark::DoNotOptimize(scratch);
        benchmark::ClobberMemory();
        std::free(scratch);
    }
}

void literalScaling(benchmark::State &state, FrameSize size, Layout layout)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    const size_t n = size_t(size.width) * size.height;
    std::vector<uint8_t> scratch(n * layout.channels);
    literal::convertToScratch(bytes.data(), n, layout.bpp, layout.channels, scratch.data());
    for (auto _ : state) {
        QImage scaled = literal::scaleScratch(scratch.data(), size.width, size.height,
                                              layout.channels, labelWidth, labelHeight);
        benchmark::DoNotOptimize(scaled);
    }
}

void literalPixmap(benchmark::State &state, FrameSize size, Layout layout)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    const QImage scaled = literal::scaledFrame(bytes.data(), size.width, size.height, layout.bpp,
                                               layout.channels, labelWidth, labelHeight);
    for (auto _ : state) {
        QPixmap pixmap = QPixmap::fromImage(scaled, Qt::AutoColor);
        benchmark::DoNotOptimize(pixmap);
    }
}

void programScaling(benchmark::State &state, FrameSize size, Layout layout, bool oneThread)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    if (oneThread)
        pool->setMaxThreadCount(1);
    for (auto _ : state) {
        QImage picture = scaleFrame(bytes.data(), size.width, size.height, layout.bpp,
                                    layout.channels, QSize(labelWidth, labelHeight));
        benchmark::DoNotOptimize(picture);
    }
    pool->setMaxThreadCount(threads);
}

void programPixmap(benchmark::State &state, FrameSize size, Layout layout)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    const QImage picture = scaleFrame(bytes.data(), size.width, size.height, layout.bpp,
                                      layout.channels, QSize(labelWidth, labelHeight));
    for (auto _ : state) {
        QPixmap pixmap = QPixmap::fromImage(picture, Qt::AutoColor);
        benchmark::DoNotOptimize(pixmap);
    }
}

struct Step
{
    const char *name;
    void (*run)(benchmark::State &, FrameSize, Layout);
};

void programScalingOneThread(benchmark::State &state, FrameSize size, Layout layout)
{
    programScaling(state, size, layout, true);
}

void programScalingPool(benchmark::State &state, FrameSize size, Layout layout)
{
    programScaling(state, size, layout, false);
}

const Step literalSteps[] = {{"scratch conversion (with its malloc and free)", literalConversion},
                             {"scaled() of the Grayscale8 / RGB888 image", literalScaling},
                             {"QPixmap::fromImage", literalPixmap}};
const Step programSteps[] = {{"scaleFrame, one thread", programScalingOneThread},
                             {"scaleFrame, thread pool", programScalingPool},
                             {"QPixmap::fromImage", programPixmap}};

// The best repetition of each benchmark, by name, in milliseconds. Other work on the
// machine only ever adds time, and more to the path that uses more threads, so the best
// of five is the fairer comparison.
class Collector : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                bestMs[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        std::fputc('.', stderr);
        std::fflush(stderr);
    }

    // Negative when the benchmark did not run.
    double ms(const std::string &name) const
    {
        const auto found = bestMs.find(name);
        return found == bestMs.end() ? -1 : found->second;
    }

private:
    std::map<std::string, double> bestMs;
};

template<typename Function, typename... Args>
void add(const std::string &name, Function function, Args... args)
{
    benchmark::RegisterBenchmark(name.c_str(), function, args...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(5)
        ->ComputeStatistics("min",
                            [](const std::vector<double> &times) {
                                return *std::min_element(times.begin(), times.end());
                            })
        ->ReportAggregatesOnly(true);
}

void registerDisplayBenchmarks()
{
    for (const FrameSize &size : frameSizes) {
        for (const Layout &layout : layouts) {
            add(displayName(size, layout, "program"), programPath, size, layout);
            add(displayName(size, layout, "literal"), literalPath, size, layout);
#ifdef MORAVEL_HAVE_OPENCV
            add(displayName(size, layout, "opencv"), openCvPath, size, layout);
#endif
        }
    }
    const FrameSize big = frameSizes[1];
    for (const Layout &layout : layouts) {
        if (std::strcmp(layout.name, "RAW16") == 0 || std::strcmp(layout.name, "MONO8") == 0)
            continue;
        for (const Step &step : literalSteps)
            add(std::string("step/literal/") + layout.name + "/" + step.name, step.run, big,
                layout);
        for (const Step &step : programSteps)
            add(std::string("step/program/") + layout.name + "/" + step.name, step.run, big,
                layout);
    }
}

std::string msText(double ms)
{
    if (ms < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f" : "%.1f", ms);
    return text;
}

std::string ratioText(double numerator, double denominator)
{
    if (numerator < 0 || denominator <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fx", numerator / denominator);
    return text;
}

void printDisplayTable(const Collector &results)
{
    std::printf("\n## Display path: one frame to the %dx%d label's pixmap\n\n", labelWidth,
                labelHeight);
    std::printf("Best of 5 runs of at least 0.2 s, milliseconds per frame.\n"
                "program: scaleFrame + fromImage + setPixmap, as processImageData;\n"
                "literal: scratch block + Grayscale8/RGB888 image + scaled() + fromImage;\n"
                "OpenCV: convertTo (16 bits) + resize INTER_AREA + cvtColor (colour) + "
                "fromImage.\n\n");
    std::printf("| frame | format | program | literal | OpenCV | literal/program | "
                "OpenCV/program |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    for (const FrameSize &size : frameSizes) {
        for (const Layout &layout : layouts) {
            const double program = results.ms(displayName(size, layout, "program"));
            const double literal = results.ms(displayName(size, layout, "literal"));
            const double openCv = results.ms(displayName(size, layout, "opencv"));
            std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", sizeText(size).c_str(),
                        layout.name, msText(program).c_str(), msText(literal).c_str(),
                        msText(openCv).c_str(), ratioText(literal, program).c_str(),
                        ratioText(openCv, program).c_str());
        }
    }
#ifndef MORAVEL_HAVE_OPENCV
    std::printf("\nOpenCV: not built in (libopencv-dev was not found when configuring).\n");
#endif

    std::printf("\n## The steps at %s, milliseconds (best of 5 runs)\n\n",
                sizeText(frameSizes[1]).c_str());
    std::printf("| format | path | step | time |\n|---|---|---|---:|\n");
    for (const Layout &layout : layouts) {
        for (const char *path : {"literal", "program"}) {
            const bool isLiteral = std::strcmp(path, "literal") == 0;
            const Step *steps = isLiteral ? literalSteps : programSteps;
            const size_t count = isLiteral ? std::size(literalSteps) : std::size(programSteps);
            for (size_t i = 0; i < count; ++i) {
                const double ms = results.ms(std::string("step/") + path + "/" + layout.name + "/"
                                             + steps[i].name);
                if (ms >= 0)
                    std::printf("| %s | %s | %s | %s |\n", layout.name, path, steps[i].name,
                                msText(ms).c_str());
            }
        }
    }
}

// --- The display slot against one memcpy of the same frame -----------------------------

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The slot's whole work (showFrame) and one memcpy of the same frame, timed in pairs one
// after the other, so that both meet the same machine; the median of the pairs' ratios,
// for each format, screen ratio and thread count of the global pool.
void printSlotAgainstCopy(int pairs)
{
    const FrameSize size = frameSizes[1];
    QThreadPool *pool = QThreadPool::globalInstance();
    const int poolThreads = pool->maxThreadCount();
    std::vector<int> threadCounts;
    for (int threads : {1, 2, 4, 8, poolThreads})
        if (threads <= poolThreads
            && std::find(threadCounts.begin(), threadCounts.end(), threads) == threadCounts.end())
            threadCounts.push_back(threads);

    std::printf("\n## The display slot against one memcpy of the frame, %s, %d interleaved "
                "pairs\n\n",
                sizeText(size).c_str(), pairs);
    std::printf("The slot's work: the scaling threads woken, the picture at the label's device\n"
                "size, fromImage, the pixmap's ratio, setPixmap; locked: the picture alone, the\n"
                "time the slot holds the frame's lock. Medians of the pairs; threads: the global\n"
                "pool's maximum, the GUI thread included.\n\n");
    std::printf("| format | screen ratio | picture | threads | memcpy ms | slot ms | locked ms | "
                "slot / memcpy |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|\n");
    QLabel label;
    for (const Layout &layout : layouts) {
        if (std::strcmp(layout.name, "RAW16") == 0)
            continue;
        const std::vector<uint8_t> &bytes = frame(size, layout);
        std::vector<uint8_t> copy(bytes.size(), 0);
        for (const qreal ratio : {1.0, 2.0}) {
            const QSize device = QSize(labelWidth, labelHeight) * ratio;
            for (int threads : threadCounts) {
                pool->setMaxThreadCount(threads);
                showFrame(bytes, size, layout, ratio, label);
                std::vector<double> copyMs, slotMs, lockedMs, ratios;
                for (int i = 0; i < pairs; ++i) {
                    QElapsedTimer timer;
                    timer.start();
                    std::memcpy(copy.data(), bytes.data(), bytes.size());
                    benchmark::ClobberMemory();
                    const double copied = double(timer.nsecsElapsed()) / 1e6;
                    timer.start();
                    lockedMs.push_back(showFrame(bytes, size, layout, ratio, label));
                    const double shown = double(timer.nsecsElapsed()) / 1e6;
                    copyMs.push_back(copied);
                    slotMs.push_back(shown);
                    ratios.push_back(shown / copied);
                }
                std::printf("| %s | %.0f | %dx%d | %d | %s | %s | %s | %.2fx |\n", layout.name,
                            ratio, device.width(), device.height(), threads,
                            msText(median(copyMs)).c_str(), msText(median(slotMs)).c_str(),
                            msText(median(lockedMs)).c_str(), median(ratios));
                std::fflush(stdout);
            }
        }
    }
    pool->setMaxThreadCount(poolThreads);
}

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

// Takes --name=value out of the arguments.
double takeOption(int &argc, char **argv, const char *name, double fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    double value = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = std::atof(argv[i] + prefix.size());
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return value;
}

// The 1, 5 and 15 minute load averages where the system tells them: figures taken on a
// busy machine are slower, the multi-threaded ones most.
std::string loadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> fields = file.readLine().split(' ');
    return fields.size() < 3 ? "unknown"
                             : (fields[0] + " " + fields[1] + " " + fields[2]).toStdString();
}

void printMachine()
{
    std::printf("# moravel_bench\n\n");
    std::printf("Hardware threads: %u; Qt thread pool: %d threads; Qt %s; compiler: %s\n",
                std::thread::hardware_concurrency(),
                QThreadPool::globalInstance()->maxThreadCount(), qVersion(),
#if defined(__clang__)
                "clang " __clang_version__
#elif defined(__GNUC__)
                "g++ " __VERSION__
#else
                "unknown"
#endif
    );
    std::printf("Load average at the start: %s\n", loadAverage().c_str());
#ifdef MORAVEL_HAVE_OPENCV
    std::printf("OpenCV %s, %d threads\n", CV_VERSION, cv::getNumThreads());
#else
    std::printf("OpenCV: not built in (libopencv-dev was not found when configuring)\n");
#endif
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = takeOption(argc, argv, "seconds", 10);
    const double pumpSeconds = takeOption(argc, argv, "pump-seconds", 3);
    const int pairs = int(takeOption(argc, argv, "pairs", 200));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    printMachine();
    std::fflush(stdout);
    registerDisplayBenchmarks();
    Collector results;
    benchmark::RunSpecifiedBenchmarks(&results);
    std::fputc('\n', stderr);
    printDisplayTable(results);
    std::fflush(stdout);
    if (pairs > 0)
        printSlotAgainstCopy(pairs);
    if (pumpSeconds > 0)
        printPump(pumpSeconds);
    std::fflush(stdout);
    if (seconds > 0)
        printEndToEnd(seconds);
    std::printf("\nLoad average at the end: %s\n", loadAverage().c_str());
    return 0;
}
