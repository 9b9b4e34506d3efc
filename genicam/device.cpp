// Opening a camera, its settings and controls, and its loss.
#include "device.h"

#include "config.h"
#include "mapping.h"
#include "tarnix.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace tarnixgenicam {

// Cameras let go on threads of their own, still running.
std::atomic<int> releasesRunning {0};

namespace {

const char *const readModeFeatures[] = {"SensorReadoutMode", "ReadoutMode"};

} // namespace

int pendingReleases()
{
    return releasesRunning.load();
}

int featureSlot(int controlId)
{
    switch (controlId) {
    case CONTROL_GAIN:
        return 0;
    case CONTROL_OFFSET:
        return 1;
    case CONTROL_EXPOSURE:
        return 2;
    case CONTROL_USBTRAFFIC:
        return 3;
    default:
        return -1;
    }
}

std::shared_ptr<Device> Device::open(const std::string &id)
{
    GError *error = nullptr;
    ArvCamera *camera = arv_camera_new(id.c_str(), &error);
    if (!camera) {
        std::fprintf(stderr, "tarnix genicam: cannot open \"%s\": %s\n", id.c_str(),
                     error ? error->message : "unknown error");
        g_clear_error(&error);
        return nullptr;
    }
    std::shared_ptr<Device> device(new Device);
    device->id_ = id;
    device->camera_ = camera;
    // Writes outside a feature's range fail instead of reaching the camera; the library
    // clamps what it is asked for before it writes.
    arv_camera_set_range_check_policy(camera, ARV_RANGE_CHECK_POLICY_ENABLE);
    device->watchControl();
    bool ready;
    {
        std::lock_guard<std::mutex> lock(device->control_);
        ready = device->setUp();
    }
    if (!ready) {
        std::fprintf(stderr, "tarnix genicam: \"%s\" could not be set up\n", id.c_str());
        release(device);
        return nullptr;
    }
    return device;
}

Device::~Device()
{
    if (stream_)
        g_object_unref(stream_);
    if (camera_) {
        if (lostHandler_)
            g_signal_handler_disconnect(arv_camera_get_device(camera_), lostHandler_);
        g_object_unref(camera_);
    }
}

void Device::release(std::shared_ptr<Device> device)
{
    if (!device)
        return;
    device->stop();
    ArvCamera *camera;
    {
        std::lock_guard<std::mutex> lock(device->control_);
        camera = device->camera_;
        device->camera_ = nullptr;
        device->closed_ = true;
        if (camera && device->lostHandler_)
            g_signal_handler_disconnect(arv_camera_get_device(camera), device->lostHandler_);
        device->lostHandler_ = 0;
    }
    if (camera)
        letGo(device, camera);
}

bool finishesWithin(std::chrono::milliseconds wait, std::function<void()> work)
{
    struct Pending
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto pending = std::make_shared<Pending>();
    ++releasesRunning;
    std::thread([pending, work = std::move(work)] {
        work();
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->finished = true;
        }
        pending->done.notify_all();
        --releasesRunning;
    }).detach();
    std::unique_lock<std::mutex> lock(pending->mutex);
    return pending->done.wait_for(lock, wait, [&] { return pending->finished; });
}

void Device::letGo(std::shared_ptr<Device> keep, gpointer object)
{
    // A camera known to be lost is not waited for at all. One that answers is let go
    // within the wait; one that has gone unnoticed is taken as lost when it does not.
    const auto wait = keep->lost() ? std::chrono::milliseconds(0) : answerWait;
    Device *device = keep.get();
    if (!finishesWithin(wait, [keep, object]() mutable {
            g_object_unref(object);
            keep.reset();
        }))
        device->markLost("no answer while letting go");
}

void Device::watchControl()
{
    lostHandler_ = g_signal_connect(arv_camera_get_device(camera_), "control-lost",
                                    G_CALLBACK(onControlLost), this);
}

void Device::onControlLost(ArvDevice *, gpointer self)
{
    // On Aravis's heartbeat thread: only the flag.
    static_cast<Device *>(self)->markLost("control lost");
}

void Device::markLost(const char *why)
{
    if (!lost_.exchange(true))
        std::fprintf(stderr, "tarnix genicam: \"%s\" lost (%s)\n", id_.c_str(), why);
}

bool Device::ok(GError *&error, const char *what, const std::string &feature)
{
    if (!error)
        return true;
    std::fprintf(stderr, "tarnix genicam: \"%s\": %s%s%s: %s\n", id_.c_str(), what,
                 feature.empty() ? "" : " ", feature.c_str(), error->message);
    if (error->domain == ARV_DEVICE_ERROR
        && (error->code == ARV_DEVICE_ERROR_TIMEOUT || error->code == ARV_DEVICE_ERROR_NOT_CONNECTED
            || error->code == ARV_DEVICE_ERROR_TRANSFER_ERROR))
        markLost(error->message);
    g_clear_error(&error);
    return false;
}

bool Device::setInteger(const char *feature, int64_t value)
{
    GError *error = nullptr;
    arv_camera_set_integer(camera_, feature, value, &error);
    return ok(error, "writing", feature);
}

// Called with control_ held, once, before the device is shared.
bool Device::setUp()
{
    GError *error = nullptr;
    ArvDevice *device = arv_camera_get_device(camera_);

    guint count = 0;
    const char **names = arv_camera_dup_available_pixel_formats_as_strings(camera_, &count, &error);
    if (!ok(error, "reading the pixel formats"))
        return false;
    for (guint i = 0; i < count; ++i) {
        if (names[i])
            formats_.emplace_back(names[i]);
    }
    g_free(names);

    const SensorKind kind = config().sensor;
    colour_ = kind == SensorKind::Auto ? isColourSensor(formats_) : kind == SensorKind::Colour;
    const char *current = arv_camera_get_pixel_format_as_string(camera_, &error);
    if (!ok(error, "reading", "PixelFormat"))
        return false;
    const std::string now = current ? current : "";
    for (const std::string &format : formats_) {
        if (format.rfind("Bayer", 0) == 0 && format.size() > 7 && bayerPattern_.empty())
            bayerPattern_ = format.substr(5, 2);
    }
    if (now.rfind("Bayer", 0) == 0 && now.size() > 7)
        bayerPattern_ = now.substr(5, 2);
    for (const std::string &format : formats_)
        depthMax_ = std::max(depthMax_, formatDepth(format));

    // The first of each control's features that the camera has, and its type.
    for (int slot = 0; slot < 4; ++slot) {
        static const int ids[]
            = {CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_USBTRAFFIC};
        for (const std::string &name : controlFeatures(ids[slot])) {
            const gboolean available
                = arv_camera_is_feature_available(camera_, name.c_str(), &error);
            if (!ok(error, "looking for", name))
                return false;
            ArvGcNode *node = arv_device_get_feature(device, name.c_str());
            if (!available || !node)
                continue;
            if (ARV_IS_GC_FLOAT(node))
                controls_[slot] = Feature {name, true};
            else if (ARV_IS_GC_INTEGER(node))
                controls_[slot] = Feature {name, false};
            if (!controls_[slot].name.empty())
                break;
        }
    }

    binning_ = arv_camera_is_binning_available(camera_, &error);
    if (!ok(error, "looking for", "BinningHorizontal"))
        return false;
    if (binning_) {
        gint minX, maxX, minY, maxY;
        arv_camera_get_x_binning_bounds(camera_, &minX, &maxX, &error);
        if (ok(error, "reading the bounds of", "BinningHorizontal"))
            arv_camera_get_y_binning_bounds(camera_, &minY, &maxY, &error);
        if (!ok(error, "reading the bounds of", "BinningVertical"))
            return false;
        maxBin_ = std::min(maxX, maxY);
        if (!setInteger("BinningHorizontal", 1) || !setInteger("BinningVertical", 1))
            return false;
    }

    for (const char *feature : readModeFeatures) {
        const gboolean available = arv_camera_is_feature_available(camera_, feature, &error);
        if (!ok(error, "looking for", feature))
            return false;
        if (!available || !ARV_IS_GC_ENUMERATION(arv_device_get_feature(device, feature)))
            continue;
        guint n = 0;
        const char **modes
            = arv_camera_dup_available_enumerations_as_strings(camera_, feature, &n, &error);
        if (!ok(error, "reading the entries of", feature))
            return false;
        for (guint i = 0; i < n; ++i)
            readModes_.emplace_back(modes[i]);
        g_free(modes);
        if (!readModes_.empty()) {
            readModeFeature_ = feature;
            break;
        }
    }
    if (readModes_.empty())
        readModes_ = {"Normal"}; // the camera's one way of reading out; nothing is written

    for (const char *feature : {"SensorPixelWidth", "SensorPixelHeight"}) {
        const gboolean available = arv_camera_is_feature_available(camera_, feature, &error);
        if (!ok(error, "looking for", feature))
            return false;
        if (!available)
            continue;
        const double value = arv_camera_get_float(camera_, feature, &error);
        if (!ok(error, "reading", feature))
            return false;
        (feature[11] == 'W' ? pixelWidth_ : pixelHeight_) = value;
    }

    // The GigE Vision fake, like many cameras, keeps its settings between sessions: put
    // everything the library relies on into a known state.
    arv_camera_stop_acquisition(camera_, &error);
    if (!ok(error, "stopping acquisition"))
        return false;
    arv_camera_set_acquisition_mode(camera_, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
    if (!ok(error, "writing", "AcquisitionMode"))
        return false;
    const gboolean triggered = arv_camera_is_feature_available(camera_, "TriggerMode", &error);
    if (!ok(error, "looking for", "TriggerMode"))
        return false;
    if (triggered) {
        arv_camera_set_string(camera_, "TriggerMode", "Off", &error);
        if (!ok(error, "writing", "TriggerMode"))
            return false;
    }
    if (!readFullSize() || !writeRegion(0, 0, fullWidth_, fullHeight_))
        return false;
    sensorWidth_ = fullWidth_;
    sensorHeight_ = fullHeight_;
    if (!applyFormat(bits_, debayer_)) {
        std::fprintf(stderr, "tarnix genicam: \"%s\" offers no pixel format this library reads\n",
                     id_.c_str());
        return false;
    }

    if (arv_camera_is_gv_device(camera_)) {
        const int size = config().packetSize;
        if (size > 0)
            arv_camera_gv_set_packet_size(camera_, size, &error);
        else
            arv_camera_gv_auto_packet_size(camera_, &error);
        if (!ok(error, "writing", "GevSCPSPacketSize"))
            return false;
    }
    if (config().frameRateMax || config().frameRate > 0) {
        double min = 0, max = 0;
        arv_camera_get_frame_rate_bounds(camera_, &min, &max, &error);
        if (!ok(error, "reading the bounds of", "AcquisitionFrameRate"))
            return false;
        double rate = max;
        if (!config().frameRateMax)
            clampToRange(config().frameRate, min, max, 0, rate);
        arv_camera_set_frame_rate(camera_, rate, &error);
        if (!ok(error, "writing", "AcquisitionFrameRate"))
            return false;
    }
    return !lost();
}

// Offsets to 0 first: the largest width the camera allows depends on them.
bool Device::readFullSize()
{
    GError *error = nullptr;
    const gboolean offsets = arv_camera_is_region_offset_available(camera_, &error);
    if (!ok(error, "looking for", "OffsetX"))
        return false;
    if (offsets && (!setInteger("OffsetX", 0) || !setInteger("OffsetY", 0)))
        return false;
    gint min, maxWidth, maxHeight;
    arv_camera_get_width_bounds(camera_, &min, &maxWidth, &error);
    if (!ok(error, "reading the bounds of", "Width"))
        return false;
    arv_camera_get_height_bounds(camera_, &min, &maxHeight, &error);
    if (!ok(error, "reading the bounds of", "Height"))
        return false;
    if (maxWidth < 1 || maxHeight < 1)
        return false;
    fullWidth_ = uint32_t(maxWidth);
    fullHeight_ = uint32_t(maxHeight);
    return true;
}

// Offsets go to 0 before the size grows, and are set once it fits.
bool Device::writeRegion(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    GError *error = nullptr;
    const gboolean offsets = arv_camera_is_region_offset_available(camera_, &error);
    if (!ok(error, "looking for", "OffsetX"))
        return false;
    if (!offsets && (x || y))
        return false;
    if (offsets && (!setInteger("OffsetX", 0) || !setInteger("OffsetY", 0)))
        return false;
    if (!setInteger("Width", width) || !setInteger("Height", height))
        return false;
    return !offsets || (setInteger("OffsetX", x) && setInteger("OffsetY", y));
}

bool Device::applyFormat(uint32_t bits, bool debayer)
{
    const std::string format = choosePixelFormat(formats_, bits, debayer, colour_, bayerPattern_);
    SourceLayout layout;
    if (format.empty() || !sourceLayout(format, layout))
        return false;
    GError *error = nullptr;
    arv_camera_set_pixel_format_from_string(camera_, format.c_str(), &error);
    return ok(error, "writing PixelFormat", format);
}

int Device::readModeCount(uint32_t &count)
{
    if (gone())
        return -1;
    count = uint32_t(readModes_.size());
    return 0;
}

int Device::readModeName(uint32_t index, std::string &name)
{
    if (gone() || index >= readModes_.size())
        return -1;
    name = readModes_[index];
    return 0;
}

int Device::setReadMode(uint32_t index)
{
    if (gone() || index >= readModes_.size())
        return -1;
    if (readModeFeature_.empty())
        return 0;
    std::lock_guard<std::mutex> lock(control_);
    if (live_)
        return -1;
    GError *error = nullptr;
    arv_camera_set_string(camera_, readModeFeature_.c_str(), readModes_[index].c_str(), &error);
    return ok(error, "writing", readModeFeature_) ? 0 : -1;
}

bool Device::hasControl(int controlId) const
{
    switch (controlId) {
    case CONTROL_TRANSFERBIT:
        return true;
    case CONTROL_COLOR_SENSOR:
        return colour_;
    case CONTROL_BIN_2X2:
    case CONTROL_BIN_3X3:
    case CONTROL_BIN_4X4:
        return binning_ && maxBin_ >= controlId - CONTROL_BIN_2X2 + 2;
    default:
        break;
    }
    const int slot = featureSlot(controlId);
    return slot >= 0 && !controls_[slot].name.empty();
}

int Device::chipInfo(double *chipWidth, double *chipHeight, uint32_t *imageWidth,
                     uint32_t *imageHeight, double *pixelWidth, double *pixelHeight, uint32_t *bpp)
{
    if (gone())
        return -1;
    // A size the camera does not give is 0, never a guess.
    if (chipWidth)
        *chipWidth = sensorWidth_ * pixelWidth_ / 1000;
    if (chipHeight)
        *chipHeight = sensorHeight_ * pixelHeight_ / 1000;
    if (imageWidth)
        *imageWidth = sensorWidth_;
    if (imageHeight)
        *imageHeight = sensorHeight_;
    if (pixelWidth)
        *pixelWidth = pixelWidth_;
    if (pixelHeight)
        *pixelHeight = pixelHeight_;
    if (bpp)
        *bpp = depthMax_;
    return 0;
}

int Device::range(int controlId, double &min, double &max, double &step)
{
    if (gone())
        return -1;
    if (controlId == CONTROL_TRANSFERBIT) {
        min = 8;
        max = 16;
        step = 8;
        return 0;
    }
    const int slot = featureSlot(controlId);
    if (slot < 0 || controls_[slot].name.empty())
        return -1;
    const Feature &feature = controls_[slot];
    std::lock_guard<std::mutex> lock(control_);
    GError *error = nullptr;
    double low, high, increment;
    if (feature.isFloat) {
        arv_camera_get_float_bounds(camera_, feature.name.c_str(), &low, &high, &error);
        if (!ok(error, "reading the bounds of", feature.name))
            return -1;
        // Aravis gives no increment (or the smallest double) for a continuous feature.
        increment = arv_camera_get_float_increment(camera_, feature.name.c_str(), &error);
        if (!ok(error, "reading the increment of", feature.name))
            return -1;
        if (!(increment > 1e-12) || !std::isfinite(increment))
            increment = 0;
    } else {
        gint64 lowInt, highInt;
        arv_camera_get_integer_bounds(camera_, feature.name.c_str(), &lowInt, &highInt, &error);
        if (!ok(error, "reading the bounds of", feature.name))
            return -1;
        const gint64 inc = arv_camera_get_integer_increment(camera_, feature.name.c_str(), &error);
        if (!ok(error, "reading the increment of", feature.name))
            return -1;
        low = double(lowInt);
        high = double(highInt);
        increment = double(std::max<gint64>(inc, 1));
    }
    min = low;
    max = high;
    step = increment;
    return 0;
}

int Device::setParam(int controlId, double value)
{
    if (gone())
        return -1;
    if (controlId == CONTROL_TRANSFERBIT) {
        if (value != 8 && value != 16)
            return -1;
        std::lock_guard<std::mutex> lock(control_);
        if (live_ || !applyFormat(uint32_t(value), debayer_))
            return -1;
        bits_ = uint32_t(value);
        return 0;
    }
    const int slot = featureSlot(controlId);
    if (slot < 0)
        return -1;
    const Feature feature = controls_[slot];
    if (feature.name.empty())
        return std::isnan(value) ? -1 : 0; // no such feature: accepted, changes nothing
    double min, max, step;
    if (range(controlId, min, max, step) != 0)
        return -1;
    double written;
    if (!clampToRange(value, min, max, feature.isFloat ? 0 : step, written))
        return -1;
    std::lock_guard<std::mutex> lock(control_);
    GError *error = nullptr;
    if (feature.isFloat)
        arv_camera_set_float(camera_, feature.name.c_str(), written, &error);
    else
        arv_camera_set_integer(camera_, feature.name.c_str(), gint64(std::llround(written)),
                               &error);
    return ok(error, "writing", feature.name) ? 0 : -1;
}

int Device::setDebayer(bool on)
{
    if (gone())
        return -1;
    std::lock_guard<std::mutex> lock(control_);
    if (live_)
        return -1;
    // A mono sensor has nothing to debayer: its frames stay one channel, as the SDK's do.
    if (colour_ && !applyFormat(bits_, on))
        return -1;
    debayer_ = on;
    return 0;
}

int Device::setBin(uint32_t binX, uint32_t binY)
{
    if (gone() || binX != binY || binX < 1 || binX > 4)
        return -1;
    if (binX > 1 && !hasControl(binControl(binX)))
        return -1;
    std::lock_guard<std::mutex> lock(control_);
    if (live_)
        return -1;
    if (binning_
        && (!setInteger("BinningHorizontal", binX) || !setInteger("BinningVertical", binY)))
        return -1;
    if (!readFullSize() || !writeRegion(0, 0, fullWidth_, fullHeight_))
        return -1;
    return 0;
}

int Device::setResolution(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    if (gone() || width < 1 || height < 1)
        return -1;
    std::lock_guard<std::mutex> lock(control_);
    if (live_ || uint64_t(x) + width > fullWidth_ || uint64_t(y) + height > fullHeight_)
        return -1;
    GError *error = nullptr;
    gint oldX, oldY, oldWidth, oldHeight;
    arv_camera_get_region(camera_, &oldX, &oldY, &oldWidth, &oldHeight, &error);
    if (!ok(error, "reading the region"))
        return -1;
    if (writeRegion(x, y, width, height))
        return 0;
    // Refused (a step the camera doesn't take, say): the region it had before.
    if (!lost())
        writeRegion(uint32_t(oldX), uint32_t(oldY), uint32_t(oldWidth), uint32_t(oldHeight));
    return -1;
}

uint32_t Device::memLength() const
{
    return gone() ? 0 : tarnixgenicam::memLength(sensorWidth_, sensorHeight_, colour_);
}

} // namespace tarnixgenicam
