// Figures for the display path, the capture pump and the whole window on the simulated
// camera, printed as tables of times and ratios. scripts/bench.sh builds and runs it.
//
//   moravel_bench [--seconds=N] [--pump-seconds=N] [--pairs=N] [Google Benchmark flags]
//
// --seconds: length of each end-to-end run (10); --pump-seconds: of the pump run (3);
// --pairs: slot and memcpy pairs per row of the slot's table (200).
#include "common.h"

#include <benchmark/benchmark.h>
#ifdef MORAVEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <QApplication>
#include <QFile>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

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
    bench::runDisplayBenchmarks();
    std::fflush(stdout);
    if (pairs > 0)
        bench::printSlotAgainstCopy(pairs);
    if (pumpSeconds > 0)
        bench::printPump(pumpSeconds);
    std::fflush(stdout);
    if (seconds > 0)
        bench::printEndToEnd(seconds);
    std::printf("\nLoad average at the end: %s\n", loadAverage().c_str());
    return 0;
}
