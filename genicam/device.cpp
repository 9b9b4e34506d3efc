// Opening a camera: the connection, and what it offers for each control and format, found
// once and fixed from then on; and ok(), which every file's Aravis calls report through.
#include "device.h"

#include "config.h"
#include "mapping.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tarnixgenicam {

std::atomic<int> deviceCount {0};

int devicesAlive()
{
    return deviceCount.load();
}

Device::Device()
{
    ++deviceCount;
}

Device::~Device()
{
    --deviceCount;
}

namespace {

const char *const readModeFeatures[] = {"SensorReadoutMode", "ReadoutMode"};

} // namespace

std::shared_ptr<Device> Device::open(const std::string &id,
                                     std::function<ArvDevice *(GError **)> open)
{
    std::shared_ptr<Device> device(new Device);
    device->id_ = id;
    device->self_ = device;
    // The thread keeps the device until it has let go of the camera (release()).
    std::thread([device]() mutable {
        device->serve();
        device.reset();
        --pendingReleaseCount;
    }).detach();
    Device *const d = device.get();
    const int status = device->call(
        [d, open = std::move(open)] {
            GError *error = nullptr;
            ArvDevice *arvDevice = open(&error);
            if (!arvDevice) {
                std::fprintf(stderr, "tarnix genicam: cannot open \"%s\": %s\n", d->id_.c_str(),
                             error ? error->message : "unknown error");
                g_clear_error(&error);
                return -1;
            }
            if (!d->connect(arvDevice)) {
                std::fprintf(stderr, "tarnix genicam: \"%s\" could not be set up\n",
                             d->id_.c_str());
                return -1;
            }
            return 0;
        },
        std::chrono::steady_clock::now() + openWait);
    if (status != 0) {
        // An open still under way is let go once it is done.
        release(device, std::chrono::steady_clock::now());
        return nullptr;
    }
    return device;
}

// On the camera's thread: the camera on `device` (whose reference it takes), set up.
bool Device::connect(ArvDevice *device)
{
    if (ARV_IS_UV_DEVICE(device))
        arv_uv_device_set_usb_mode(ARV_UV_DEVICE(device), config().usbMode == UsbMode::Async
                                                              ? ARV_UV_USB_MODE_ASYNC
                                                              : ARV_UV_USB_MODE_SYNC);
    GError *error = nullptr;
    ArvCamera *camera = arv_camera_new_with_device(device, &error);
    g_object_unref(device);
    if (!camera) {
        ok(error, "making the camera");
        return false;
    }
    camera_ = camera;
    // Writes outside a feature's range fail instead of reaching the camera; the library
    // clamps what it is asked for before it writes.
    arv_camera_set_range_check_policy(camera, ARV_RANGE_CHECK_POLICY_ENABLE);
    watchControl();
    return setUp();
}

// On the camera's thread, once, before the device is shared: what the camera offers, then
// a known state, step by step.
bool Device::setUp()
{
    return readFormats() && findControls() && findBinning() && findReadModes()
           && readPixelSides() && resetAcquisition() && startingShape() && setPacketSize()
           && setFrameRate() && !lost();
}

// The pixel formats offered, and what they say of the sensor.
bool Device::readFormats()
{
    GError *error = nullptr;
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
    bayerPattern_ = bayerPattern(formats_, current ? current : "");
    for (const std::string &format : formats_)
        depthMax_ = std::max(depthMax_, formatDepth(format));
    return true;
}

// The first of each control's features that the camera has, and its type.
bool Device::findControls()
{
    GError *error = nullptr;
    ArvDevice *device = arv_camera_get_device(camera_);
    for (int slot = 0; slot < featureControlCount; ++slot) {
        for (const std::string &name : controlFeatures(featureControls[slot])) {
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
        // A control whose range fits no value is left out, as one the camera lacks, so
        // that the camera still connects and streams.
        double min, max, step;
        if (!controls_[slot].name.empty() && readRange(controls_[slot], min, max, step) != 0) {
            std::fprintf(stderr, "tarnix genicam: \"%s\": %s left out\n", id_.c_str(),
                         controls_[slot].name.c_str());
            controls_[slot] = Feature();
        }
    }
    return true;
}

// Whether the camera bins, and how far; set to 1x1.
bool Device::findBinning()
{
    GError *error = nullptr;
    binning_ = arv_camera_is_binning_available(camera_, &error);
    if (!ok(error, "looking for", "BinningHorizontal"))
        return false;
    if (binning_) {
        // A camera whose bounds cannot be read is offered no binning; it still streams.
        // ok() clears the error, so each read is checked on its own.
        gint minX = 1, maxX = 1, minY = 1, maxY = 1;
        arv_camera_get_x_binning_bounds(camera_, &minX, &maxX, &error);
        binning_ = ok(error, "reading the bounds of", "BinningHorizontal");
        if (binning_) {
            arv_camera_get_y_binning_bounds(camera_, &minY, &maxY, &error);
            binning_ = ok(error, "reading the bounds of", "BinningVertical");
        }
        if (binning_) {
            maxBin_ = std::min(maxX, maxY);
            if (!setInteger("BinningHorizontal", 1) || !setInteger("BinningVertical", 1))
                return false;
        } else {
            std::fprintf(stderr, "tarnix genicam: \"%s\": binning not offered\n", id_.c_str());
        }
    }
    return true;
}

// The camera's read modes, from the first of their features it has.
bool Device::findReadModes()
{
    GError *error = nullptr;
    ArvDevice *device = arv_camera_get_device(camera_);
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
    return true;
}

// The pixel's sides, where the camera gives them.
bool Device::readPixelSides()
{
    GError *error = nullptr;
    const struct
    {
        const char *feature;
        double &value;
    } pixelSides[] = {{"SensorPixelWidth", pixelWidth_}, {"SensorPixelHeight", pixelHeight_}};
    for (const auto &side : pixelSides) {
        const gboolean available = arv_camera_is_feature_available(camera_, side.feature, &error);
        if (!ok(error, "looking for", side.feature))
            return false;
        if (!available)
            continue;
        const double value = arv_camera_get_float(camera_, side.feature, &error);
        if (!ok(error, "reading", side.feature))
            return false;
        side.value = value;
    }
    return true;
}

// The GigE Vision fake, like many cameras, keeps its settings between sessions: put
// everything the library relies on into a known state.
bool Device::resetAcquisition()
{
    GError *error = nullptr;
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
    return true;
}

// The whole sensor, in the library's starting format.
bool Device::startingShape()
{
    if (!readFullSize() || !writeRegion(0, 0, fullWidth_, fullHeight_))
        return false;
    sensorWidth_ = fullWidth_;
    sensorHeight_ = fullHeight_;
    if (!applyFormat(bits_, debayer_)) {
        std::fprintf(stderr, "tarnix genicam: \"%s\" offers no pixel format this library reads\n",
                     id_.c_str());
        return false;
    }
    return true;
}

// GigE Vision: the packet size asked for, or the largest the link carries.
bool Device::setPacketSize()
{
    GError *error = nullptr;
    if (arv_camera_is_gv_device(camera_)) {
        const int size = config().packetSize;
        if (size > 0)
            arv_camera_gv_set_packet_size(camera_, size, &error);
        else
            arv_camera_gv_auto_packet_size(camera_, &error);
        if (!ok(error, "writing", "GevSCPSPacketSize"))
            return false;
    }
    return true;
}

// TARNIX_GENICAM_FRAME_RATE, on a camera that has a rate.
bool Device::setFrameRate()
{
    GError *error = nullptr;
    bool rateWanted = config().frameRateMax || config().frameRate > 0;
    if (rateWanted) {
        const gboolean rated = arv_camera_is_frame_rate_available(camera_, &error);
        if (!ok(error, "looking for", "AcquisitionFrameRate"))
            return false;
        // A setting for cameras that have a rate; one without it still streams.
        if (!rated)
            std::fprintf(stderr,
                         "tarnix genicam: \"%s\" has no AcquisitionFrameRate: ignoring "
                         "TARNIX_GENICAM_FRAME_RATE\n",
                         id_.c_str());
        rateWanted = rated;
    }
    if (rateWanted) {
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
    return true;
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

} // namespace tarnixgenicam
