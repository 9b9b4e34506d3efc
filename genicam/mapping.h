// The mapping from SDK controls and formats to GenICam features and pixel formats: pure
// functions, no Aravis, so every rule can be tested without a camera.
#ifndef GENICAM_MAPPING_H
#define GENICAM_MAPPING_H

#include "tarnix.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnixgenicam {

// The controls that are one GenICam feature each, in the order of a device's feature table.
constexpr int featureControls[]
    = {CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_USBTRAFFIC};
constexpr int featureControlCount = int(sizeof featureControls / sizeof featureControls[0]);

// Index of a control in featureControls; -1 for controls that are not one feature.
int featureSlot(int controlId);

// The GenICam features that carry a control, best first; empty for controls that are not
// one feature (transfer bits, bins, colour sensor) and for unknown ids.
const std::vector<std::string> &controlFeatures(int controlId);

// The value written for a request within [min, max]: clamped into the range, and for an
// integer feature (step > 0) put on the nearest step from min. False for a value that is
// not finite (NaN, or an infinity nobody can mean) or a range that is empty, when nothing
// may be written.
bool clampToRange(double value, double min, double max, double step, double &written);

// Traffic, on the simulated camera's scale: 0 to trafficMax in steps of 1, where more
// traffic control leaves the camera less of its link.
constexpr double trafficMax = 100;
// The share of its link a camera keeps at `traffic`: all of it at 0, each step 1/200 less,
// half at trafficMax (as the simulated camera's bandwidth falls).
double trafficLinkShare(double traffic);
// The GigE Vision inter-packet delay (GevSCPD), in ticks of tickHz, that leaves a camera
// `share` of a link of linkBytesPerSecond when it sends packets of packetBytes: each
// packet's time on the wire (Ethernet's framing added) is that share of the time between
// packet starts.
double packetDelayTicks(double share, double packetBytes, double linkBytesPerSecond,
                        double tickHz);

// Bin factor n (2..4) is offered when the camera's binning goes up to n both ways.
int binControl(uint32_t factor); // CONTROL_BIN_NXN, or 0 outside 2..4

// A Bayer mosaic's pixel format ("BayerRG8"), of any depth.
bool isBayer(const std::string &format);
// RGB8 or BGR8: three 8-bit samples per pixel.
bool isRgb(const std::string &format);
// A colour sensor: the camera offers a Bayer mosaic or an RGB format.
bool isColourSensor(const std::vector<std::string> &formats);
// The camera's mosaic ("RG", "GR", ...): the current format's when it is a Bayer one, else
// the first Bayer format's offered; empty when there is none.
std::string bayerPattern(const std::vector<std::string> &formats, const std::string &current);

// Bits per sample in a pixel format's name (Mono12 -> 12, BayerRG8 -> 8, RGB8 -> 8), 0 when
// the library does not handle the format.
uint32_t formatDepth(const std::string &format);

// The pixel format that gives frames of `bits` (8 or 16) per sample, with `debayer` (colour
// only) as blue, green, red. Prefers the exact depth, then the deepest one above it, then
// the shallowest below; Bayer mosaics keep `bayerPattern` ("RG", "GR", ...) when it is
// offered. Empty when the camera offers no format that fits.
std::string choosePixelFormat(const std::vector<std::string> &formats, uint32_t bits, bool debayer,
                              bool colour, const std::string &bayerPattern);

// Bytes enough for any frame the library can deliver from a sensor of width x height at
// 1x1: three 16-bit channels on colour, one on mono. 0 when it does not fit in 32 bits.
uint32_t memLength(uint32_t width, uint32_t height, bool colour);

} // namespace tarnixgenicam

#endif
