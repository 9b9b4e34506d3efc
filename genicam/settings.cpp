// A camera's settings: read modes, controls and their ranges, format, bin and region.
#include "device.h"

#include "mapping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tarnixgenicam {

namespace {

// An optional property the camera's description leaves out (Aravis: "<Inc> node not found"):
// not a failure of the camera. Clears the error when it is one.
bool undefinedInDescription(GError *&error)
{
    if (!error || !g_error_matches(error, ARV_GC_ERROR, ARV_GC_ERROR_PROPERTY_NOT_DEFINED))
        return false;
    g_clear_error(&error);
    return true;
}

} // namespace

bool Device::setInteger(const char *feature, int64_t value)
{
    GError *error = nullptr;
    arv_camera_set_integer(camera_, feature, value, &error);
    return ok(error, "writing", feature);
}

// Whether both binning features read back the factors written.
bool Device::binningIs(uint32_t binX, uint32_t binY)
{
    GError *error = nullptr;
    gint x = 0, y = 0;
    arv_camera_get_binning(camera_, &x, &y, &error);
    if (!ok(error, "reading", "BinningHorizontal"))
        return false;
    if (x == gint(binX) && y == gint(binY))
        return true;
    std::fprintf(stderr, "tarnix genicam: \"%s\": binning %ux%u written, %dx%d read back\n",
                 id_.c_str(), binX, binY, x, y);
    return false;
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
    return call([this, index] {
        if (streaming_)
            return -1;
        GError *error = nullptr;
        arv_camera_set_string(camera_, readModeFeature_.c_str(), readModes_[index].c_str(), &error);
        return ok(error, "writing", readModeFeature_) ? 0 : -1;
    });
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
    if (controlId == CONTROL_USBTRAFFIC) {
        // The simulated camera's scale, mapped onto the feature when it is set.
        min = 0;
        max = trafficMax;
        step = 1;
        return 0;
    }
    // The job may outlive this call (no answer in time): it writes into its own values.
    auto values = std::make_shared<std::array<double, 3>>();
    if (call([this, slot, values] {
            return readRange(controls_[slot], (*values)[0], (*values)[1], (*values)[2]);
        })
        != 0)
        return -1;
    min = (*values)[0];
    max = (*values)[1];
    step = (*values)[2];
    return 0;
}

// On the camera's thread.
int Device::readRange(const Feature &feature, double &min, double &max, double &step)
{
    GError *error = nullptr;
    double low, high, increment;
    if (feature.isFloat) {
        arv_camera_get_float_bounds(camera_, feature.name.c_str(), &low, &high, &error);
        if (!ok(error, "reading the bounds of", feature.name))
            return -1;
        // Aravis gives no increment (or the smallest double) for a continuous feature, and
        // an error for a float register described without <Inc>, as many cameras describe
        // exposure and gain: both are a step of 0.
        increment = arv_camera_get_float_increment(camera_, feature.name.c_str(), &error);
        if (undefinedInDescription(error))
            increment = 0;
        else if (!ok(error, "reading the increment of", feature.name))
            return -1;
        if (!(increment > 1e-12) || !std::isfinite(increment))
            increment = 0;
    } else {
        gint64 lowInt, highInt;
        arv_camera_get_integer_bounds(camera_, feature.name.c_str(), &lowInt, &highInt, &error);
        if (!ok(error, "reading the bounds of", feature.name))
            return -1;
        gint64 inc = arv_camera_get_integer_increment(camera_, feature.name.c_str(), &error);
        if (undefinedInDescription(error))
            inc = 1;
        else if (!ok(error, "reading the increment of", feature.name))
            return -1;
        low = double(lowInt);
        high = double(highInt);
        increment = double(std::max<gint64>(inc, 1));
    }
    // A description's range upside down or NaN (a camera's error) fits no value.
    if (!(low <= high)) {
        std::fprintf(stderr, "tarnix genicam: \"%s\": %s has no usable range [%g, %g]\n",
                     id_.c_str(), feature.name.c_str(), low, high);
        return -1;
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
    // Refused even where nothing would be written (clampToRange).
    if (!std::isfinite(value))
        return -1;
    if (controlId == CONTROL_TRANSFERBIT) {
        if (value != 8 && value != 16)
            return -1;
        return call([this, value] {
            if (streaming_ || !applyFormat(uint32_t(value), debayer_))
                return -1;
            bits_ = uint32_t(value);
            return 0;
        });
    }
    const int slot = featureSlot(controlId);
    if (slot < 0)
        return -1;
    const Feature &feature = controls_[slot];
    if (feature.name.empty())
        return 0; // no such feature: accepted, changes nothing
    // Outside its scale, as the simulated camera refuses it.
    if (controlId == CONTROL_USBTRAFFIC && !(value >= 0 && value <= trafficMax))
        return -1;
    return call([this, controlId, &feature, value] {
        if (feature.name == "DeviceLinkThroughputLimit" && !enableThroughputLimit())
            return -1;
        double min, max, step, written;
        if (readRange(feature, min, max, step) != 0)
            return -1;
        // An exposure outside the camera's range is refused, as the simulated camera
        // refuses it: a 20 s exposure is not quietly 10 s. Gain and offset are clamped (the
        // viewer's connect sets 20 whatever their range).
        if (controlId == CONTROL_EXPOSURE && !(value >= min && value <= max))
            return -1;
        double asked = value;
        if (controlId == CONTROL_USBTRAFFIC && !trafficFeatureValue(feature, value, max, asked))
            return -1;
        if (!clampToRange(asked, min, max, feature.isFloat ? 0 : step, written))
            return -1;
        GError *error = nullptr;
        if (feature.isFloat)
            arv_camera_set_float(camera_, feature.name.c_str(), written, &error);
        else
            arv_camera_set_integer(camera_, feature.name.c_str(), gint64(std::llround(written)),
                                   &error);
        return ok(error, "writing", feature.name) ? 0 : -1;
    });
}

// On the camera's thread: traffic (0..trafficMax) in the feature's unit. The throughput
// limit is that share of its maximum, the camera's link; the inter-packet delay leaves that
// share of the link (GevLinkSpeed, else gigabit) to packets of the current size, in the
// camera's timestamp ticks (its GevTimestampTickFrequency, else the bootstrap register's
// that Aravis describes for every GigE Vision device, else nanoseconds).
bool Device::trafficFeatureValue(const Feature &feature, double traffic, double max,
                                 double &value)
{
    const double share = trafficLinkShare(traffic);
    if (feature.name == "DeviceLinkThroughputLimit") {
        value = share * max;
        return true;
    }
    double packetBytes = 0, linkMbps = 1000, tickHz = 1e9;
    const struct
    {
        const char *feature;
        double &value;
        bool needed;
    } reads[] = {{"GevSCPSPacketSize", packetBytes, true},
                 {"GevLinkSpeed", linkMbps, false},
                 {"ArvGevTimestampTickFrequency", tickHz, false},
                 {"GevTimestampTickFrequency", tickHz, false}};
    for (const auto &read : reads) {
        GError *error = nullptr;
        const gboolean available = arv_camera_is_feature_available(camera_, read.feature, &error);
        if (!ok(error, "looking for", read.feature))
            return false;
        if (!available && read.needed) {
            std::fprintf(stderr, "tarnix genicam: \"%s\": no %s: traffic not set\n",
                         id_.c_str(), read.feature);
            return false;
        }
        if (!available)
            continue;
        const gint64 number = arv_camera_get_integer(camera_, read.feature, &error);
        if (!ok(error, "reading", read.feature))
            return false;
        if (number > 0)
            read.value = double(number);
    }
    if (packetBytes <= 0)
        return false;
    value = packetDelayTicks(share, packetBytes, linkMbps * 1e6 / 8, tickHz);
    return true;
}

// On the camera's thread. The limit acts only while its mode is On, which cameras start with
// Off; a camera without the mode applies the limit as it is.
bool Device::enableThroughputLimit()
{
    GError *error = nullptr;
    const char *const mode = "DeviceLinkThroughputLimitMode";
    const gboolean available = arv_camera_is_feature_available(camera_, mode, &error);
    if (!ok(error, "looking for", mode))
        return false;
    if (!available)
        return true;
    const char *current = arv_camera_get_string(camera_, mode, &error);
    if (!ok(error, "reading", mode))
        return false;
    if (current && std::string(current) == "On")
        return true;
    arv_camera_set_string(camera_, mode, "On", &error);
    return ok(error, "writing", mode);
}

int Device::setDebayer(bool on)
{
    return call([this, on] {
        if (streaming_)
            return -1;
        // A mono sensor has nothing to debayer: its frames stay one channel, as the SDK's do.
        if (colour_ && !applyFormat(bits_, on))
            return -1;
        debayer_ = on;
        return 0;
    });
}

int Device::setBin(uint32_t binX, uint32_t binY)
{
    if (gone() || binX != binY || binX < 1 || binX > 4)
        return -1;
    if (binX > 1 && !hasControl(binControl(binX)))
        return -1;
    return call([this, binX, binY] {
        if (streaming_)
            return -1;
        if (binning_
            && (!setInteger("BinningHorizontal", binX) || !setInteger("BinningVertical", binY)))
            return -1;
        // A camera that took the bin and applied another: the region follows what it applied,
        // and the caller hears that its bin did not take.
        const bool took = !binning_ || binningIs(binX, binY);
        return readFullSize() && writeRegion(0, 0, fullWidth_, fullHeight_) && took ? 0 : -1;
    });
}

int Device::setResolution(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    if (gone() || width < 1 || height < 1)
        return -1;
    return call([this, x, y, width, height] {
        if (streaming_ || uint64_t(x) + width > fullWidth_ || uint64_t(y) + height > fullHeight_)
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
    });
}

uint32_t Device::memLength() const
{
    return gone() ? 0 : tarnixgenicam::memLength(sensorWidth_, sensorHeight_, colour_);
}

} // namespace tarnixgenicam
