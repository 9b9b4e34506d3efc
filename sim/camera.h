// Camera models and the sessions opened on them: settings, their ranges, live state.
#ifndef SIM_CAMERA_H
#define SIM_CAMERA_H

#include "clock.h"
#include "pattern.h"
#include "tarnix.h"
#include "tarnix_sim.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnixsim {

struct Control
{
    double min = 0, max = 0, step = 1;
    double value = 0; // what a new session starts with
};

// What a camera offers. A session copies it when opened, so later changes to the model
// only reach sessions opened afterwards.
struct CameraModel
{
    std::string id;
    uint32_t width = 0, height = 0; // full 1x1 resolution
    double pixelSize = 0; // micrometres
    std::vector<std::string> readModes;
    std::map<int, Control> controls;
    std::set<int> available; // answered by IsTARNIXControlAvailable

    bool has(int controlId) const { return available.count(controlId) != 0; }
    bool isColor() const { return has(CONTROL_COLOR_SENSOR); }
    // Enough for any frame: three 16-bit channels on colour, one on mono.
    uint32_t memLength() const { return width * height * (isColor() ? 6u : 2u); }
};

// "color:1920x1080,mono:2048x1536" ("" is no camera). False when the text doesn't parse.
bool parseCameraList(const std::string &text, std::vector<CameraModel> &models);
std::vector<CameraModel> defaultCameras();

struct FrameShape
{
    uint32_t width = 0, height = 0, bpp = 0, channels = 0;
    size_t bytes() const { return size_t(width) * height * channels * bpp / 8; }
};

// One handle: the settings made through it and its live state. Setters return the SDK
// status. In paced mode, call advance() before anything that reads the frame count.
class Session
{
public:
    explicit Session(const CameraModel &model);

    const CameraModel &model() const { return model_; }

    int setReadMode(uint32_t index);
    uint32_t readMode() const { return readMode_; }
    int setStreamMode(uint8_t mode);
    void init() { initialised_ = true; }
    int setParam(int controlId, double value, SteadyClock::time_point now);
    int setDebayer(bool on);
    int setBin(uint32_t binX, uint32_t binY);
    int setResolution(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

    int begin(SteadyClock::time_point now);
    void stop() { live_ = false; }
    bool live() const { return live_; }

    // Counts the frames that came due by `now`; one still undelivered when a newer one
    // comes due is dropped.
    void advance(SteadyClock::time_point now, Counters &counters);
    // The newest due frame not yet delivered, if any.
    std::optional<uint64_t> takeNewest(Counters &counters);
    // Unpaced: a new frame at once.
    uint64_t takeNext(SteadyClock::time_point now, Counters &counters);
    SteadyClock::time_point nextDue() const { return clock_.dueTime(produced_); }

    FrameShape shape() const;
    SceneParams scene() const;

    // The last rendered scene, shared so that a frame copy can run outside the lock.
    std::shared_ptr<const Pattern> pattern;
    bool open = true; // false once closed, or forgotten by reset()

private:
    SteadyClock::duration period() const;
    double value(int controlId, double fallback) const;

    CameraModel model_;
    uint32_t readMode_ = 0;
    bool initialised_ = false;
    uint32_t bin_ = 1;
    uint32_t x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    bool debayer_ = false;
    double gain_, offset_, exposure_, traffic_, bits_;

    bool live_ = false;
    PacingClock clock_;
    uint64_t produced_ = 0; // frames due so far in this live run
    uint64_t next_ = 0; // first frame neither delivered nor dropped
};

} // namespace tarnixsim

#endif
