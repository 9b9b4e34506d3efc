// The display path: one frame to the label's pixmap, the program's against the literal one
// and OpenCV, its steps, and the slot against one memcpy of the same frame.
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

// Both registration and the result tables build their names here, so the two have to agree to the
// letter: a 4096x2160 MONO16 frame on the program's path gives "display/4096x2160/MONO16/program".
// A name that differs is looked up in vain and prints as "-".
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
    // Made before the timer starts, so the cost of waking the threads counts in a caller's timing
    // of the whole function but not in the returned time.
    ScalingThreads threads;
    QElapsedTimer locked;
    locked.start();
    // The multiplication gives the size in device pixels: 511x321 at ratio 1, 1022x642 at ratio 2,
    // so four times the pixels to produce.
    QImage picture = threads.scale(bytes.data(), size.width, size.height, layout.bpp,
                                   layout.channels, QSize(labelWidth, labelHeight) * ratio);
    const double lockedMs = double(locked.nsecsElapsed()) / 1e6;
    // Set before the conversion, because the pixmap takes its ratio from the image. Without it a
    // 1022x642 picture would count as that many logical pixels and overflow the label instead of
    // filling 511x321.
    picture.setDevicePixelRatio(ratio);
    // The image is handed over as an rvalue, so Qt may reuse its buffer; picture must not be read
    // after this.
    label.setPixmap(QPixmap::fromImage(std::move(picture), Qt::AutoColor));
    return lockedMs;
}

// The frame is fetched before the loop, so filling it with random bytes on first use is not timed.
// The label outlives the iterations, so each setPixmap replaces the previous picture, as in a
// running window.
void programPath(benchmark::State &state, FrameSize size, Layout layout)
{
    const std::vector<uint8_t> &bytes = frame(size, layout);
    QLabel label;
    for (auto _ : state)
        showFrame(bytes, size, layout, 1, label);
}

// Ends at the pixmap, with no label to set it on, whereas programPath also pays for setPixmap.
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
    // RGB24 gives CV_8UC3, MONO16 and RAW16 give CV_16UC1, and MONO8 gives CV_8UC1. The Mat only
    // wraps the cached frame without copying it; the const_cast is there for the constructor, and
    // source is only read below.
    const int type = layout.channels == 3 ? CV_8UC3 : layout.bpp == 16 ? CV_16UC1 : CV_8UC1;
    const cv::Mat source(int(size.height), int(size.width), type,
                         const_cast<uint8_t *>(bytes.data()));
    // Declared outside the loop so that OpenCV allocates their memory in the first iteration and
    // reuses it in the later ones.
    cv::Mat eightBit, small, rgb;
    for (auto _ : state) {
        const cv::Mat *input = &source;
        if (layout.bpp == 16) {
            // convertTo rounds and saturates rather than dropping the low byte: 4863 / 256 =
            // 18.996 becomes 19, and 65535 / 256 = 255.996 rounds to 256 and is held at 255.
            source.convertTo(eightBit, CV_8U, 1.0 / 256);
            input = &eightBit;
        }
        cv::resize(*input, small, cv::Size(labelWidth, labelHeight), 0, 0, cv::INTER_AREA);
        QImage image;
        if (layout.channels == 3) {
            cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
            // The image borrows the Mat's memory, so the Mat must live until the pixmap is made.
            // The step is passed because QImage otherwise expects lines padded to 4 bytes: 511 RGB
            // pixels take 1533 bytes, which it would read as 1536, skewing the picture.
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
    // Counts pixels, not bytes. The scratch block holds one byte per sample, so a 4096x2160 frame
    // needs 8,847,360 bytes in MONO16 and three times that in RGB24.
    const size_t n = size_t(size.width) * size.height;
    for (auto _ : state) {
        // Allocated and freed inside the loop on purpose, since the literal path pays for a fresh
        // block with each frame.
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
    // Converted once, outside the timing, so that the loop measures the scaling alone.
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
    // Prepared once and kept const: fromImage gets it as an lvalue, so each iteration converts the
    // same intact picture.
    const QImage scaled = literal::scaledFrame(bytes.data(), size.width, size.height, layout.bpp,
                                               layout.channels, labelWidth, labelHeight);
    for (auto _ : state) {
        QPixmap pixmap = QPixmap::fromImage(scaled, Qt::AutoColor);
        benchmark::DoNotOptimize(pixmap);
    }
}

// Times scaleFrame by itself, without the ScalingThreads object that showFrame creates. The thread
// limit belongs to the process-wide pool, so the old value is saved first and put back at the end;
// otherwise the benchmarks that run afterwards would inherit the limit of one.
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

// One row of the steps table. The name is also the last part of the benchmark's name, so
// registration and lookup both read it from here.
struct Step
{
    const char *name;
    // A plain function pointer, which cannot carry an extra argument; that is why programScaling's
    // oneThread flag is fixed by the two small wrappers below.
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

// The order here is the order of the table's rows. "QPixmap::fromImage" stands in both arrays
// without a clash, because the benchmark names differ in their "step/literal/" and "step/program/"
// prefixes.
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
    // Returning false would make the library skip the benchmarks.
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // The library also reports its own aggregates, such as mean and median; only the "min"
            // statistic that add() attaches is kept. The key is function_name, the name as
            // registered, because the full name has suffixes for the minimum time and repetitions
            // that the tables' lookups do not include.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                bestMs[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        // Progress goes to stderr, so that stdout carries nothing but the tables.
        std::fputc('.', stderr);
        std::fflush(stderr);
    }

    // Negative when the benchmark did not run.
    double ms(const std::string &name) const
    {
        // The -1 for an absent name is what msText and ratioText turn into "-", and what the steps
        // table uses to leave a row out.
        const auto found = bestMs.find(name);
        return found == bestMs.end() ? -1 : found->second;
    }

private:
    std::map<std::string, double> bestMs;
};

template<typename Function, typename... Args>
void add(const std::string &name, Function function, Args... args)
{
    // Wall time is used because the scaling may run on several threads, and the CPU time of the
    // calling thread would miss the others' work. Five repetitions of at least 0.2 s make a second
    // or more for each benchmark. The unit set here is the one Collector stores, so it must stay
    // milliseconds.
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
    // The whole paths run for each size and layout, the single steps further down only at
    // 4096x2160.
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
        // MONO8 is left out of the steps, and RAW16 would repeat MONO16, having the same sample
        // size and channel count. That leaves MONO16 and RGB24.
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
            // Without OpenCV nothing is registered under this name, so the value is -1 and both of
            // its columns show "-".
            const double openCv = results.ms(displayName(size, layout, "opencv"));
            // The program's time is the divisor, so a ratio above 1 means the program is faster:
            // literal 30 ms against program 10 ms prints "3.0x".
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
            // Taken from the arrays themselves, as std::size does not work on the steps pointer.
            const size_t count = isLiteral ? std::size(literalSteps) : std::size(programSteps);
            for (size_t i = 0; i < count; ++i) {
                const double ms = results.ms(std::string("step/") + path + "/" + layout.name + "/"
                                             + steps[i].name);
                // Skips the layouts whose steps were not registered, and anything else that did
                // not run.
                if (ms >= 0)
                    std::printf("| %s | %s | %s | %s |\n", layout.name, path, steps[i].name,
                                msText(ms).c_str());
            }
        }
    }
}

// --- The display slot against one memcpy of the same frame -----------------------------

// The slot's whole work (showFrame) and one memcpy of the same frame, timed in pairs one
// after the other, so that both meet the same machine; the median of the pairs' ratios,
// for each format, screen ratio and thread count of the global pool.
} // namespace

// Needs at least one pair, since median() reads the middle element of its values. It changes the
// global pool's thread limit as it goes and restores it before returning.
void printSlotAgainstCopy(int pairs)
{
    const FrameSize size = frameSizes[1];
    QThreadPool *pool = QThreadPool::globalInstance();
    const int poolThreads = pool->maxThreadCount();
    std::vector<int> threadCounts;
    // Keeps the counts the pool allows, each once, and always its own maximum: a pool of 6 gives
    // 1, 2, 4, 6, and a pool of 4 gives 1, 2, 4.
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
        // Filled with zeros so that its pages are already mapped; otherwise the first memcpy would
        // be charged for the page faults.
        std::vector<uint8_t> copy(bytes.size(), 0);
        for (const qreal ratio : {1.0, 2.0}) {
            // Only for the printed size; showFrame repeats the same calculation for the picture it
            // makes.
            const QSize device = QSize(labelWidth, labelHeight) * ratio;
            for (int threads : threadCounts) {
                pool->setMaxThreadCount(threads);
                // An untimed run after each change of thread count or ratio, so that the first
                // pair does not pay for starting threads or first allocations.
                showFrame(bytes, size, layout, ratio, label);
                std::vector<double> copyMs, slotMs, lockedMs, ratios;
                for (int i = 0; i < pairs; ++i) {
                    QElapsedTimer timer;
                    timer.start();
                    std::memcpy(copy.data(), bytes.data(), bytes.size());
                    // Makes the compiler treat the copied bytes as used, so the memcpy cannot be
                    // dropped.
                    benchmark::ClobberMemory();
                    const double copied = double(timer.nsecsElapsed()) / 1e6;
                    timer.start();
                    lockedMs.push_back(showFrame(bytes, size, layout, ratio, label));
                    const double shown = double(timer.nsecsElapsed()) / 1e6;
                    copyMs.push_back(copied);
                    slotMs.push_back(shown);
                    // The ratio is taken within each pair and the median afterwards, so a slow
                    // spell that hits both halves of a pair largely cancels out. A 4 ms copy and a
                    // 2 ms slot give 0.50.
                    ratios.push_back(shown / copied);
                }
                std::printf("| %s | %.0f | %dx%d | %d | %s | %s | %s | %.2fx |\n", layout.name,
                            ratio, device.width(), device.height(), threads,
                            msText(median(copyMs)).c_str(), msText(median(slotMs)).c_str(),
                            msText(median(lockedMs)).c_str(), median(ratios));
                // Each row takes a while to measure, so it is shown as soon as it is ready even
                // when stdout is a pipe or a file.
                std::fflush(stdout);
            }
        }
    }
    pool->setMaxThreadCount(poolThreads);
}

void runDisplayBenchmarks()
{
    // Registration has to come first, as the library runs just what is registered at the time of
    // the call. Passing the Collector replaces the library's own console report, and the table is
    // printed once all results are in.
    registerDisplayBenchmarks();
    Collector results;
    benchmark::RunSpecifiedBenchmarks(&results);
    std::fputc('\n', stderr);
    printDisplayTable(results);
}

} // namespace bench
