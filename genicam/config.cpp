/*
 * Builds the library's settings from environment variables, starting from the defaults in Config.
 * Each variable is checked by itself, so a bad one costs only its own setting and a line on
 * stderr. The first call to config() does the reading, and later changes to the environment have
 * no effect.
 */
#include "config.h"

#include <cstdio>
#include <cstdlib>

namespace tarnixgenicam {

namespace {

void ignoring(const char *name, const char *value, const char *expected)
{
    std::fprintf(stderr, "tarnix genicam: ignoring %s=\"%s\" (expected %s)\n", name, value,
                 expected);
}

// A decimal number in [low, high] with nothing after it.
bool parseNumber(const char *text, double low, double high, double &value)
{
    char *end = nullptr;
    value = std::strtod(text, &end);
    // `end` equals `text` when no number was found, and "1500x" fails on the leftover "x". NaN
    // fails both comparisons. `value` is overwritten even when the answer is false, so callers
    // pass a local.
    return end != text && *end == '\0' && value >= low && value <= high;
}

Config fromEnvironment()
{
    Config c;
    // Unlike the variables below, an empty value is not taken as unset: it parses as one empty
    // item, is reported, and the default interfaces stay.
    if (const char *value = std::getenv("TARNIX_GENICAM_INTERFACES")) {
        if (!parseInterfaces(value, c.interfaces))
            ignoring("TARNIX_GENICAM_INTERFACES", value, "e.g. GigEVision,USB3Vision or Fake");
    }
    if (const char *value = std::getenv("TARNIX_GENICAM_PACKET_SIZE"); value && *value) {
        double size;
        if (std::string(value) == "auto")
            c.packetSize = 0;
        else if (parseNumber(value, 576, 65535, size) && size == int(size))
            c.packetSize = int(size);
        else
            ignoring("TARNIX_GENICAM_PACKET_SIZE", value, "auto or bytes, 576..65535");
    }
    if (const char *value = std::getenv("TARNIX_GENICAM_FRAME_RATE"); value && *value) {
        double rate;
        if (std::string(value) == "max")
            c.frameRateMax = true;
        else if (parseNumber(value, 1e-6, 1e9, rate))
            c.frameRate = rate;
        else
            ignoring("TARNIX_GENICAM_FRAME_RATE", value, "max or a rate in Hz");
    }
    if (const char *value = std::getenv("TARNIX_GENICAM_SENSOR"); value && *value) {
        const std::string text = value;
        if (text == "mono")
            c.sensor = SensorKind::Mono;
        else if (text == "colour" || text == "color")
            c.sensor = SensorKind::Colour;
        else if (text != "auto")
            ignoring("TARNIX_GENICAM_SENSOR", value, "auto, mono or colour");
    }
    if (const char *value = std::getenv("TARNIX_GENICAM_USB_MODE"); value && *value) {
        const std::string text = value;
        if (text == "sync")
            c.usbMode = UsbMode::Sync;
        else if (text == "async")
            c.usbMode = UsbMode::Async;
        else
            ignoring("TARNIX_GENICAM_USB_MODE", value, "sync or async");
    }
    return c;
}

} // namespace

// Names are neither trimmed nor checked. "Fake,GigEVision" finds its comma at 4, takes "Fake",
// goes on from 5 and takes the rest. "Fake," ends in an empty item and fails, leaving `interfaces`
// as it was because the list is built aside.
bool parseInterfaces(const std::string &text, std::vector<std::string> &interfaces)
{
    std::vector<std::string> result;
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        const std::string item
            = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        if (item.empty())
            return false;
        result.push_back(item);
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    interfaces = std::move(result);
    return true;
}

const Config &config()
{
    // Initialisation of a local static runs once even when several threads make the first call
    // together.
    static const Config c = fromEnvironment();
    return c;
}

} // namespace tarnixgenicam
