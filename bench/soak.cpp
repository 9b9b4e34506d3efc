// Long runs of the window on the simulated camera, with the figures that show whether it
// leaks or slows down:
//   1. a tiny frame at a very high rate: how far the GUI thread falls behind the capture
//      thread's announcements, and how long a Stop click waits for its log line;
//   2. Capture/Stop cycles, half of them stopped while a frame is in flight;
//   3. format and bin changes while streaming;
//   4. streaming at the simulated camera's fastest rate for a number of minutes.
// Prints resident memory, open descriptors and threads at the start and the end, frames
// received and dropped, the longest Stop, and a verdict per criterion; exits 1 if one fails.
//
// Usage: soak [minutes of streaming, default 30] [--cycles N] [--changes N] [--fast SECONDS]
#include "camerastate.h"
#include "livemodethread.h"
#include "moravel.h"
#include "processfigures.h"
#include "tarnix_sim.h"
#include "windowhelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <malloc.h>

namespace {

using support::captureStop;
using support::capturing;
using support::click;
using support::runUntil;
using support::timedClick;
using support::widget;
using soak::Figures;
using soak::print;
using soak::residentKiB;

// Taken with the log pane emptied: its lines are the program's record of what the user
// did, so they grow with the clicks (about 2,000 lines for the cycles), not with time.
Figures figures(QTextBrowser *log)
{
    log->clear();
    // Qt's global thread pool (image conversion and scaling use it) keeps idle threads
    // for 30 s; they are the pool's, not this program's, so it is emptied before counting.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The simulated library's call journal is the test interface's memory, not ours.
    tarnixsim::clearJournal();
    return soak::processFigures();
}

// --- The window ----------------------------------------------------------------------------

QString lastLogLine(QWidget &window)
{
    QTextDocument *log = widget<QTextBrowser>(window, "textBrowser_Info")->document();
    return log->lastBlock().text();
}

void runFor(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

bool connectFirstCamera(QWidget &window)
{
    click(window, "pBtn_ScanCamera");
    click(window, "pBtn_Connect");
    return lastLogLine(window).startsWith("Connected Camera,the Camera ID is ");
}

// --- Published frames ----------------------------------------------------------------------

// Follows the frames that reach the display, by the sequence number the simulated camera
// writes into each: a gap is frames that were received or made but never shown.
class ShownFrames : public QObject
{
public:
    void follow(LiveModeThread *thread)
    {
        connect(thread, &LiveModeThread::gotImageData, this, &ShownFrames::look,
                Qt::QueuedConnection);
    }
    void restart() { last = -1; }

    uint64_t shown = 0;
    uint64_t gaps = 0;

private:
    void look()
    {
        lockImage();
        if (imageBuffer && imageWidth != 0) {
            const int64_t sequence = tarnixsim::frameSequence(imageBuffer);
            if (sequence != last) {
                ++shown;
                if (last >= 0 && sequence > last + 1)
                    gaps += uint64_t(sequence - last - 1);
                last = sequence;
            }
        }
        unlockImage();
    }

    int64_t last = -1;
};

// --- Verdicts ------------------------------------------------------------------------------

int failures = 0;

void verdict(bool ok, const QString &what)
{
    std::printf("%s  %s\n", ok ? "PASS" : "FAIL", qPrintable(what));
    failures += ok ? 0 : 1;
}

// --- 1. A tiny frame at a very high rate ---------------------------------------------------

// Counts the capture thread's announcements as they are emitted and as the window
// receives them; the difference is the GUI thread's queue of announcements.
class Announcements : public QObject
{
public:
    explicit Announcements(QWidget &window, LiveModeThread *thread)
    {
        window.installEventFilter(this);
        for (auto signal :
             {&LiveModeThread::gotImageData, &LiveModeThread::showFPS, &LiveModeThread::showFrame})
            connect(
                thread, signal, this, [this] { ++emitted; }, Qt::DirectConnection);
    }
    std::atomic<uint64_t> emitted {0};
    std::atomic<uint64_t> delivered {0};

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++delivered;
        return false;
    }
};

void fastCamera(int seconds)
{
    std::printf("\n== 1. Tiny frame (mono 64x48), unpaced, %d s of streaming\n", seconds);
    tarnixsim::reset();
    tarnixsim::setCameras("mono:64x48");
    tarnixsim::setUnpaced(true);
    Moravel window(nullptr);
    window.show();
    if (!connectFirstCamera(window)) {
        verdict(false, "connect the 64x48 camera");
        return;
    }
    auto *thread = window.findChild<LiveModeThread *>();
    Announcements announcements(window, thread);
    QPushButton *stop = widget<QPushButton>(window, "pBtn_Stop");
    const long rssBefore = residentKiB();

    // The GUI thread may be buried, so the sampling and the Stop click come from another
    // thread; the click is posted, as the window system would deliver it.
    std::atomic<uint64_t> maxPending {0};
    std::atomic<bool> stopLogged {false};
    std::atomic<int64_t> clickedAtUs {0};
    const auto origin = std::chrono::steady_clock::now();
    auto sinceUs = [origin] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - origin)
            .count();
    };
    int64_t loggedAtUs = 0;
    QEventLoop loop;
    QObject::connect(widget<QTextBrowser>(window, "textBrowser_Info"), &QTextBrowser::textChanged,
                     &loop, [&] {
                         if (!stopLogged && lastLogLine(window) == captureStop) {
                             loggedAtUs = sinceUs();
                             stopLogged = true;
                             loop.quit();
                         }
                     });
    std::thread sampler([&] {
        int64_t nextPrint = 1000000;
        while (!stopLogged) {
            const int64_t now = sinceUs();
            const uint64_t emitted = announcements.emitted;
            const uint64_t delivered = announcements.delivered;
            const uint64_t pending = emitted > delivered ? emitted - delivered : 0;
            maxPending = std::max<uint64_t>(maxPending, pending);
            if (now >= nextPrint) {
                std::printf("  %5.1f s: %9u frames, %10llu announced, %10llu handled, %9llu "
                            "waiting\n",
                            now / 1e6, frameCount.load(), (unsigned long long)emitted,
                            (unsigned long long)delivered, (unsigned long long)pending);
                std::fflush(stdout);
                nextPrint += 1000000;
            }
            if (clickedAtUs == 0 && now >= int64_t(seconds) * 1000000) {
                clickedAtUs = sinceUs();
                QMetaObject::invokeMethod(stop, "click", Qt::QueuedConnection);
            }
            // The simulated library's call journal is the test interface's memory, not ours.
            tarnixsim::clearJournal();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    click(window, "pBtn_Capture");
    loop.exec();
    sampler.join();
    const uint32_t frames = frameCount;
    const double stopMs = (loggedAtUs - clickedAtUs) / 1000.0;
    const uint64_t waiting = announcements.emitted - announcements.delivered;
    const long rssAfter = residentKiB();
    QElapsedTimer drain;
    drain.start();
    runUntil([&] { return announcements.delivered >= announcements.emitted; }, 600000);
    std::printf("  frames received %u (%.0f per second); announcements emitted %llu, handled "
                "%llu\n",
                frames, frames / (clickedAtUs / 1e6), (unsigned long long)announcements.emitted,
                (unsigned long long)announcements.delivered);
    std::printf("  longest queue of announcements %llu; %llu still waiting when Stop logged, "
                "drained %lld ms later\n",
                (unsigned long long)maxPending.load(), (unsigned long long)waiting,
                drain.elapsed());
    std::printf("  Stop click to \"Stop capturing ...\": %.1f ms; resident memory grew %ld KiB\n",
                stopMs, rssAfter - rssBefore);
    verdict(maxPending < 1000,
            QString("queue of announcements stays short (longest %1)").arg(maxPending.load()));
    verdict(stopMs < 1000, QString("Stop answers within a second (%1 ms)").arg(stopMs, 0, 'f', 1));
    click(window, "pBtn_Disconnect");
    window.close();
}

// --- 2 to 4. The default camera ------------------------------------------------------------

struct Stops
{
    double longestMs = 0;
    double totalMs = 0;
    int count = 0;
    void add(double ms)
    {
        longestMs = std::max(longestMs, ms);
        totalMs += ms;
        ++count;
    }
};

void cycles(Moravel &window, int count, Stops &stops)
{
    std::printf("\n== 2. %d Capture/Stop cycles (paced), half stopped with a frame in flight\n",
                count);
    Stops inFlight, settled;
    for (int i = 0; i < count; ++i) {
        click(window, "pBtn_Capture");
        if (i % 2 == 0) {
            // Stop the moment the first frame has arrived: its announcements are still
            // queued and the thread is on its way to the next frame.
            QElapsedTimer waited;
            waited.start();
            while (frameCount.load() == 0 && waited.elapsed() < 5000)
                QThread::usleep(100);
            inFlight.add(double(timedClick(window, "pBtn_Stop")));
        } else {
            runUntil([] { return frameCount.load() >= 2; });
            runFor(5);
            settled.add(double(timedClick(window, "pBtn_Stop")));
        }
        if (!capturing(window) && lastLogLine(window) != captureStop) {
            verdict(false, QString("cycle %1 ended with \"%2\"").arg(i).arg(lastLogLine(window)));
            return;
        }
        if (i % 100 == 99) {
            tarnixsim::clearJournal();
            std::printf("  %4d cycles, resident %ld KiB\n", i + 1, residentKiB());
        }
    }
    runFor(20);
    std::printf("  Stop with a frame in flight: longest %.1f ms, mean %.1f ms\n",
                inFlight.longestMs, inFlight.totalMs / std::max(1, inFlight.count));
    std::printf("  Stop after the frames settled: longest %.1f ms, mean %.1f ms\n",
                settled.longestMs, settled.totalMs / std::max(1, settled.count));
    stops.add(inFlight.longestMs);
    stops.add(settled.longestMs);
}

void changes(Moravel &window, int count)
{
    std::printf("\n== 3. %d format and bin changes while streaming\n", count);
    auto *format = widget<QComboBox>(window, "comboBox_Format");
    auto *bin = widget<QComboBox>(window, "comboBox_Bin");
    double longestMs = 0;
    click(window, "pBtn_Capture");
    for (int i = 0; i < count; ++i) {
        QComboBox *box = i % 2 == 0 ? format : bin;
        const auto start = std::chrono::steady_clock::now();
        box->setCurrentIndex((box->currentIndex() + 1) % box->count());
        longestMs = std::max(
            longestMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!capturing(window)) {
            verdict(false, QString("capture runs again after change %1").arg(i));
            return;
        }
        runUntil([] { return frameCount.load() >= 1; });
    }
    click(window, "pBtn_Stop");
    // Back to the connect settings for the streaming phase.
    format->setCurrentText("RAW16");
    bin->setCurrentText("1x1");
    runFor(20);
    std::printf("  longest change (stop, set, start) %.1f ms\n", longestMs);
}

void streaming(Moravel &window, double minutes, Stops &stops, ShownFrames &shown)
{
    std::printf("\n== 4. %.1f minutes of streaming at the fastest rate (unpaced)\n", minutes);
    tarnixsim::setUnpaced(true);
    const tarnixsim::Counters before = tarnixsim::counters();
    shown.restart();
    shown.shown = shown.gaps = 0;
    click(window, "pBtn_Capture");
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 total = qint64(minutes * 60000);
    qint64 nextReport = 60000;
    uint32_t lastCount = 0;
    uint64_t received = 0;
    while (elapsed.elapsed() < total) {
        runFor(int(std::min<qint64>(1000, total - elapsed.elapsed())));
        tarnixsim::clearJournal();
        // frameCount is 32 bits and wraps; sum its steps.
        const uint32_t count = frameCount.load();
        received += uint32_t(count - lastCount);
        lastCount = count;
        if (elapsed.elapsed() >= nextReport || elapsed.elapsed() >= total) {
            std::printf("  %5.1f min: %llu frames received, %llu shown, resident %ld KiB\n",
                        elapsed.elapsed() / 60000.0, (unsigned long long)received,
                        (unsigned long long)shown.shown, residentKiB());
            std::fflush(stdout);
            nextReport += 60000;
        }
    }
    const double stopMs = double(timedClick(window, "pBtn_Stop"));
    received += uint32_t(frameCount.load() - lastCount);
    stops.add(stopMs);
    runFor(50);
    tarnixsim::setUnpaced(false);
    const tarnixsim::Counters after = tarnixsim::counters();
    const double seconds = elapsed.elapsed() / 1000.0;
    std::printf("  received %llu frames (%.0f per second), shown %llu (%.0f per second)\n",
                (unsigned long long)received, received / seconds, (unsigned long long)shown.shown,
                shown.shown / seconds);
    std::printf("  not shown (gaps in the shown frames' sequence numbers) %llu\n",
                (unsigned long long)shown.gaps);
    std::printf("  simulated camera: produced %llu, delivered %llu, dropped %llu\n",
                (unsigned long long)(after.produced - before.produced),
                (unsigned long long)(after.delivered - before.delivered),
                (unsigned long long)(after.dropped - before.dropped));
    std::printf("  Stop after streaming %.1f ms\n", stopMs);
    verdict(after.delivered - before.delivered == received,
            "every frame the camera delivered was received");
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress shows in a log file too
    // One malloc arena for every thread. With glibc's default of one per thread, the frame-
    // sized blocks that the capture thread and Qt's pool threads free stay in their arenas,
    // and resident memory rises by 10 to 25 MiB while the heap in use stays flat; the soak
    // is after the program's memory, not the allocator's.
    mallopt(M_ARENA_MAX, 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument("minutes", "Minutes of streaming at the fastest rate (30).");
    const QCommandLineOption cyclesOption("cycles", "Capture/Stop cycles (1000).", "n", "1000");
    const QCommandLineOption changesOption("changes", "Format and bin changes (200).", "n", "200");
    const QCommandLineOption fastOption("fast", "Seconds of the tiny fast frame (10); 0 skips it.",
                                        "seconds", "10");
    parser.addOptions({cyclesOption, changesOption, fastOption});
    parser.process(application);
    const double minutes = parser.positionalArguments().value(0, "30").toDouble();
    const int cycleCount = parser.value(cyclesOption).toInt();
    const int changeCount = parser.value(changesOption).toInt();
    const int fastSeconds = parser.value(fastOption).toInt();

    if (fastSeconds > 0)
        fastCamera(fastSeconds);

    tarnixsim::reset();
    Moravel window(nullptr);
    window.show();
    if (!connectFirstCamera(window)) {
        verdict(false, "connect the first default camera");
        return 1;
    }
    ShownFrames shown;
    shown.follow(window.findChild<LiveModeThread *>());

    // Warm-up: everything the run will allocate once (the display image, the pool's
    // threads, the toolkit's caches) is allocated before the start figures.
    for (int i = 0; i < 5; ++i) {
        click(window, "pBtn_Capture");
        runUntil([] { return frameCount.load() >= 3; });
        click(window, "pBtn_Stop");
    }
    // Every format with every bin, streaming, so that each frame size has been seen.
    auto *format = widget<QComboBox>(window, "comboBox_Format");
    auto *bin = widget<QComboBox>(window, "comboBox_Bin");
    click(window, "pBtn_Capture");
    for (int f = 0; f < format->count(); ++f) {
        format->setCurrentIndex(f);
        for (int b = 0; b < bin->count(); ++b) {
            bin->setCurrentIndex(b);
            runUntil([] { return frameCount.load() >= 3; });
        }
    }
    click(window, "pBtn_Stop");
    format->setCurrentText("RAW16");
    bin->setCurrentText("1x1");
    tarnixsim::setUnpaced(true);
    click(window, "pBtn_Capture");
    runFor(2000);
    click(window, "pBtn_Stop");
    tarnixsim::setUnpaced(false);
    runFor(100);
    QTextBrowser *log = widget<QTextBrowser>(window, "textBrowser_Info");
    const Figures start = figures(log);
    std::printf("\n== Default camera (colour 1920x1080), after warm-up\n");
    print("start", start);

    Stops stops;
    cycles(window, cycleCount, stops);
    print("now", figures(log));
    changes(window, changeCount);
    print("now", figures(log));
    streaming(window, minutes, stops, shown);
    runFor(100);
    const Figures end = figures(log); // connected and stopped, as at the start
    std::printf("\n== Result\n");
    print("start", start);
    print("end", end);
    // The run's own paced frame period: 20 ms exposure at connect.
    const double boundMs = 100 + 20;
    std::printf("longest Stop %.1f ms (bound: the 100 ms poll plus one 20 ms frame)\n",
                stops.longestMs);
    verdict(end.rssKiB - start.rssKiB < 1024,
            QString("resident memory flat (%1 KiB growth)").arg(end.rssKiB - start.rssKiB));
    verdict(end.heapKiB - start.heapKiB < 1024,
            QString("heap in use flat (%1 KiB growth)").arg(end.heapKiB - start.heapKiB));
    verdict(end.fds == start.fds,
            QString("descriptors back to %1 (%2)").arg(start.fds).arg(end.fds));
    verdict(end.threads == start.threads,
            QString("threads back to %1 (%2)").arg(start.threads).arg(end.threads));
    verdict(stops.longestMs <= boundMs,
            QString("every Stop within %1 ms (longest %2 ms)")
                .arg(boundMs)
                .arg(stops.longestMs, 0, 'f', 1));
    click(window, "pBtn_Disconnect");
    window.close();
    std::printf("%s\n", failures ? "SOAK FAILED" : "SOAK PASSED");
    return failures ? 1 : 0;
}
