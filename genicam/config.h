// The library's TARNIX_GENICAM_* environment settings, read once on first use.
#ifndef GENICAM_CONFIG_H
#define GENICAM_CONFIG_H

#include <string>
#include <vector>

namespace tarnixgenicam {

enum class SensorKind { Auto, Mono, Colour };
enum class UsbMode { Sync, Async };

struct Config
{
    // Aravis interfaces to enable ("Fake", "GigEVision", "USB3Vision"); the others are off.
    std::vector<std::string> interfaces = {"GigEVision", "USB3Vision"};
    int packetSize = 0; // GigE Vision packet size written at open; 0 negotiates it
    bool frameRateMax = false; // write AcquisitionFrameRate's maximum at open
    double frameRate = 0; // write this rate (Hz) at open; 0 leaves the camera's
    SensorKind sensor = SensorKind::Auto;
    // Aravis's USB3 Vision stream mode. Asynchronous by default, not Aravis's synchronous:
    // on the emulated camera it carried three times the frames at the same or less CPU a
    // frame, and stopped and lost a camera as well (docs/genicam.md).
    UsbMode usbMode = UsbMode::Async;
};

// Parses TARNIX_GENICAM_INTERFACES ("Fake,GigEVision"): false for empty items.
bool parseInterfaces(const std::string &text, std::vector<std::string> &interfaces);

// Made on first use from the environment; bad values are reported on stderr and ignored.
const Config &config();

} // namespace tarnixgenicam

#endif
