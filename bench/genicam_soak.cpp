// Hours of use of the window on the GenICam library, with the emulated USB3 Vision camera
// of this process and a GigE Vision camera of a process of its own (the emulated one,
// fake-gige-camera, losing 0.1 % of its stream packets and resending them; or with
// --gige aravis, Aravis's fake camera): rounds of
// Scan, Connect, Capture, every setting, every format and bin, Stop and Disconnect, taking
// turns between the two cameras; every few minutes the USB camera unplugged while it
// streams and plugged in again, and the GigE camera killed while it streams and started
// again. Every minute, between two rounds (disconnected, the log pane emptied), it prints
// resident memory, the heap in use, open descriptors (less the emulator's, see
// emulatorListeners()) and threads; it passes only if every
// round streamed and the figures are flat after the warm-up (see verdicts()).
//
// bench/genicam_soak.sh runs it as it must run: in a network namespace of its own with
// only lo up, with the umockdev preload and the GenICam library swapped in.
//
// Usage: genicam_soak [minutes, default 60] [--warmup MINUTES] [--unplug-every SECONDS]
//                     [--restart-every SECONDS] [--gige emulated|aravis]
#include "camerastate.h"
#include "gigesupport.h"
#include "moravel.h"
#include "processfigures.h"
#include "u3vcamera.h"
#include "windowhelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QTextBrowser>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

using support::capturing;
using support::click;
using support::logLines;
using support::widget;

const char usbId[] = "Emulated-EMU-U3V-0001-EMU0001";
const char *gigeId = "Emulated-GigE-Emu-EMU0001";

QElapsedTimer sinceStart;

double minutesNow()
{
    return sinceStart.elapsed() / 60000.0;
}

// One failure of a round: printed with the log's last lines, counted.
int failures = 0;

bool fail(Moravel &w, const QString &what)
{
    const QStringList lines = logLines(w);
    std::printf("%6.2f min FAILED %s; log: %s\n", minutesNow(), qPrintable(what),
                qPrintable(lines.mid(std::max(0, int(lines.size()) - 6)).join(" / ")));
    ++failures;
    return false;
}

bool framesCome(int count, int timeoutMs = 10000)
{
    const uint32_t before = frameCount;
    return QTest::qWaitFor([&] { return frameCount >= before + uint32_t(count); }, timeoutMs);
}

// Scan, pick `id`, Connect and Capture; true once frames come.
bool stream(Moravel &w, const char *id)
{
    // A camera just plugged in or started may take a few scans to be listed.
    auto *list = widget<QComboBox>(w, "comboBox_CameraList");
    bool listed = false;
    for (int attempt = 0; attempt < 10 && !listed; ++attempt) {
        click(w, "pBtn_ScanCamera");
        listed = list->findText(id) >= 0;
        if (!listed)
            QTest::qWait(500);
    }
    if (!listed)
        return fail(w, QString("the scan did not list %1").arg(id));
    list->setCurrentIndex(list->findText(id));
    click(w, "pBtn_Connect");
    if (logLines(w).last() != support::connectedLine(id))
        return fail(w, QString("connect to %1").arg(id));
    click(w, "pBtn_Capture");
    if (!framesCome(3))
        return fail(w, QString("no frames from %1").arg(id));
    return true;
}

// A slider or spin box through its range's ends and middle, then back where it was.
template<typename Control>
void sweep(Control *control)
{
    const int was = control->value();
    for (int value : {control->minimum(), control->maximum(),
                      control->minimum() + (control->maximum() - control->minimum()) / 2})
        control->setValue(value);
    control->setValue(was);
}

// Every setting the window has, while it streams; true if frames still come after.
bool everySetting(Moravel &w, const char *id)
{
    sweep(widget<QSpinBox>(w, "spinBox_Exposure"));
    sweep(widget<QSlider>(w, "hSlider_Exposure"));
    auto *unit = widget<QComboBox>(w, "comboBox_Unit");
    const QString unitWas = unit->currentText();
    // Short exposures only: "s" with the number of milliseconds would stall the round.
    unit->setCurrentText("us");
    unit->setCurrentText(unitWas);
    for (const char *name : {"hSlider_Gain", "hSlider_Offset", "hSlider_Traffic"})
        sweep(widget<QSlider>(w, name));
    for (const char *name : {"spinBox_Gain", "spinBox_Offset", "spinBox_Traffic"})
        sweep(widget<QSpinBox>(w, name));
    auto *format = widget<QComboBox>(w, "comboBox_Format");
    auto *bin = widget<QComboBox>(w, "comboBox_Bin");
    const QString formatWas = format->currentText();
    for (int f = 0; f < format->count(); ++f) {
        format->setCurrentIndex(f);
        for (int b = 0; b < bin->count(); ++b) {
            bin->setCurrentIndex(b);
            if (!capturing(w) || !framesCome(2))
                return fail(w, QString("%1 streaming as %2, bin %3")
                                   .arg(id, format->currentText(), bin->currentText()));
        }
    }
    bin->setCurrentIndex(0);
    format->setCurrentText(formatWas);
    return capturing(w) && framesCome(2) ? true : fail(w, QString("%1 after the settings").arg(id));
}

bool stopAndDisconnect(Moravel &w, const char *id)
{
    click(w, "pBtn_Stop");
    if (capturing(w) || logLines(w).last() != support::captureStop)
        return fail(w, QString("Stop on %1").arg(id));
    click(w, "pBtn_Disconnect");
    if (logLines(w).last() != support::disconnected)
        return fail(w, QString("Disconnect from %1").arg(id));
    return true;
}

int rounds = 0;

void round(Moravel &w, const char *id)
{
    ++rounds;
    if (stream(w, id) && everySetting(w, id))
        stopAndDisconnect(w, id);
    else if (capturing(w) || w.windowTitle() != support::windowTitleText)
        stopAndDisconnect(w, id); // leave it as the next round expects it
}

// The camera lost while it streams: the frames stop, Stop and Disconnect still give their
// lines, and once it is back (`back`) it streams again.
template<typename Back>
void lose(Moravel &w, const char *id, const char *how, void (*lost)(), Back back)
{
    ++rounds;
    if (!stream(w, id))
        return;
    lost();
    QTest::qWait(1000);
    const uint32_t counted = frameCount;
    QTest::qWait(1000);
    if (frameCount != counted)
        fail(w, QString("frames from %1 after it was %2").arg(id, how));
    stopAndDisconnect(w, id);
    back();
    if (stream(w, id))
        stopAndDisconnect(w, id);
    std::printf("%6.2f min %s %s and back\n", minutesNow(), id, how);
}

u3v::U3vCamera *usbCamera = nullptr;
support::FakeCamera *gigeCamera = nullptr;

// The emulator's own descriptors: umockdev listens on a socket for each plugging-in of the
// USB camera (under <testbed>/ioctl/), and the emulator keeps them all, so they grow with
// the unplugs without being the program's.
int emulatorListeners()
{
    QFile sockets("/proc/self/net/unix");
    if (!sockets.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray::fromStdString(usbCamera->umockdevDir()) + "/ioctl/";
    QSet<QByteArray> inodes;
    for (const QByteArray &line : sockets.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 8 && fields[5] == "01" && fields[7].startsWith(prefix))
            inodes.insert("socket:[" + fields[6] + "]");
    }
    int count = 0;
    const QDir fds("/proc/self/fd");
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // readlink(), not QFile::symLinkTarget(), which makes "socket:[n]" a path.
        char target[64];
        const ssize_t length = readlink(qPrintable(fds.filePath(fd)), target, sizeof target);
        count += length > 0 && inodes.contains(QByteArray(target, int(length))) ? 1 : 0;
    }
    return count;
}

// Taken between two rounds, disconnected, with the log pane emptied: its lines are the
// record of the clicks, which grows with the run by design.
soak::Figures figures(Moravel &w)
{
    widget<QTextBrowser>(w, "textBrowser_Info")->clear();
    // Qt's global thread pool keeps idle threads for 30 s; they are the pool's.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    usbCamera->clearJournal(); // the emulator's record of register writes
    soak::Figures f = soak::processFigures();
    f.fds -= emulatorListeners();
    return f;
}

struct Sample
{
    double minute;
    soak::Figures figures;
};

// Flat after the warm-up, over the samples from `warmup` minutes on:
//  - descriptors and threads: the highest count of the last third of the samples is no
//    higher than the highest of the first third. Each sample is taken in the same state,
//    but a camera lost since its last round keeps its connection until it is opened again
//    (or closed), so a count may step up by the few descriptors of that connection and
//    back; something opened per round, per unplug or per restart and never closed climbs
//    instead (tens of rounds and several losses lie between the thirds).
//  - resident memory and heap in use: the least-squares line through the samples rises
//    less than 2 MiB over the hour (scaled to the span). A frame kept per round would be
//    0.3 to 0.9 MiB a round, tens of MiB an hour; a small block per call or per frame tens
//    of MiB too. What the allocator and Qt's caches move by between samples is a few
//    hundred KiB up or down, with no trend.
void verdicts(const std::vector<Sample> &samples, double warmup)
{
    std::vector<Sample> after;
    for (const Sample &s : samples)
        if (s.minute >= warmup)
            after.push_back(s);
    auto verdict = [](bool ok, const QString &what) {
        std::printf("%s  %s\n", ok ? "PASS" : "FAIL", qPrintable(what));
        failures += ok ? 0 : 1;
    };
    if (after.size() < 3) {
        verdict(false, QString("at least 3 samples after the warm-up (%1)").arg(after.size()));
        return;
    }
    auto slopePerHour = [&](long soak::Figures::*field) {
        double n = double(after.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Sample &s : after) {
            const double x = s.minute / 60.0, y = double(s.figures.*field);
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        return (n * sxy - sx * sy) / (n * sxx - sx * sx);
    };
    const double span = (after.back().minute - after.front().minute) / 60.0;
    const double bound = 2048 * std::max(1.0, span); // KiB
    for (auto field : {std::make_pair(&soak::Figures::rssKiB, "resident memory"),
                       std::make_pair(&soak::Figures::heapKiB, "heap in use")}) {
        const double rise = slopePerHour(field.first) * span;
        long low = after.front().figures.*field.first, high = low;
        for (const Sample &s : after) {
            low = std::min(low, s.figures.*field.first);
            high = std::max(high, s.figures.*field.first);
        }
        verdict(rise < bound, QString("%1 flat: its line rises %2 KiB over the %3 min after the "
                                      "warm-up (bound %4 KiB; samples %5 to %6 KiB)")
                                  .arg(field.second)
                                  .arg(rise, 0, 'f', 0)
                                  .arg(span * 60, 0, 'f', 0)
                                  .arg(bound, 0, 'f', 0)
                                  .arg(low)
                                  .arg(high));
    }
    const size_t third = std::max<size_t>(1, after.size() / 3);
    for (auto field : {std::make_pair(&soak::Figures::fds, "descriptors"),
                       std::make_pair(&soak::Figures::threads, "threads")}) {
        int first = 0, last = 0, low = after.front().figures.*field.first;
        for (size_t i = 0; i < after.size(); ++i) {
            const int value = after[i].figures.*field.first;
            low = std::min(low, value);
            if (i < third)
                first = std::max(first, value);
            if (i >= after.size() - third)
                last = std::max(last, value);
        }
        verdict(last <= first,
                QString("%1 flat: at most %2 in the first third after the warm-up, %3 in the "
                        "last (lowest %4)")
                    .arg(field.second)
                    .arg(first)
                    .arg(last)
                    .arg(low));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress shows in a log file too
    // One malloc arena, as in bench/soak.cpp: the soak is after the program's memory, not
    // what per-thread arenas keep of freed frames.
    mallopt(M_ARENA_MAX, 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument("minutes", "Minutes to run (60).");
    const QCommandLineOption warmupOption("warmup", "Minutes before the figures count (5).", "m",
                                          "5");
    const QCommandLineOption unplugOption("unplug-every", "Seconds between unplugs (180).", "s",
                                          "180");
    const QCommandLineOption restartOption("restart-every",
                                           "Seconds between GigE camera restarts (240).", "s",
                                           "240");
    const QCommandLineOption gigeOption("gige", "The GigE Vision camera: emulated or aravis.",
                                        "camera", "emulated");
    parser.addOptions({warmupOption, unplugOption, restartOption, gigeOption});
    parser.process(application);
    const double minutes = parser.positionalArguments().value(0, "60").toDouble();
    const double warmup = parser.value(warmupOption).toDouble();
    const qint64 unplugMs = parser.value(unplugOption).toLongLong() * 1000;
    const qint64 restartMs = parser.value(restartOption).toLongLong() * 1000;
    QString gigeProgram = FAKE_GIGE_CAMERA;
    QStringList gigeArguments = {"--size", "640x480", "--fps", "30", "--loss", "0.001"};
    if (parser.value(gigeOption) == "aravis") {
        gigeProgram = "arv-fake-gv-camera-0.8";
        gigeArguments = QStringList {"-i", "127.0.0.1"};
        gigeId = "Aravis-Fake-GV01";
    } else if (parser.value(gigeOption) != "emulated") {
        std::fprintf(stderr, "genicam_soak: --gige takes emulated or aravis\n");
        return 2;
    }

    if (!support::onlyLoopback()) {
        std::fprintf(stderr, "genicam_soak: run it where only lo is up (bench/genicam_soak.sh): "
                             "GigE Vision discovery broadcasts on every interface\n");
        return 2;
    }
    if (!support::notOnGenicamLibrary().isEmpty()) {
        std::fprintf(stderr, "genicam_soak: %s\n", qPrintable(support::notOnGenicamLibrary()));
        return 2;
    }
    u3v::U3vCamera usb;
    std::string error;
    if (!usb.start(&error)) {
        std::fprintf(stderr, "genicam_soak: the emulated USB3 Vision camera: %s\n", error.c_str());
        return 2;
    }
    support::FakeCamera gige;
    if (!gige.start(gigeProgram, gigeArguments)) {
        std::fprintf(stderr, "genicam_soak: %s did not start\n", qPrintable(gigeProgram));
        return 2;
    }
    usbCamera = &usb;
    gigeCamera = &gige;

    sinceStart.start();
    support::CameraWindow window;
    Moravel &w = *window;
    std::vector<Sample> samples;
    samples.push_back({0, figures(w)});
    print("start", samples.back().figures);
    qint64 nextSample = 60000, nextUnplug = unplugMs, nextRestart = restartMs;
    int unplugs = 0, restarts = 0;
    bool usbTurn = true;
    while (sinceStart.elapsed() < qint64(minutes * 60000)) {
        if (unplugMs > 0 && sinceStart.elapsed() >= nextUnplug) {
            lose(
                w, usbId, "unplugged", [] { usbCamera->unplug(); },
                [] { usbCamera->replug(); });
            ++unplugs;
            nextUnplug += unplugMs;
            continue;
        }
        if (restartMs > 0 && sinceStart.elapsed() >= nextRestart) {
            lose(
                w, gigeId, "killed", [] { gigeCamera->kill(SIGKILL); },
                [&] {
                    if (!gige.start(gigeProgram, gigeArguments))
                        fail(w, gigeProgram + " did not start again");
                });
            ++restarts;
            nextRestart += restartMs;
            continue;
        }
        const bool usbRound = usbTurn;
        round(w, usbTurn ? usbId : gigeId);
        usbTurn = !usbTurn;
        // Always after a plain round on the USB camera, so that every sample is taken in the
        // same state: a stopped connection keeps its last run's stream buffers (tens of
        // MiB for the USB camera, a few for the GigE one) until the next run or its close,
        // and the scan's handle keeps each camera open (the window never closes it).
        if (usbRound && sinceStart.elapsed() >= nextSample) {
            samples.push_back({minutesNow(), figures(w)});
            char when[16];
            std::snprintf(when, sizeof when, "%.1f min", samples.back().minute);
            std::printf("%d rounds, %d failures, the emulator's listeners %d: ", rounds,
                        failures, emulatorListeners());
            print(when, samples.back().figures);
            nextSample += 60000;
        }
    }
    std::printf("\n== Result: %.1f minutes, %d rounds (%d USB unplugs, %d GigE restarts), "
                "%d failed steps\n",
                minutesNow(), rounds, unplugs, restarts, failures);
    print("start", samples.front().figures);
    print("end", samples.back().figures);
    std::printf("%s  every round streamed (%d failed steps)\n", failures ? "FAIL" : "PASS",
                failures);
    verdicts(samples, warmup);
    std::printf("%s\n", failures ? "SOAK FAILED" : "SOAK PASSED");
    return failures ? 1 : 0;
}
