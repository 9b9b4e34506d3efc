#ifndef MORAVEL_H
#define MORAVEL_H

#include "ui_moravel.h"

#include <QMainWindow>

#include <functional>

class LiveModeThread;
class QCloseEvent;

// How long a stop request waits for the capture thread to leave its loop before it gives up
// (the SDK's frame call may hang): 5 s. Tests that hang the thread on purpose shorten it.
extern qint64 captureStopTimeoutMs;

// Microseconds per unit of the exposure selector; any other text counts as microseconds.
double exposureUnitFactor(const QString &unit);

// The live-view window: every user action and every capture-thread notification
// arrives at one of its slots, which drive the camera SDK directly.
class Moravel : public QMainWindow
{
    Q_OBJECT

public:
    Moravel(QWidget *parent = nullptr);
    ~Moravel() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pBtn_ScanCamera_clicked();
    void on_comboBox_CameraList_currentTextChanged(const QString &id);
    void on_pBtn_Connect_clicked();
    void on_pBtn_Disconnect_clicked();
    void processImageData();
    void showFPS();
    void showFrame();
    void on_pBtn_Capture_clicked();
    void on_pBtn_Stop_clicked();
    void on_comboBox_Format_currentTextChanged(const QString &text);
    void on_comboBox_Bin_currentTextChanged(const QString &text);
    void on_spinBox_Exposure_valueChanged(int value);
    void on_comboBox_Unit_currentTextChanged(const QString &unit);
    void on_hSlider_Exposure_valueChanged(int value);
    void on_hSlider_Gain_valueChanged(int value);
    void on_spinBox_Gain_valueChanged(int value);
    void on_hSlider_Offset_valueChanged(int value);
    void on_spinBox_Offset_valueChanged(int value);
    void on_hSlider_Traffic_valueChanged(int value);
    void on_spinBox_Traffic_valueChanged(int value);

private:
    void log(const QString &line);
    bool step(int status, const char *failure);
    bool capturing() const;
    bool stopCaptureIfRunning();
    bool stopCaptureThread();
    bool endCaptureBeforeRelease();
    bool closeCamera();
    void fillBinChoices();
    void fillFormatChoices();
    void presetExposure();
    bool startControls();
    bool allocateFrameBuffers();
    void connectDisplay();
    void disconnectDisplay();
    void loadRange(int controlId, QSlider *slider, QSpinBox *spinBox, int value);
    void setParam(int controlId, double value, const QString &what);
    void setExposure(int value, const QString &unit);
    void logSetup(const QString &what);
    void changeWithCaptureStopped(const QString &what, const std::function<void()> &change);

    bool resourceReady;
    LiveModeThread *liveThread;
    Ui::MoravelClass ui;
};

#endif
