// The window offscreen on the GenICam library, streaming from Aravis's GigE Vision fake
// camera or the emulated USB3 Vision camera of the tests: the frames per second it
// receives and shows, and the CPU the whole process takes. bench/genicam_bench.sh runs it
// in a network namespace beside arv-camera-test-0.8, bench/u3v_bench.sh beside the same
// tool on the emulated camera.
//
//   genicam_bench [seconds, default 10] [camera id, default Aravis-Fake-GV01] [traffic=N]
//
// traffic=N sets Traffic to N (0..100) after Connect: 0 leaves the camera its whole link
// (Connect starts it at 50, three quarters).
//
// Prints one line: "viewer <received/s> <shown/s> <CPU %> <frames> <seconds> <pixel format>
// <packet size> <Stop ms>", or a message on stderr and exit status 1.

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "camerastate.h"
#include "gigesupport.h"
#include "moravel.h"
#include "tarnix.h"
#include "windowhelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QtTest>

#include <sys/resource.h>

#include <cstdio>

namespace {

using support::click;
using support::widget;


QString lastLogLine(QWidget &window)
{
    return widget<QTextBrowser>(window, "textBrowser_Info")->toPlainText().section('\n', -1);
}

double cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the frames the label shows: a queued call to the window after which the label
// holds another pixmap.
class ShownCounter : public QObject
{
public:
    explicit ShownCounter(QLabel *label)
        : label(label)
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MetaCall || inside)
            return false;
        const qint64 before = label->pixmap(Qt::ReturnByValue).cacheKey();
        inside = true;
        watched->event(event);
        inside = false;
        if (label->pixmap(Qt::ReturnByValue).cacheKey() != before)
            ++shown;
        return true;
    }

    uint64_t shown = 0;

private:
    QLabel *label;
    bool inside = false;
};

int fail(const QString &message)
{
    std::fprintf(stderr, "genicam_bench: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // GigE Vision is on unless the interfaces leave it out.
    const bool gige = !qEnvironmentVariableIsSet("TARNIX_GENICAM_INTERFACES")
        || qEnvironmentVariable("TARNIX_GENICAM_INTERFACES").contains("GigEVision");
    if (gige && !support::onlyLoopback())
        return fail("GigE Vision discovery broadcasts on every interface: run this in a "
                    "network namespace with only lo (bench/genicam_bench.sh does)");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? QString(argv[1]).toDouble() : 10.0;
    if (!(seconds > 0))
        return fail("usage: genicam_bench [seconds] [camera id] [traffic=N]");
    const QString cameraId = argc > 2 ? QString(argv[2]) : QString("Aravis-Fake-GV01");
    if (!support::notOnGenicamLibrary().isEmpty())
        return fail(support::notOnGenicamLibrary());

    Moravel window;
    window.show();
    click(window, "pBtn_ScanCamera");
    auto *list = widget<QComboBox>(window, "comboBox_CameraList");
    if (list->findText(cameraId) < 0)
        return fail(QString("the scan did not list ") + cameraId);
    list->setCurrentIndex(list->findText(cameraId));
    click(window, "pBtn_Connect");
    if (lastLogLine(window) != QString("Connected Camera,the Camera ID is ") + cameraId)
        return fail("connect failed: " + lastLogLine(window));
    // MONO8 is offered when the library is told the sensor is mono (TARNIX_GENICAM_SENSOR).
    auto *format = widget<QComboBox>(window, "comboBox_Format");
    if (format->findText("MONO8") < 0)
        return fail("no MONO8 format (TARNIX_GENICAM_SENSOR=mono?)");
    format->setCurrentText("MONO8");
    if (argc > 3 && QString(argv[3]).startsWith("traffic="))
        widget<QSpinBox>(window, "spinBox_Traffic")->setValue(QString(argv[3]).mid(8).toInt());

    click(window, "pBtn_Capture");
    // The stream settles (first frames, packet resends) before the figures start.
    QTest::qWait(2000);
    ShownCounter counter(widget<QLabel>(window, "label_Image"));
    window.installEventFilter(&counter);
    const uint32_t framesBefore = frameCount;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(int(seconds * 1000));
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const uint32_t frames = frameCount - framesBefore;
    window.removeEventFilter(&counter);

    // What the camera was set to, through a connection of Aravis's own, which only a GigE
    // Vision camera allows beside the library's.
    QString pixelFormat = format->currentText();
    long long packetSize = 0;
    GError *error = nullptr;
    if (ArvCamera *camera = gige ? arv_camera_new(qPrintable(cameraId), &error) : nullptr) {
        ArvDevice *device = arv_camera_get_device(camera);
        if (const char *name = arv_device_get_string_feature_value(device, "PixelFormat", &error))
            pixelFormat = name;
        g_clear_error(&error);
        packetSize = arv_device_get_integer_feature_value(device, "GevSCPSPacketSize", &error);
        g_object_unref(camera);
    }
    g_clear_error(&error);

    const qint64 stopMs = support::timedClick(window, "pBtn_Stop");
    click(window, "pBtn_Disconnect");
    window.close();
    std::printf("viewer %.1f %.1f %.0f %u %.2f %s %lld %lld\n", frames / elapsed,
                double(counter.shown) / elapsed, 100.0 * cpu / elapsed, frames, elapsed,
                qPrintable(pixelFormat), packetSize, static_cast<long long>(stopMs));
    return 0;
}
