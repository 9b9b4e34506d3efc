// The emulated camera's GenICam description and the addresses of its feature registers.
#ifndef U3VXML_H
#define U3VXML_H

#include "u3vfaults.h"

#include <cstdint>
#include <string>

namespace u3v {

// How exposure, gain and black level are described; real cameras differ.
enum class Layout {
    FloatNoInc, // "float-noinc": Float over FloatReg without <Inc> (common; the default)
    FloatInc, // "float-inc": the same with <Inc>
    Integer, // "integer": ExposureTimeAbs, GainRaw, BlackLevelRaw as Integer over IntReg
    Converter, // "converter": Float through a Converter over an integer register
};

const char *layoutName(Layout layout);
bool parseLayout(const std::string &name, Layout &layout);

// Feature registers: 32 bits each, little endian.
enum Register : uint32_t {
    RegWidth = 0x10000,
    RegHeight = 0x10004,
    RegOffsetX = 0x10008,
    RegOffsetY = 0x1000c,
    RegWidthMax = 0x10010,
    RegHeightMax = 0x10014,
    RegSensorWidth = 0x10018,
    RegSensorHeight = 0x1001c,
    RegPixelFormat = 0x10020,
    RegBinningHorizontal = 0x10024,
    RegBinningVertical = 0x10028,
    RegAcquisitionMode = 0x1002c,
    RegAcquisitionStart = 0x10030,
    RegAcquisitionStop = 0x10034,
    RegPayloadSize = 0x10038,
    RegTLParamsLocked = 0x1003c,
    RegExposure = 0x10040,
    RegGain = 0x10044,
    RegBlackLevel = 0x10048,
    RegThroughputLimit = 0x1004c,
    RegThroughputLimitMode = 0x10050,
    RegTriggerMode = 0x10054,
    RegFirst = RegWidth,
    RegEnd = 0x10058,
};

// The feature a register holds, in this layout ("ExposureTime", "GainRaw", ...).
std::string registerFeature(Layout layout, uint32_t address);
// The register of a feature name (any name registerFeature gives), 0 if none.
uint32_t featureRegister(Layout layout, const std::string &feature);

// Where a register's raw value means something else than the feature's value: the
// feature's value (float registers, converters), in the feature's unit.
double featureValue(Layout layout, uint32_t address, uint32_t raw);
// The raw register value of a feature value (inverse of featureValue), for defaults.
uint32_t rawValue(Layout layout, uint32_t address, double value);

// Where the description finds the device's strings, and what else the transport adds:
// USB3 Vision's bootstrap registers by default; the emulated GigE Vision camera passes its
// own addresses and its Gev features.
struct XmlTransport
{
    uint32_t vendor = 0x0004, model = 0x0044, version = 0x00c4, serial = 0x0144;
    std::string features; // nodes of the transport's own, GenICam XML
    uint32_t linkBytesPerSecond = 400000000; // DeviceLinkThroughputLimit's maximum
    // DeviceLinkThroughputLimit and its mode, as USB3 Vision cameras pace themselves; a GigE
    // Vision camera paces itself by its inter-packet delay instead.
    bool throughputLimit = true;
};

// A colour camera offers Mono8, Mono16, BayerRG8 and RGB8; a mono one Mono8 and Mono16.
// DeviceLinkThroughputLimit runs from 10 MB/s to the transport's link rate.
std::string genicamXml(Layout layout, bool colour, const std::string &vendor,
                       const std::string &model, const XmlTransport &transport = XmlTransport());
// The description as a lying camera serves it: its edits, whole text and cut (u3vfaults.h).
std::string withFaults(std::string xml, const Faults &faults);

} // namespace u3v

#endif
