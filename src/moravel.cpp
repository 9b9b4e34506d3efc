#include "moravel.h"

#include "camerastate.h"
#include "display/scalingthreads.h"
#include "livemodethread.h"
#include "tarnix.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPixmap>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

qint64 captureStopTimeoutMs = 5000;

namespace {

const char windowTitleText[] = "TARNIX Qt Demo";

// Text from a 40-byte SDK buffer, bounded even when the SDK leaves out the NUL.
QString sdkText(const char (&buffer)[TARNIX_TEXT_LENGTH])
{
    return QString::fromUtf8(buffer, int(qstrnlen(buffer, TARNIX_TEXT_LENGTH - 1)));
}

// A range bound from the SDK, cut toward zero; a value no int can hold keeps `current`.
int rangeBound(double value, int current)
{
    if (!std::isfinite(value) || value <= double(INT_MIN) - 1.0 || value >= double(INT_MAX) + 1.0)
        return current;
    return int(value);
}

template<typename Widget> void mirrorValue(Widget *widget, int value)
{
    widget->blockSignals(true);
    widget->setValue(value);
    widget->blockSignals(false);
}

} // namespace

double exposureUnitFactor(const QString &unit)
{
    if (unit == QLatin1String("us"))
        return 1.0;
    if (unit == QLatin1String("ms"))
        return 1000.0;
    if (unit == QLatin1String("s"))
        return 1000000.0;
    return 1.0;
}

Moravel::Moravel(QWidget *parent)
    : QMainWindow(parent)
{
    ui.setupUi(this);
    log("Start to Initialize Resource ...");
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    retVal = InitTARNIXResource();
    if (retVal == -1)
        log("InitTARNIXResource failed ...");
    log("Finish Initialize Resource ...");

    // Start-up's initialisation is not counted, whatever it returned: the first Scan Camera
    // initialises again, which retries one that failed and repeats one that worked (both
    // camera libraries take a second call). Kept because that call order is observable
    // and the tests pin it (tst_form's startupLog, tst_connect's scanInitialisesResourceOnce).
    resourceReady = false;
    camHandle = nullptr;
    liveBuffer = nullptr;

    liveThread = new LiveModeThread(this);
    connectDisplay();
}

Moravel::~Moravel()
{
    // Destroyed without a close; a stop that already timed out is not waited for again.
    if (capturing() && !stopLive)
        stopCaptureThread();
    retVal = ReleaseTARNIXResource();
    if (capturing()) {
        // The SDK's frame call may hang. Qt aborts when a running QThread is destroyed, so
        // the thread object is left to delete itself if the call ever returns.
        liveThread->setParent(nullptr);
        connect(liveThread, &QThread::finished, liveThread, &QObject::deleteLater);
        if (liveThread->isFinished())
            delete liveThread;
        liveThread = nullptr;
    }
}

void Moravel::log(const QString &line)
{
    ui.textBrowser_Info->append(line);
}

bool Moravel::capturing() const
{
    return liveThread && liveThread->isRunning();
}

void Moravel::connectDisplay()
{
    connect(liveThread, SIGNAL(gotImageData()), this, SLOT(processImageData()),
            Qt::UniqueConnection);
    connect(liveThread, SIGNAL(showFPS()), this, SLOT(showFPS()), Qt::UniqueConnection);
    connect(liveThread, SIGNAL(showFrame()), this, SLOT(showFrame()), Qt::UniqueConnection);
}

void Moravel::disconnectDisplay()
{
    disconnect(liveThread, SIGNAL(gotImageData()), this, SLOT(processImageData()));
    disconnect(liveThread, SIGNAL(showFPS()), this, SLOT(showFPS()));
    disconnect(liveThread, SIGNAL(showFrame()), this, SLOT(showFrame()));
}

// The stop handshake: true once the capture thread has left its loop and finished.
// Gives up after captureStopTimeoutMs (the SDK's frame call may hang), changing nothing more.
bool Moravel::stopCaptureThread()
{
    disconnectDisplay();
    stopLive = true;
    QElapsedTimer waited;
    waited.start();
    while (stopLive) {
        if (waited.elapsed() >= captureStopTimeoutMs) {
            log("Capture thread did not stop ...");
            return false;
        }
        QThread::msleep(100);
    }
    // The flag is cleared just before run() returns; a Capture right after must find
    // the thread finished.
    liveThread->wait();
    return true;
}

// Before the handle or the buffers change: stops a running capture the way the Stop
// button does. False when the thread would not stop.
bool Moravel::stopCaptureIfRunning()
{
    if (capturing())
        on_pBtn_Stop_clicked();
    return !capturing();
}

// The stop path of Disconnect and close: true when the camera no longer streams, false
// when the handler has to end here (thread will not stop, or live mode would not end).
bool Moravel::endCaptureBeforeRelease()
{
    if (!capturing())
        return true;
    if (!stopCaptureThread())
        return false;
    retVal = StopTARNIXLive(camHandle);
    if (retVal == -1) {
        log("StopTARNIXLive() failed ...");
        return false;
    }
    return true;
}

void Moravel::on_pBtn_ScanCamera_clicked()
{
    log("Start to Initialize Resource ...");
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!resourceReady) {
        retVal = InitTARNIXResource();
        if (retVal == -1) {
            log("InitTARNIXResource failed ...");
            return;
        }
        resourceReady = true;
    }

    const uint32_t count = ScanTARNIX();
    if (count == 0) {
        log("ScanTARNIX no Camera be found ...");
        return;
    }
    log(QString("Found %1 Camera ...").arg(count));
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    QStringList ids;
    for (uint32_t i = 0; i < count; ++i) {
        char id[TARNIX_TEXT_LENGTH];
        std::memset(id, 0, sizeof id);
        retVal = GetTARNIXId(i, id);
        if (retVal == 0)
            ids.append(sdkText(id));
        else
            log(QString("GetTARNIXId() %1 failed ...").arg(i));
    }

    ui.comboBox_CameraList->blockSignals(true);
    ui.comboBox_CameraList->clear();
    ui.comboBox_CameraList->blockSignals(false);
    // Not blocked: the first id becomes current and opens through the list's own slot.
    ui.comboBox_CameraList->addItems(ids);
}

void Moravel::on_comboBox_CameraList_currentTextChanged(const QString &id)
{
    if (!stopCaptureIfRunning())
        return;
    // The replaced handle stays open on purpose: the SDK's call order closes a camera once, last.
    camHandle = OpenTARNIX(id.toLatin1().constData());
    // The buffers were sized for the camera connected before; this one is not connected.
    freeFrameBuffers();
    if (!camHandle) {
        log("OpenTARNIX failed ...");
        return;
    }

    uint32_t count = 0;
    retVal = GetTARNIXNumberOfReadModes(camHandle, &count);
    QStringList names;
    for (uint32_t i = 0; i < count; ++i) {
        char name[TARNIX_TEXT_LENGTH];
        std::memset(name, 0, sizeof name);
        retVal = GetTARNIXReadModeName(camHandle, i, name);
        if (retVal == 0)
            names.append(sdkText(name));
    }

    ui.comboBox_ReadModeList->blockSignals(true);
    ui.comboBox_ReadModeList->clear();
    ui.comboBox_ReadModeList->addItems(names);
    ui.comboBox_ReadModeList->blockSignals(false);
}

// One slider and spin box pair gets the camera's range for a control (the range it
// had when the query writes nothing) and a starting value held inside it.
void Moravel::loadRange(int controlId, QSlider *slider, QSpinBox *spinBox, int value)
{
    slider->blockSignals(true);
    spinBox->blockSignals(true);
    double min = slider->minimum();
    double max = slider->maximum();
    double increment = 1; // asked for, not used: the widgets step by 1
    retVal = GetTARNIXParamMinMaxStep(camHandle, controlId, &min, &max, &increment);
    const int low = rangeBound(min, slider->minimum());
    const int high = rangeBound(max, slider->maximum());
    slider->setMinimum(low);
    slider->setMaximum(high);
    spinBox->setMinimum(low);
    spinBox->setMaximum(high);
    slider->setValue(value);
    spinBox->setValue(slider->value());
    slider->blockSignals(false);
    spinBox->blockSignals(false);
}

// One SDK call of a sequence: its status goes to retVal, and -1 logs `failure` and gives
// false, so that the caller ends there.
bool Moravel::step(int status, const char *failure)
{
    retVal = status;
    if (retVal != -1)
        return true;
    log(failure);
    return false;
}

void Moravel::on_pBtn_Connect_clicked()
{
    log("Start to connect Camera ...");
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!stopCaptureIfRunning())
        return;

    // As in the camera list's slot, the replaced handle stays open on purpose.
    camHandle = OpenTARNIX(ui.comboBox_CameraList->currentText().toLatin1().constData());
    // The new handle is not connected until the sequence completes: a connect that
    // ends early leaves no buffers, so Capture cannot stream from it. It leaves this handle
    // open on purpose: a failed step undoes nothing, and Disconnect closes the camera.
    freeFrameBuffers();
    if (!camHandle) {
        log("OpenTARNIX failed ...");
        return;
    }
    if (!step(SetTARNIXReadMode(camHandle, uint32_t(ui.comboBox_ReadModeList->currentIndex())),
              "SetTARNIXReadMode failed ...")
        || !step(SetTARNIXStreamMode(camHandle, STREAM_MODE_LIVE), "SetTARNIXStreamMode failed ...")
        || !step(InitTARNIX(camHandle), "InitTARNIX Failed ..."))
        return;

    fillBinChoices();
    if (!step(GetTARNIXChipInfo(camHandle, &chipWidth, &chipHeight, &maxImageWidth,
                                &maxImageHeight, &pixelWidth, &pixelHeight, &chipBpp),
              "GetTARNIXChipInfo failed ...")
        || !step(SetTARNIXBinMode(camHandle, 1, 1), "SetTARNIXBinMode failed ...")
        || !step(SetTARNIXResolution(camHandle, 0, 0, maxImageWidth, maxImageHeight),
                 "SetTARNIXResolution failed ..."))
        return;
    fillFormatChoices();
    if (!step(SetTARNIXDebayerOnOff(camHandle, false), "SetTARNIXDebayerOnOff failed ...")
        || !step(SetTARNIXParam(camHandle, CONTROL_TRANSFERBIT, 16.0),
                 "SetTARNIXParam(CONTROL_TRANSFERBIT) failed ..."))
        return;
    presetExposure();
    if (!step(SetTARNIXParam(camHandle, CONTROL_EXPOSURE, 20000.0),
              "SetTARNIXParam(CONTROL_EXPOSURE) failed ...")
        || !startControls() || !allocateFrameBuffers())
        return;

    const QString id = ui.comboBox_CameraList->currentText();
    setWindowTitle(windowTitle() + " | " + id);
    log("Connected Camera,the Camera ID is " + id);
}

// Connect's choice of binnings: 1x1, and those the camera offers.
void Moravel::fillBinChoices()
{
    ui.comboBox_Bin->blockSignals(true);
    ui.comboBox_Bin->clear();
    ui.comboBox_Bin->addItem("1x1");
    if (IsTARNIXControlAvailable(camHandle, CONTROL_BIN_2X2) == 0)
        ui.comboBox_Bin->addItem("2x2");
    if (IsTARNIXControlAvailable(camHandle, CONTROL_BIN_3X3) == 0)
        ui.comboBox_Bin->addItem("3x3");
    if (IsTARNIXControlAvailable(camHandle, CONTROL_BIN_4X4) == 0)
        ui.comboBox_Bin->addItem("4x4");
    ui.comboBox_Bin->setCurrentText("1x1");
    ui.comboBox_Bin->blockSignals(false);
}

// Connect's choice of formats: a colour sensor's or a mono one's, at 16 bits.
void Moravel::fillFormatChoices()
{
    ui.comboBox_Format->blockSignals(true);
    ui.comboBox_Format->clear();
    if (IsTARNIXControlAvailable(camHandle, CONTROL_COLOR_SENSOR) == 0) {
        ui.comboBox_Format->addItem("RAW8");
        ui.comboBox_Format->addItem("RAW16");
        ui.comboBox_Format->addItem("RGB24");
        ui.comboBox_Format->setCurrentText("RAW16");
    } else {
        ui.comboBox_Format->addItem("MONO8");
        ui.comboBox_Format->addItem("MONO16");
        ui.comboBox_Format->setCurrentText("MONO16");
    }
    ui.comboBox_Format->blockSignals(false);
}

// Connect's exposure widgets: 20 in milliseconds.
void Moravel::presetExposure()
{
    ui.spinBox_Exposure->blockSignals(true);
    ui.comboBox_Unit->blockSignals(true);
    ui.hSlider_Exposure->blockSignals(true);
    ui.spinBox_Exposure->setValue(20);
    ui.hSlider_Exposure->setValue(20);
    ui.comboBox_Unit->clear();
    ui.comboBox_Unit->addItem("us");
    ui.comboBox_Unit->addItem("ms");
    ui.comboBox_Unit->addItem("s");
    ui.comboBox_Unit->setCurrentText("ms");
    ui.spinBox_Exposure->blockSignals(false);
    ui.comboBox_Unit->blockSignals(false);
    ui.hSlider_Exposure->blockSignals(false);
}

// Connect's gain, offset and traffic, in that order: each pair takes the camera's range and
// its starting value, and the camera that value (gain and offset 20 as such; traffic 50 as
// held inside the range). False, with the call's line, when one is refused.
bool Moravel::startControls()
{
    const struct
    {
        int control;
        QSlider *slider;
        QSpinBox *spinBox;
        int start;
        bool held; // the camera gets the slider's value, not `start`
        const char *failure;
    } controls[] = {
        {CONTROL_GAIN, ui.hSlider_Gain, ui.spinBox_Gain, 20, false,
         "SetTARNIXParam(CONTROL_GAIN) failed ..."},
        {CONTROL_OFFSET, ui.hSlider_Offset, ui.spinBox_Offset, 20, false,
         "SetTARNIXParam(CONTROL_OFFSET) failed ..."},
        {CONTROL_USBTRAFFIC, ui.hSlider_Traffic, ui.spinBox_Traffic, 50, true,
         "SetTARNIXParam(CONTROL_USBTRAFFIC) failed ..."},
    };
    for (const auto &c : controls) {
        loadRange(c.control, c.slider, c.spinBox, c.start);
        const double value = c.held ? double(c.slider->value()) : double(c.start);
        if (!step(SetTARNIXParam(camHandle, c.control, value), c.failure))
            return false;
    }
    return true;
}

// Connect's last step: the capture thread's buffer and the display's. False, with the
// line, when either could not be had.
bool Moravel::allocateFrameBuffers()
{
    const uint32_t liveLength = GetTARNIXMemLength(camHandle);
    liveBuffer = liveLength ? static_cast<uint8_t *>(std::malloc(liveLength)) : nullptr;
    // Asked again for the display's buffer instead of reusing the answer above: one call
    // for each buffer, the order tst_connect pins. Either answer may be 0; bufferLength
    // takes the smaller, so a library that answered differently the second time is never
    // written past.
    const uint32_t imageLength = GetTARNIXMemLength(camHandle);
    imageBuffer = imageLength ? static_cast<uint8_t *>(std::malloc(imageLength)) : nullptr;
    if (!liveBuffer || !imageBuffer) {
        freeFrameBuffers();
        log("GetTARNIXMemLength failed ...");
        return false;
    }
    bufferLength = qMin(liveLength, imageLength);
    return true;
}

// The close sequence of Disconnect and of closing the window: capture ended, the camera
// closed. False, with the failing call's line, when the caller has to end here.
bool Moravel::closeCamera()
{
    if (!endCaptureBeforeRelease())
        return false;
    retVal = CloseTARNIX(camHandle);
    if (retVal == -1) {
        log("CloseTARNIX() failed ...");
        return false;
    }
    return true;
}

void Moravel::on_pBtn_Disconnect_clicked()
{
    if (!camHandle || !closeCamera())
        return;
    camHandle = nullptr;
    freeFrameBuffers();
    setWindowTitle(windowTitleText);
    log("Disconnected Camera ...");
}

void Moravel::closeEvent(QCloseEvent *)
{
    if (!camHandle || !closeCamera())
        return;
    retVal = ReleaseTARNIXResource();
    if (retVal == -1) {
        log("ReleaseTARNIXResource() failed ...");
        return;
    }
    camHandle = nullptr;
    freeFrameBuffers();
    if (liveThread) {
        liveThread->wait();
        delete liveThread;
        liveThread = nullptr;
    }
    setWindowTitle(windowTitleText);
}

void Moravel::processImageData()
{
    // Cleared before reading, so a frame published from here on is announced again.
    imageAnnounced = false;
    // The picture is made at the label's size in device pixels and carries the ratio, so
    // on a scaled screen one picture pixel is one screen pixel. Qt 5's devicePixelRatio()
    // is an integer, 1 at a ratio of 1.5.
    QLabel *label = ui.label_Image;
    const qreal ratio = label->devicePixelRatioF();
    const QSize deviceSize = label->size() * ratio;
    // Woken before the lock, so that the frame is locked only while it is read.
    ScalingThreads threads;
    lockImage();
    // Nothing published (a late announcement after the buffers were released), or a
    // frame no conversion handles: the label keeps its last picture.
    QImage picture = threads.scale(imageBuffer, imageWidth, imageHeight, imageBpp,
                                   imageChannels, deviceSize);
    unlockImage();
    if (picture.isNull())
        return;
    // The ratio goes on the image while it alone holds the pixels: set on a pixmap sharing
    // them, it would copy them.
    picture.setDevicePixelRatio(ratio);
    label->setPixmap(QPixmap::fromImage(std::move(picture), Qt::AutoColor));
}

void Moravel::showFPS()
{
    fpsAnnounced = false;
    const FpsWindow window = fpsWindow;
    const double rate = double(window.frames) / double(window.elapsedMs) * 1000.0;
    ui.label_FPS->setText("FPS : " + QString::number(rate, 'f', 4));
}

void Moravel::showFrame()
{
    frameAnnounced = false;
    ui.label_Frame->setText("Frame : " + QString::number(frameCount.load()));
}

void Moravel::on_pBtn_Capture_clicked()
{
    if (!camHandle || !liveThread)
        return;
    if (!liveBuffer || !imageBuffer) {
        log("Connect the camera first ...");
        return;
    }
    retVal = BeginTARNIXLive(camHandle);
    if (retVal == -1) {
        log("BeginTARNIXLive() failed ...");
        return;
    }
    stopLive = false;
    fpsWindow = FpsWindow {0, fpsWindow.load().elapsedMs};
    connectDisplay();
    liveThread->start(QThread::InheritPriority);
    log("Start capturing ...");
}

void Moravel::on_pBtn_Stop_clicked()
{
    if (!camHandle || !capturing())
        return;
    if (!stopCaptureThread())
        return;
    retVal = StopTARNIXLive(camHandle);
    log(retVal == -1 ? "StopTARNIXLive() failed ..." : "Stop capturing ...");
}

void Moravel::logSetup(const QString &what)
{
    log("Setup " + what + (retVal == 0 ? " success ..." : " failed ..."));
}

// A change of the frames' shape, never made under a running capture thread: a running
// capture is stopped first (if it will not stop, nothing changes) and started again after
// `change` and its line, whatever the change gave.
void Moravel::changeWithCaptureStopped(const QString &what, const std::function<void()> &change)
{
    const bool wasCapturing = capturing();
    if (wasCapturing && !stopCaptureIfRunning())
        return;
    change();
    logSetup(what);
    if (wasCapturing)
        on_pBtn_Capture_clicked();
}

void Moravel::setParam(int controlId, double value, const QString &what)
{
    retVal = SetTARNIXParam(camHandle, controlId, value);
    logSetup(what);
}

void Moravel::setExposure(int value, const QString &unit)
{
    setParam(CONTROL_EXPOSURE, double(value) * exposureUnitFactor(unit),
             "exposure " + QString::number(value) + unit);
}

void Moravel::on_comboBox_Format_currentTextChanged(const QString &text)
{
    struct Format
    {
        const char *text;
        bool debayer;
        double bits;
    };
    static const Format formats[] = {{"RAW8", false, 8.0},
                                     {"MONO8", false, 8.0},
                                     {"RAW16", false, 16.0},
                                     {"MONO16", false, 16.0},
                                     {"RGB24", true, 8.0}};
    changeWithCaptureStopped(text, [&] {
        for (const Format &format : formats) {
            if (text == QLatin1String(format.text)) {
                // Both calls are made, and the change succeeded only if both did: a refused
                // debayering leaves raw frames. retVal: the transfer bits' status, or the
                // debayering's when only that one failed.
                const int debayer = SetTARNIXDebayerOnOff(camHandle, format.debayer);
                retVal = SetTARNIXParam(camHandle, CONTROL_TRANSFERBIT, format.bits);
                if (retVal == 0)
                    retVal = debayer;
                break;
            }
        }
    });
}

void Moravel::on_comboBox_Bin_currentTextChanged(const QString &text)
{
    static const char *const bins[] = {"1x1", "2x2", "3x3", "4x4"};
    changeWithCaptureStopped(text, [&] {
        for (uint32_t factor = 1; factor <= 4; ++factor) {
            if (text == QLatin1String(bins[factor - 1])) {
                // As for a format: both calls are made, and the change succeeded only if both
                // did (a refused binning leaves a smaller region of unbinned pixels).
                // retVal: the resolution's status, or the binning's when only that one failed.
                const int bin = SetTARNIXBinMode(camHandle, factor, factor);
                retVal = SetTARNIXResolution(camHandle, 0, 0, maxImageWidth / factor,
                                             maxImageHeight / factor);
                if (retVal == 0)
                    retVal = bin;
                break;
            }
        }
    });
}

void Moravel::on_spinBox_Exposure_valueChanged(int value)
{
    setExposure(value, ui.comboBox_Unit->currentText());
    mirrorValue(ui.hSlider_Exposure, value);
}

void Moravel::on_comboBox_Unit_currentTextChanged(const QString &unit)
{
    // The number stays; the exposure changes by the ratio of the units.
    setExposure(ui.spinBox_Exposure->value(), unit);
}

void Moravel::on_hSlider_Exposure_valueChanged(int value)
{
    setExposure(value, ui.comboBox_Unit->currentText());
    mirrorValue(ui.spinBox_Exposure, value);
}

void Moravel::on_hSlider_Gain_valueChanged(int value)
{
    setParam(CONTROL_GAIN, value, "gain " + QString::number(value));
    mirrorValue(ui.spinBox_Gain, value);
}

void Moravel::on_spinBox_Gain_valueChanged(int value)
{
    setParam(CONTROL_GAIN, value, "gain " + QString::number(value));
    mirrorValue(ui.hSlider_Gain, value);
}

void Moravel::on_hSlider_Offset_valueChanged(int value)
{
    setParam(CONTROL_OFFSET, value, "offset " + QString::number(value));
    mirrorValue(ui.spinBox_Offset, value);
}

void Moravel::on_spinBox_Offset_valueChanged(int value)
{
    setParam(CONTROL_OFFSET, value, "offset " + QString::number(value));
    mirrorValue(ui.hSlider_Offset, value);
}

void Moravel::on_hSlider_Traffic_valueChanged(int value)
{
    setParam(CONTROL_USBTRAFFIC, value, "traffic " + QString::number(value));
    mirrorValue(ui.spinBox_Traffic, value);
}

void Moravel::on_spinBox_Traffic_valueChanged(int value)
{
    setParam(CONTROL_USBTRAFFIC, value, "traffic " + QString::number(value));
    mirrorValue(ui.hSlider_Traffic, value);
}
