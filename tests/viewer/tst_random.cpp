// Random sequences of user actions on the real window while the simulated camera library
// fails random calls with random statuses. After every action the window must still hold
// together: the capture thread never runs on a missing camera or missing buffers, nor
// sees them change under it; the log holds only the program's own lines; the title is
// the program's; the event loop still answers.
//
// MORAVEL_RANDOM_SEED=n replays a run (the seed is printed at the start), and
// MORAVEL_RANDOM_ACTIONS=n sets its length (for a long run, e.g. 100000).
#include "support.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>

using support::widget;

namespace {

#if defined(MORAVEL_TSAN) || defined(__SANITIZE_ADDRESS__)
const int defaultActions = 2000;
// A sanity bound against a drowned or blocked event loop, not a speed target.
const int responsiveBoundMs = 10000;
#else
const int defaultActions = 5000;
const int responsiveBoundMs = 2000;
#endif

const int controlIds[]
    = {CONTROL_GAIN,    CONTROL_OFFSET,  CONTROL_EXPOSURE, CONTROL_TRANSFERBIT, CONTROL_USBTRAFFIC,
       CONTROL_BIN_2X2, CONTROL_BIN_3X3, CONTROL_BIN_4X4,  CONTROL_COLOR_SENSOR};

// Small sensors keep the display cheap, so the run spends its time on the actions.
const char cameras[] = "color:160x120,mono:128x96,mono:64x48";

uint64_t seedFromEnvironment()
{
    bool ok = false;
    const uint64_t seed = qEnvironmentVariable("MORAVEL_RANDOM_SEED").toULongLong(&ok);
    if (ok)
        return seed;
    return uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
}

int actionsFromEnvironment()
{
    bool ok = false;
    const int actions = qEnvironmentVariableIntValue("MORAVEL_RANDOM_ACTIONS", &ok);
    return ok && actions > 0 ? actions : defaultActions;
}

// Every line the window writes: the fixed texts, and patterns for the lines that carry a
// count, an index, an id or a setting. "Capture thread did not stop ..." is left out on
// purpose: nothing here hangs the SDK, so a stop that gives up is a fault.
class LogTexts
{
public:
    LogTexts()
        : exact {"Start to Initialize Resource ...",
                 "InitTARNIXResource failed ...",
                 "Finish Initialize Resource ...",
                 "ScanTARNIX no Camera be found ...",
                 "OpenTARNIX failed ...",
                 "Start to connect Camera ...",
                 "SetTARNIXReadMode failed ...",
                 "SetTARNIXStreamMode failed ...",
                 "InitTARNIX Failed ...",
                 "GetTARNIXChipInfo failed ...",
                 "SetTARNIXBinMode failed ...",
                 "SetTARNIXResolution failed ...",
                 "SetTARNIXDebayerOnOff failed ...",
                 "SetTARNIXParam(CONTROL_TRANSFERBIT) failed ...",
                 "SetTARNIXParam(CONTROL_EXPOSURE) failed ...",
                 "SetTARNIXParam(CONTROL_GAIN) failed ...",
                 "SetTARNIXParam(CONTROL_OFFSET) failed ...",
                 "SetTARNIXParam(CONTROL_USBTRAFFIC) failed ...",
                 "GetTARNIXMemLength failed ...",
                 "Disconnected Camera ...",
                 "StopTARNIXLive() failed ...",
                 "CloseTARNIX() failed ...",
                 "ReleaseTARNIXResource() failed ...",
                 "Connect the camera first ...",
                 "BeginTARNIXLive() failed ...",
                 "Start capturing ...",
                 "Stop capturing ..."}
        , patterns {
              QRegularExpression("^Found [1-9][0-9]* Camera \\.\\.\\.$"),
              QRegularExpression("^GetTARNIXId\\(\\) [0-9]+ failed \\.\\.\\.$"),
              QRegularExpression("^Setup exposure -?[0-9]+(us|ms|s) (success|failed) \\.\\.\\.$"),
              QRegularExpression(
                  "^Setup (gain|offset|traffic) -?[0-9]+ (success|failed) \\.\\.\\.$"),
              QRegularExpression("^Setup (RAW8|RAW16|RGB24|MONO8|MONO16|1x1|2x2|3x3|4x4) "
                                 "(success|failed) \\.\\.\\.$")}
    { }

    // `ids`: every camera id the list has shown.
    bool known(const QString &line, const QSet<QString> &ids) const
    {
        if (exact.contains(line))
            return true;
        for (const QRegularExpression &pattern : patterns) {
            if (pattern.match(line).hasMatch())
                return true;
        }
        const QString connected = QStringLiteral("Connected Camera,the Camera ID is ");
        return line.startsWith(connected) && ids.contains(line.mid(connected.size()));
    }

private:
    const QSet<QString> exact;
    const QVector<QRegularExpression> patterns;
};

// One window's life: random actions, then the close.
class Player
{
public:
    Player(Moravel &window, std::mt19937_64 &rng)
        : window(window)
        , rng(rng)
    {
        // The journal tells whether an action began live mode, the only way to restart the
        // capture thread; it is emptied after every check.
        tarnixsim::clearJournal();
    }

    // Plays `count` actions, then closes the window. Empty, or what went wrong.
    QString play(int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString problem = step();
            if (!problem.isEmpty())
                return problem;
        }
        record("close");
        const State before = state();
        window.close();
        return check(before);
    }

    QString history() const { return recent.join("\n  "); }
    qint64 slowestAnswerMs = 0;
    QMap<QString, int> played;

private:
    struct State
    {
        bool running;
        TarnixHandle handle;
        const uint8_t *live;
        const uint8_t *image;
    };

    State state() const
    {
        LiveModeThread *thread = support::liveThread(window);
        return {thread && thread->isRunning(), camHandle, liveBuffer, imageBuffer};
    }

    int below(int n) { return int(rng() % uint64_t(n)); }
    // Mostly inside the widget's range, now and then just past either end.
    int around(int low, int high) { return low - 2 + below(high - low + 5); }

    // `kind` is what the summary counts; `detail` goes only into the failure report.
    void record(const QString &kind, const QString &detail = QString())
    {
        ++played[kind];
        recent.append(detail.isEmpty() ? kind : kind + ' ' + detail);
        if (recent.size() > 25)
            recent.removeFirst();
    }

    void pickFrom(const char *name)
    {
        auto *box = widget<QComboBox>(window, name);
        if (box->count() == 0) {
            record(QString("pick %1").arg(name), "(empty)");
            return;
        }
        const int index = below(box->count());
        record(QString("pick %1").arg(name),
               QString("%1 \"%2\"").arg(index).arg(box->itemText(index)));
        box->setCurrentIndex(index);
    }

    template<typename Widget> void setValue(const char *name)
    {
        auto *control = widget<Widget>(window, name);
        const int value = around(control->minimum(), control->maximum());
        record(QString("set %1").arg(name), QString::number(value));
        control->setValue(value);
    }

    void click(const char *name)
    {
        record(QString("click %1").arg(name));
        support::click(window, name);
    }

    void injectFault()
    {
        const std::vector<std::string> &functions = tarnixsim::functionNames();
        const std::string &function = functions[size_t(below(int(functions.size())))];
        int status;
        switch (below(5)) {
        case 0:
        case 1:
            status = -1;
            break;
        case 2:
            status = 1;
            break;
        case 3:
            status = 7;
            break;
        default:
            // Anything, 0 included: a call that claims success and writes nothing.
            status = below(4) == 0 ? 0 : int(uint32_t(rng()));
        }
        const int count = 1 + below(3);
        const bool perControl
            = (function == "SetTARNIXParam" || function == "GetTARNIXParamMinMaxStep"
               || function == "IsTARNIXControlAvailable")
            && below(2) == 0;
        const int control = perControl ? controlIds[below(int(std::size(controlIds)))] : -1;
        record(QString("fail %1").arg(QString::fromStdString(function)),
               QString("status %1 count %2 control %3").arg(status).arg(count).arg(control));
        tarnixsim::fail(function, status, count, control);
    }

    void runEvents()
    {
        const int ms = below(30);
        record("events", QString("%1 ms").arg(ms));
        QTest::qWait(ms);
    }

    QString step()
    {
        struct Action
        {
            int weight;
            std::function<void()> run;
        };
        const Action actions[] = {
            {3, [this] { click("pBtn_ScanCamera"); }},
            {3, [this] { pickFrom("comboBox_CameraList"); }},
            {2, [this] { pickFrom("comboBox_ReadModeList"); }},
            {6, [this] { click("pBtn_Connect"); }},
            {8, [this] { click("pBtn_Capture"); }},
            {4, [this] { click("pBtn_Stop"); }},
            {3, [this] { click("pBtn_Disconnect"); }},
            {3, [this] { pickFrom("comboBox_Format"); }},
            {3, [this] { pickFrom("comboBox_Bin"); }},
            {3, [this] { pickFrom("comboBox_Unit"); }},
            {3, [this] { setValue<QSpinBox>("spinBox_Exposure"); }},
            {3, [this] { setValue<QSlider>("hSlider_Exposure"); }},
            {3, [this] { setValue<QSlider>("hSlider_Gain"); }},
            {3, [this] { setValue<QSpinBox>("spinBox_Gain"); }},
            {3, [this] { setValue<QSlider>("hSlider_Offset"); }},
            {3, [this] { setValue<QSpinBox>("spinBox_Offset"); }},
            {3, [this] { setValue<QSlider>("hSlider_Traffic"); }},
            {3, [this] { setValue<QSpinBox>("spinBox_Traffic"); }},
            {8, [this] { runEvents(); }},
            {8, [this] { injectFault(); }},
            {1,
             [this] {
                 record("clear faults");
                 tarnixsim::clearFaults();
             }},
        };
        int total = 0;
        for (const Action &action : actions)
            total += action.weight;
        int pick = below(total);
        const State before = state();
        for (const Action &action : actions) {
            if (pick < action.weight) {
                action.run();
                break;
            }
            pick -= action.weight;
        }
        return check(before);
    }

    QString check(const State &before)
    {
        if (!answersQueuedCall())
            return QString("a queued call waited more than %1 ms").arg(responsiveBoundMs);
        const State after = state();
        if (after.running && (!after.handle || !after.live || !after.image))
            return "the capture thread runs without a camera or buffers";
        // Running before and after, and not begun again in between: the same run throughout.
        const bool ranThrough
            = before.running && after.running && tarnixsim::journal("BeginTARNIXLive").empty();
        tarnixsim::clearJournal();
        if (ranThrough
            && (before.handle != after.handle || before.live != after.live
                || before.image != after.image))
            return "the camera or the buffers changed under the running capture thread";

        auto *list = widget<QComboBox>(window, "comboBox_CameraList");
        for (int i = 0; i < list->count(); ++i) {
            if (!list->itemText(i).isEmpty())
                ids.insert(list->itemText(i));
        }
        QTextDocument *log = widget<QTextBrowser>(window, "textBrowser_Info")->document();
        for (; checkedLines < log->blockCount(); ++checkedLines) {
            const QString line = log->findBlockByNumber(checkedLines).text();
            if (!texts.known(line, ids))
                return QString("a log line that is not the program's: \"%1\"").arg(line);
        }

        QStringList alternatives;
        for (const QString &id : ids)
            alternatives.append(QRegularExpression::escape(id));
        const QRegularExpression title(
            QString("^TARNIX Qt Demo( \\| (%1))*$").arg(alternatives.join('|')));
        if (!title.match(window.windowTitle()).hasMatch())
            return QString("window title \"%1\"").arg(window.windowTitle());

        static const QRegularExpression frameText("^(Frame : [0-9]+)?$");
        static const QRegularExpression rateText("^(FPS : [0-9]+\\.[0-9]{4})?$");
        const QString frame = widget<QLabel>(window, "label_Frame")->text();
        const QString rate = widget<QLabel>(window, "label_FPS")->text();
        if (!frameText.match(frame).hasMatch() || !rateText.match(rate).hasMatch())
            return QString("labels \"%1\" and \"%2\"").arg(frame, rate);
        return QString();
    }

    // A call queued now runs within the bound: the GUI thread is neither blocked nor
    // buried under announcements from the capture thread.
    bool answersQueuedCall()
    {
        QObject receiver;
        bool ran = false;
        QElapsedTimer waited;
        waited.start();
        QMetaObject::invokeMethod(
            &receiver, [&ran] { ran = true; }, Qt::QueuedConnection);
        while (!ran && waited.elapsed() < responsiveBoundMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        slowestAnswerMs = qMax(slowestAnswerMs, waited.elapsed());
        // One processEvents call may run the whole backlog, so the time decides, not `ran`.
        return ran && waited.elapsed() <= responsiveBoundMs;
    }

    Moravel &window;
    std::mt19937_64 &rng;
    const LogTexts texts;
    QSet<QString> ids;
    int checkedLines = 0;
    QStringList recent;
};

} // namespace

class RandomActions : public QObject
{
    Q_OBJECT

private slots:
    void randomActions();
};

void RandomActions::randomActions()
{
    const uint64_t seed = seedFromEnvironment();
    const int actions = actionsFromEnvironment();
    qInfo("seed %" PRIu64 ", %d actions (replay: MORAVEL_RANDOM_SEED=%" PRIu64
          " MORAVEL_RANDOM_ACTIONS=%d)",
          seed, actions, seed, actions);
    std::mt19937_64 rng(seed);

    int played = 0;
    int windows = 0;
    qint64 slowestAnswerMs = 0;
    QMap<QString, int> counts;
    QElapsedTimer elapsed;
    elapsed.start();
    while (played < actions) {
        const int length = qMin(actions - played, 50 + int(rng() % 350));
        support::Window window;
        QVERIFY(tarnixsim::setCameras(cameras));
        Player player(*window, rng);
        const QString problem = player.play(length);
        if (!problem.isEmpty()) {
            QFAIL(qPrintable(QString("%1\n  seed %2, window %3, last actions:\n  %4")
                                 .arg(problem)
                                 .arg(seed)
                                 .arg(windows + 1)
                                 .arg(player.history())));
        }
        played += length;
        ++windows;
        slowestAnswerMs = qMax(slowestAnswerMs, player.slowestAnswerMs);
        for (auto it = player.played.cbegin(); it != player.played.cend(); ++it)
            counts[it.key()] += it.value();
    }
    QStringList summary;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        summary.append(QString("%1: %2").arg(it.key()).arg(it.value()));
    qInfo("%d actions in %d windows, %lld ms; slowest queued call %lld ms", played, windows,
          elapsed.elapsed(), slowestAnswerMs);
    qInfo("%s", qPrintable(summary.join(", ")));
}

QTEST_MAIN(RandomActions)
#include "tst_random.moc"
