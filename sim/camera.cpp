#include "camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarnixsim {

namespace {

// Put before every camera id; a second build of the library under other ids stands in for
// another vendor's library.
#ifndef TARNIX_SIM_ID_PREFIX
#define TARNIX_SIM_ID_PREFIX ""
#endif

// Upper bound for configured sensors; keeps GetTARNIXMemLength within 32 bits.
const uint32_t maxSensorSide = 16384;

CameraModel colorModel(uint32_t index, uint32_t width, uint32_t height)
{
    CameraModel m;
    char id[TARNIX_TEXT_LENGTH];
    std::snprintf(id, sizeof id, "%sCOLOR-%04u", TARNIX_SIM_ID_PREFIX, index + 1);
    m.id = id;
    m.width = width;
    m.height = height;
    m.pixelSize = 2.9;
    m.readModes = {"Normal", "Fast Readout"};
    m.controls = {{CONTROL_GAIN, {0, 480, 1, 0}},
                  {CONTROL_OFFSET, {0, 255, 1, 10}},
                  {CONTROL_EXPOSURE, {1, 3.6e9, 1, 10000}},
                  {CONTROL_USBTRAFFIC, {0, 100, 1, 50}},
                  {CONTROL_TRANSFERBIT, {8, 16, 8, 8}}};
    m.available = {CONTROL_GAIN,        CONTROL_OFFSET,  CONTROL_EXPOSURE, CONTROL_USBTRAFFIC,
                   CONTROL_TRANSFERBIT, CONTROL_BIN_2X2, CONTROL_BIN_4X4,  CONTROL_COLOR_SENSOR};
    return m;
}

CameraModel monoModel(uint32_t index, uint32_t width, uint32_t height)
{
    CameraModel m;
    char id[TARNIX_TEXT_LENGTH];
    std::snprintf(id, sizeof id, "%sMONO-%04u", TARNIX_SIM_ID_PREFIX, index + 1);
    m.id = id;
    m.width = width;
    m.height = height;
    m.pixelSize = 3.45;
    m.readModes = {"Normal", "High Gain", "Low Noise"};
    m.controls = {{CONTROL_GAIN, {0, 300, 1, 0}},
                  {CONTROL_OFFSET, {0, 1023, 1, 40}},
                  {CONTROL_EXPOSURE, {1, 3.6e9, 1, 10000}},
                  {CONTROL_USBTRAFFIC, {0, 255, 1, 128}},
                  {CONTROL_TRANSFERBIT, {8, 16, 8, 8}}};
    m.available = {CONTROL_GAIN,        CONTROL_OFFSET,  CONTROL_EXPOSURE, CONTROL_USBTRAFFIC,
                   CONTROL_TRANSFERBIT, CONTROL_BIN_2X2, CONTROL_BIN_3X3,  CONTROL_BIN_4X4};
    return m;
}

// A decimal number in 1..maxSensorSide, nothing else.
bool parseSide(const std::string &text, uint32_t &value)
{
    if (text.empty() || text.size() > 5)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    return value >= 1 && value <= maxSensorSide;
}

} // namespace

bool parseCameraList(const std::string &text, std::vector<CameraModel> &models)
{
    std::vector<CameraModel> result;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find(',', begin);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        const std::string item = text.substr(begin, end - begin);
        const size_t colon = item.find(':');
        const size_t times = item.find('x', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || times == std::string::npos)
            return false;
        const std::string kind = item.substr(0, colon);
        uint32_t width, height;
        if (!parseSide(item.substr(colon + 1, times - colon - 1), width)
            || !parseSide(item.substr(times + 1), height))
            return false;
        const uint32_t index = uint32_t(result.size());
        if (kind == "color")
            result.push_back(colorModel(index, width, height));
        else if (kind == "mono")
            result.push_back(monoModel(index, width, height));
        else
            return false;
        if (last)
            break;
        begin = end + 1;
        if (begin == text.size())
            return false; // trailing comma
    }
    models = std::move(result);
    return true;
}

std::vector<CameraModel> defaultCameras()
{
    return {colorModel(0, 1920, 1080), monoModel(1, 2048, 1536)};
}

Session::Session(const CameraModel &model)
    : model_(model)
    , width_(model.width)
    , height_(model.height)
    , gain_(value(CONTROL_GAIN, 0))
    , offset_(value(CONTROL_OFFSET, 0))
    , exposure_(value(CONTROL_EXPOSURE, 10000))
    , traffic_(value(CONTROL_USBTRAFFIC, 0))
    , bits_(value(CONTROL_TRANSFERBIT, 8) == 16 ? 16 : 8)
{ }

double Session::value(int controlId, double fallback) const
{
    const auto it = model_.controls.find(controlId);
    if (it == model_.controls.end())
        return fallback;
    return std::clamp(it->second.value, it->second.min, it->second.max);
}

int Session::setReadMode(uint32_t index)
{
    if (index >= model_.readModes.size())
        return -1;
    readMode_ = index;
    return 0;
}

int Session::setStreamMode(uint8_t mode)
{
    return mode == STREAM_MODE_LIVE ? 0 : -1;
}

int Session::setParam(int controlId, double value, SteadyClock::time_point now)
{
    const auto range = model_.controls.find(controlId);
    if (!model_.has(controlId) || range == model_.controls.end())
        return -1;
    if (!(value >= range->second.min && value <= range->second.max))
        return -1;
    switch (controlId) {
    case CONTROL_TRANSFERBIT:
        if (live_ || (value != 8 && value != 16))
            return -1;
        bits_ = value;
        return 0;
    case CONTROL_GAIN:
        gain_ = value;
        return 0;
    case CONTROL_OFFSET:
        offset_ = value;
        return 0;
    case CONTROL_EXPOSURE:
        exposure_ = value;
        break;
    case CONTROL_USBTRAFFIC:
        traffic_ = value;
        break;
    default:
        return -1;
    }
    if (live_)
        clock_.setPeriod(produced_, now, period());
    return 0;
}

int Session::setDebayer(bool on)
{
    if (live_)
        return -1;
    debayer_ = on;
    return 0;
}

int Session::setBin(uint32_t binX, uint32_t binY)
{
    if (live_ || binX != binY || binX < 1 || binX > 4)
        return -1;
    if (binX > 1 && !model_.has(CONTROL_BIN_2X2 + int(binX) - 2))
        return -1;
    if (model_.width / binX == 0 || model_.height / binX == 0)
        return -1;
    bin_ = binX;
    x_ = y_ = 0;
    width_ = model_.width / bin_;
    height_ = model_.height / bin_;
    return 0;
}

int Session::setResolution(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    if (live_ || width < 1 || height < 1)
        return -1;
    if (uint64_t(x) + width > model_.width / bin_ || uint64_t(y) + height > model_.height / bin_)
        return -1;
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    return 0;
}

int Session::begin(SteadyClock::time_point now)
{
    if (!initialised_)
        return -1;
    if (live_)
        return 0;
    live_ = true;
    produced_ = next_ = 0;
    clock_.restart(0, now, period());
    return 0;
}

void Session::advance(SteadyClock::time_point now, Counters &counters)
{
    if (!live_)
        return;
    const uint64_t due = clock_.dueCount(now);
    if (due <= produced_)
        return;
    counters.produced += due - produced_;
    produced_ = due;
    if (next_ + 1 < due) {
        counters.dropped += due - 1 - next_;
        next_ = due - 1;
    }
}

std::optional<uint64_t> Session::takeNewest(Counters &counters)
{
    if (next_ >= produced_)
        return std::nullopt;
    next_ = produced_;
    ++counters.delivered;
    return produced_ - 1;
}

uint64_t Session::takeNext(SteadyClock::time_point now, Counters &counters)
{
    const uint64_t index = produced_++;
    next_ = produced_;
    ++counters.produced;
    ++counters.delivered;
    // Paced mode, if switched back on, carries on from here.
    clock_.restart(produced_, now + period(), period());
    return index;
}

FrameShape Session::shape() const
{
    FrameShape s;
    s.width = width_;
    s.height = height_;
    s.bpp = uint32_t(bits_);
    s.channels = model_.isColor() && debayer_ ? 3 : 1;
    return s;
}

SceneParams Session::scene() const
{
    SceneParams p;
    p.sensorWidth = model_.width / bin_;
    p.sensorHeight = model_.height / bin_;
    p.bin = bin_;
    p.x = x_;
    p.y = y_;
    p.width = width_;
    p.height = height_;
    p.channels = shape().channels;
    p.bits = uint32_t(bits_);
    p.color = model_.isColor();
    p.level = exposure_ / 10000.0 * std::pow(10.0, gain_ / 200.0);
    p.pedestal = uint32_t(std::min(65535.0, offset_ * 16));
    return p;
}

SteadyClock::duration Session::period() const
{
    // Readout of a frame over the link; more traffic control leaves it less bandwidth.
    const auto traffic = model_.controls.find(CONTROL_USBTRAFFIC);
    const double maxTraffic = traffic != model_.controls.end() ? traffic->second.max : 0;
    const double share = maxTraffic > 0 ? traffic_ / (2 * maxTraffic) : 0;
    const double bandwidth = 400e6 * std::max(0.05, 1 - share);
    const double seconds = std::max(exposure_ * 1e-6, double(shape().bytes()) / bandwidth);
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(std::max(seconds, 1e-6)));
}

} // namespace tarnixsim
