#include "mapping.h"

#include <cmath>
#include <limits>

namespace tarnixgenicam {

namespace {

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The numeric tail of Mono12 or BayerGR10; 0 for packed layouts (Mono12p, Mono10Packed)
// and anything else this library doesn't unpack.
uint32_t tailDepth(const std::string &format, size_t from)
{
    if (from >= format.size() || format.size() - from > 2)
        return 0;
    uint32_t depth = 0;
    for (size_t i = from; i < format.size(); ++i) {
        if (format[i] < '0' || format[i] > '9')
            return 0;
        depth = depth * 10 + uint32_t(format[i] - '0');
    }
    return depth == 8 || depth == 10 || depth == 12 || depth == 14 || depth == 16 ? depth : 0;
}

// Rank of a depth for a wanted one: the exact depth first, then deeper ones (nearest
// first: no detail lost), then shallower ones (deepest first). Lower is better.
int depthRank(uint32_t depth, uint32_t bits)
{
    if (depth == bits)
        return 0;
    if (depth > bits)
        return int(depth - bits);
    return 100 + int(bits - depth);
}

} // namespace

int featureSlot(int controlId)
{
    for (int slot = 0; slot < featureControlCount; ++slot) {
        if (featureControls[slot] == controlId)
            return slot;
    }
    return -1;
}

const std::vector<std::string> &controlFeatures(int controlId)
{
    static const std::vector<std::string> none;
    static const std::vector<std::string> gain = {"Gain", "GainRaw"};
    static const std::vector<std::string> offset = {"BlackLevel", "BlackLevelRaw"};
    static const std::vector<std::string> exposure = {"ExposureTime", "ExposureTimeAbs"};
    static const std::vector<std::string> traffic = {"DeviceLinkThroughputLimit", "GevSCPD"};
    switch (controlId) {
    case CONTROL_GAIN:
        return gain;
    case CONTROL_OFFSET:
        return offset;
    case CONTROL_EXPOSURE:
        return exposure;
    case CONTROL_USBTRAFFIC:
        return traffic;
    default:
        return none;
    }
}

bool clampToRange(double value, double min, double max, double step, double &written)
{
    if (!std::isfinite(value) || !(min <= max))
        return false;
    double v = value < min ? min : value > max ? max : value;
    if (step > 0) {
        v = min + std::round((v - min) / step) * step;
        if (v > max)
            v -= step;
    }
    written = v;
    return true;
}

double trafficLinkShare(double traffic)
{
    return 1 - traffic / (2 * trafficMax);
}

double packetDelayTicks(double share, double packetBytes, double linkBytesPerSecond,
                        double tickHz)
{
    // Preamble, start delimiter, MAC header, frame check and the gap between frames.
    const double ethernetFramingBytes = 38;
    const double onWire = (packetBytes + ethernetFramingBytes) / linkBytesPerSecond;
    return onWire * (1 / share - 1) * tickHz;
}

int binControl(uint32_t factor)
{
    switch (factor) {
    case 2:
        return CONTROL_BIN_2X2;
    case 3:
        return CONTROL_BIN_3X3;
    case 4:
        return CONTROL_BIN_4X4;
    default:
        return 0;
    }
}

bool isBayer(const std::string &format)
{
    return startsWith(format, "Bayer") && format.size() > 7;
}

bool isRgb(const std::string &format)
{
    return format == "RGB8" || format == "BGR8";
}

bool isColourSensor(const std::vector<std::string> &formats)
{
    for (const std::string &format : formats) {
        if ((isBayer(format) && formatDepth(format)) || isRgb(format))
            return true;
    }
    return false;
}

std::string bayerPattern(const std::vector<std::string> &formats, const std::string &current)
{
    if (isBayer(current))
        return current.substr(5, 2);
    for (const std::string &format : formats) {
        if (isBayer(format))
            return format.substr(5, 2);
    }
    return std::string();
}

uint32_t formatDepth(const std::string &format)
{
    if (isRgb(format))
        return 8;
    if (startsWith(format, "Mono"))
        return tailDepth(format, 4);
    if (isBayer(format))
        return tailDepth(format, 7);
    return 0;
}

std::string choosePixelFormat(const std::vector<std::string> &formats, uint32_t bits, bool debayer,
                              bool colour, const std::string &bayerPattern)
{
    // Families in order: colour frames come from RGB; a colour sensor's raw frames from its
    // mosaic, else from a mono format; a mono sensor's from mono.
    std::vector<int> families; // 0 mono, 1 bayer, 2 rgb
    if (colour && debayer)
        families = {2};
    else if (colour)
        families = {1, 0};
    else
        families = {0};

    for (int family : families) {
        std::string best;
        int bestRank = std::numeric_limits<int>::max();
        for (const std::string &format : formats) {
            const uint32_t depth = formatDepth(format);
            if (!depth)
                continue;
            const bool inFamily = family == 2 ? isRgb(format)
                : family == 1                 ? isBayer(format)
                                              : startsWith(format, "Mono");
            if (!inFamily)
                continue;
            // Blue, green, red already in order is preferred over swapping; the camera's
            // own mosaic over another one.
            int rank = depthRank(depth, bits) * 4;
            if (family == 2 && format != "BGR8")
                rank += 1;
            if (family == 1 && format.compare(5, 2, bayerPattern) != 0)
                rank += 1;
            if (rank < bestRank) {
                bestRank = rank;
                best = format;
            }
        }
        if (!best.empty())
            return best;
    }
    return std::string();
}

uint32_t memLength(uint32_t width, uint32_t height, bool colour)
{
    const uint64_t bytes = uint64_t(width) * height * (colour ? 6u : 2u);
    return bytes > std::numeric_limits<uint32_t>::max() ? 0 : uint32_t(bytes);
}

} // namespace tarnixgenicam
