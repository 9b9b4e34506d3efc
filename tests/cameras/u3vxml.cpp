/*
 * Generates the camera's GenICam description and converts between feature values and the raw
 * 32-bit words in its registers. `genicamXml` joins small node builders into one text, with the
 * exposure, gain and black level nodes shaped by the layout. The same layout drives `rawValue` and
 * `featureValue`, so the numbers a host derives from the description agree with what the emulated
 * registers hold. Two constant tables tie addresses to names and serve the lookups in both
 * directions. `withFaults` is a separate last step on the finished text, so the generator itself
 * knows nothing of faults.
 */
#include "u3vxml.h"

#include "u3vpattern.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

namespace u3v {

// These names are also what `parseLayout` accepts, so a new layout needs a case here and a place
// in the list there.
const char *layoutName(Layout layout)
{
    switch (layout) {
    case Layout::FloatNoInc: return "float-noinc";
    case Layout::FloatInc: return "float-inc";
    case Layout::Integer: return "integer";
    case Layout::Converter: return "converter";
    }
    return "";
}

// The match is exact, case included. On failure `layout` keeps the value it had.
bool parseLayout(const std::string &name, Layout &layout)
{
    for (Layout l : {Layout::FloatNoInc, Layout::FloatInc, Layout::Integer, Layout::Converter}) {
        if (name == layoutName(l)) {
            layout = l;
            return true;
        }
    }
    return false;
}

namespace {

struct Named
{
    uint32_t address;
    const char *name;
};

// Names that are the same in every layout. Exposure, gain and black level are missing because
// their names depend on the layout; they are in `analogs`.
const Named fixedNames[] = {
    {RegWidth, "Width"},
    {RegHeight, "Height"},
    {RegOffsetX, "OffsetX"},
    {RegOffsetY, "OffsetY"},
    {RegWidthMax, "WidthMax"},
    {RegHeightMax, "HeightMax"},
    {RegSensorWidth, "SensorWidth"},
    {RegSensorHeight, "SensorHeight"},
    {RegPixelFormat, "PixelFormat"},
    {RegBinningHorizontal, "BinningHorizontal"},
    {RegBinningVertical, "BinningVertical"},
    {RegAcquisitionMode, "AcquisitionMode"},
    {RegAcquisitionStart, "AcquisitionStart"},
    {RegAcquisitionStop, "AcquisitionStop"},
    {RegPayloadSize, "PayloadSize"},
    {RegTLParamsLocked, "TLParamsLocked"},
    {RegThroughputLimit, "DeviceLinkThroughputLimit"},
    {RegThroughputLimitMode, "DeviceLinkThroughputLimitMode"},
    {RegTriggerMode, "TriggerMode"},
};

// True where the register holds the bits of a 32-bit float. It must agree with `analogXml`, which
// describes these same registers as FloatReg in the same two layouts.
bool isFloatReg(Layout layout, uint32_t address)
{
    return (layout == Layout::FloatNoInc || layout == Layout::FloatInc)
           && (address == RegExposure || address == RegGain || address == RegBlackLevel);
}

// Converter layout: register = value * scale.
double converterScale(uint32_t address)
{
    return address == RegExposure ? 0.1 : address == RegGain ? 10 : 4;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Builds one 4-byte register node. NoCache makes the host read the register again each time, which
// matters because some registers change without being written, such as WidthMax after a binning
// write. `extra` holds elements for just one kind of register and goes in ahead of the byte order.
std::string reg(const char *kind, const std::string &name, uint32_t address, const char *access,
                const char *extra = "")
{
    return "<" + std::string(kind) + " Name=\"" + name + "\"><Address>" + hex(address)
           + "</Address><Length>4</Length><AccessMode>" + access
           + "</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>" + extra
           + "<Endianess>LittleEndian</Endianess></" + kind + ">\n";
}

// Unsigned, so that values with the top bit set do not read as negative.
std::string intReg(const std::string &name, uint32_t address, const char *access = "RW")
{
    return reg("IntReg", name, address, access, "<Sign>Unsigned</Sign>");
}

// `body` supplies the value reference and any limits, already in the order they should appear.
std::string integer(const std::string &name, const std::string &body)
{
    return "<Integer Name=\"" + name + "\" NameSpace=\"Standard\">" + body + "</Integer>\n";
}

// The length of 64 matches the fields that `putString` fills in the bootstrap registers.
std::string stringReg(const char *name, uint32_t address)
{
    return "<StringReg Name=\"" + std::string(name) + "\" NameSpace=\"Standard\"><Address>"
           + hex(address)
           + "</Address><Length>64</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>"
             "</StringReg>\n";
}

// Each entry's number is the very value stored in the register, written in decimal: Mono8,
// 0x01080001, appears as 17301505.
std::string enumeration(const char *name, const char *regName,
                        std::initializer_list<std::pair<const char *, uint32_t>> entries)
{
    std::string text = "<Enumeration Name=\"" + std::string(name) + "\" NameSpace=\"Standard\">";
    for (const auto &entry : entries)
        text += "<EnumEntry Name=\"" + std::string(entry.first) + "\" NameSpace=\"Standard\"><Value>"
                + std::to_string(entry.second) + "</Value></EnumEntry>";
    return text + "<pValue>" + regName + "</pValue></Enumeration>\n";
}

// Running the command writes 1, the bit that `writeFeature` tests to start or stop acquisition.
std::string command(const char *name, const char *regName)
{
    return "<Command Name=\"" + std::string(name) + "\" NameSpace=\"Standard\"><pValue>" + regName
           + "</pValue><CommandValue>1</CommandValue></Command>\n";
}

std::string number(double value)
{
    // Ten significant digits keep 1000000 in plain form, where the default six would give 1e+06,
    // and still print 0.1 as 0.1.
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// One feature whose name, range and register form vary with the layout. The integer layout takes
// its range from `integerRange` instead of these limits.
struct Analog
{
    const char *floatName; // in the float and converter layouts
    const char *intName; // in the integer layout
    uint32_t address;
    // `inc` is written out only in the FloatInc layout. The converter layout gets the same step
    // from its scale, as one raw unit is 1/scale: 10 for exposure, 0.1 for gain, 0.25 for black
    // level.
    double min, max, inc; // feature units
};

const Analog analogs[] = {
    {"ExposureTime", "ExposureTimeAbs", RegExposure, 10, 1000000, 10},
    {"Gain", "GainRaw", RegGain, 0, 24, 0.1},
    {"BlackLevel", "BlackLevelRaw", RegBlackLevel, 0, 255, 0.25},
};

// Null for any other register, which the callers use as the test for an analog feature.
const Analog *analogOf(uint32_t address)
{
    for (const Analog &a : analogs)
        if (a.address == address)
            return &a;
    return nullptr;
}

// Integer layout ranges: exposure in µs (step 10), gain in raw steps, black level raw.
void integerRange(const Analog &a, int64_t &min, int64_t &max, int64_t &inc)
{
    if (a.address == RegExposure) {
        min = 10;
        max = 1000000;
        inc = 10;
    } else if (a.address == RegGain) {
        min = 0;
        max = 480;
        inc = 1;
    } else {
        min = 0;
        max = 255;
        inc = 1;
    }
}

// Returns the feature's node together with the nodes it refers to, so each layout is complete in
// itself. The register node is named after `floatName` in all layouts, even where the feature goes
// by `intName`.
std::string analogXml(Layout layout, const Analog &a)
{
    const std::string regName = std::string(a.floatName) + "Reg";
    switch (layout) {
    case Layout::FloatNoInc:
    case Layout::FloatInc: {
        std::string body = "<Float Name=\"" + std::string(a.floatName)
                           + "\" NameSpace=\"Standard\"><pValue>" + regName + "</pValue><Min>"
                           + number(a.min) + "</Min><Max>" + number(a.max) + "</Max>";
        // The one difference between the two float layouts: without it the host is told of no
        // step.
        if (layout == Layout::FloatInc)
            body += "<Inc>" + number(a.inc) + "</Inc>";
        body += std::string("<Unit>") + (a.address == RegExposure ? "us" : a.address == RegGain ? "dB" : "")
                + "</Unit></Float>\n";
        return body + reg("FloatReg", regName, a.address, "RW");
    }
    case Layout::Integer: {
        int64_t min, max, inc;
        integerRange(a, min, max, inc);
        return integer(a.intName, "<pValue>" + regName + "</pValue><Min>" + std::to_string(min)
                                      + "</Min><Max>" + std::to_string(max) + "</Max><Inc>"
                                      + std::to_string(inc) + "</Inc>")
               + intReg(regName, a.address);
    }
    // A chain of nodes: the converter applies the formulas, the raw integer carries the limits and
    // the register holds the word. The scale is a node of its own, which the formulas reach as the
    // variable S.
    case Layout::Converter: {
        const double scale = converterScale(a.address);
        const std::string rawName = std::string(a.floatName) + "Raw";
        return "<Converter Name=\"" + std::string(a.floatName)
               + "\" NameSpace=\"Standard\"><pVariable Name=\"S\">" + rawName
               + "Scale</pVariable><FormulaTo>FROM*S</FormulaTo><FormulaFrom>TO/S</FormulaFrom>"
                 "<pValue>"
               + rawName + "</pValue><Slope>Increasing</Slope></Converter>\n"
               + "<Float Name=\"" + rawName + "Scale\"><Value>" + number(scale) + "</Value></Float>\n"
               + integer(rawName, "<pValue>" + regName + "</pValue><Min>"
                                      + std::to_string(std::llround(a.min * scale)) + "</Min><Max>"
                                      + std::to_string(std::llround(a.max * scale))
                                      + "</Max><Inc>1</Inc>")
               + intReg(regName, a.address);
    }
    }
    return "";
}

} // namespace

// Empty when no feature lives at the address. Naming does not depend on the transport, so the
// throughput registers have names even when the description leaves them out.
std::string registerFeature(Layout layout, uint32_t address)
{
    for (const Named &n : fixedNames)
        if (n.address == address)
            return n.name;
    if (const Analog *a = analogOf(address))
        return layout == Layout::Integer ? a->intName : a->floatName;
    return "";
}

// The inverse of `registerFeature`, found by trying each register address in turn. The name must
// be the layout's own: "GainRaw" is found in the integer layout but gives 0 in the converter
// layout, where that node exists but the register goes by "Gain".
uint32_t featureRegister(Layout layout, const std::string &feature)
{
    for (uint32_t address = RegFirst; address < RegEnd; address += 4)
        if (registerFeature(layout, address) == feature)
            return address;
    return 0;
}

// Turns a register word into the feature's unit. In the integer layout the word is returned as it
// stands, so gain comes back in raw steps.
double featureValue(Layout layout, uint32_t address, uint32_t raw)
{
    if (isFloatReg(layout, address)) {
        float f;
        // The bits are reinterpreted, not converted: 0x461c4000 reads as 10000.
        std::memcpy(&f, &raw, sizeof f);
        return f;
    }
    if (layout == Layout::Converter && analogOf(address))
        return raw / converterScale(address);
    return raw;
}

// The inverse of `featureValue`, up to rounding. In the converter layout a gain of 12.34 gives
// 123.4, is stored as 123 and reads back as 12.3.
uint32_t rawValue(Layout layout, uint32_t address, double value)
{
    if (isFloatReg(layout, address)) {
        const float f = float(value);
        uint32_t raw;
        std::memcpy(&raw, &f, sizeof raw);
        return raw;
    }
    if (layout == Layout::Converter && analogOf(address))
        return uint32_t(std::llround(value * converterScale(address)));
    return uint32_t(std::llround(value));
}

std::string genicamXml(Layout layout, bool colour, const std::string &vendor,
                       const std::string &model, const XmlTransport &transport)
{
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<RegisterDescription ModelName=\"" + model + "\" VendorName=\"" + vendor
         + "\" ToolTip=\"Emulated USB3 Vision camera\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
           "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
           "ProductGuid=\"6f1d2a40-0000-4000-8000-000000000001\" "
           "VersionGuid=\"6f1d2a40-0000-4000-8000-000000000002\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";
    // These must equal the names `analogXml` gives its nodes, or the category below would list
    // features that do not exist.
    const std::string exposure = layout == Layout::Integer ? "ExposureTimeAbs" : "ExposureTime";
    const std::string gain = layout == Layout::Integer ? "GainRaw" : "Gain";
    const std::string black = layout == Layout::Integer ? "BlackLevelRaw" : "BlackLevel";
    // The root category lists the features by name and the nodes follow later, so a feature added
    // to one place needs adding to the other.
    x += "<Category Name=\"Root\" NameSpace=\"Standard\">";
    for (const char *f : {"DeviceVendorName", "DeviceModelName", "DeviceSerialNumber",
                          "DeviceVersion", "SensorWidth", "SensorHeight", "SensorPixelWidth",
                          "SensorPixelHeight", "WidthMax", "HeightMax", "Width", "Height",
                          "OffsetX", "OffsetY", "BinningHorizontal", "BinningVertical",
                          "PixelFormat", "AcquisitionMode", "AcquisitionStart", "AcquisitionStop",
                          "TriggerMode", "PayloadSize", "TLParamsLocked"})
        x += std::string("<pFeature>") + f + "</pFeature>";
    // The same condition guards the nodes further down; the two have to change together.
    if (transport.throughputLimit)
        x += "<pFeature>DeviceLinkThroughputLimitMode</pFeature>"
             "<pFeature>DeviceLinkThroughputLimit</pFeature>";
    for (const std::string &f : {exposure, gain, black})
        x += "<pFeature>" + f + "</pFeature>";
    x += "</Category>\n";

    // Strings from the bootstrap registers.
    x += stringReg("DeviceVendorName", transport.vendor);
    x += stringReg("DeviceModelName", transport.model);
    x += stringReg("DeviceVersion", transport.version);
    x += stringReg("DeviceSerialNumber", transport.serial);

    x += integer("SensorWidth", "<pValue>SensorWidthReg</pValue>")
         + intReg("SensorWidthReg", RegSensorWidth, "RO");
    x += integer("SensorHeight", "<pValue>SensorHeightReg</pValue>")
         + intReg("SensorHeightReg", RegSensorHeight, "RO");
    x += "<Float Name=\"SensorPixelWidth\" NameSpace=\"Standard\"><Value>3.45</Value><Unit>um</Unit></Float>\n"
         "<Float Name=\"SensorPixelHeight\" NameSpace=\"Standard\"><Value>3.45</Value><Unit>um</Unit></Float>\n";
    x += integer("WidthMax", "<pValue>WidthMaxReg</pValue>") + intReg("WidthMaxReg", RegWidthMax, "RO");
    x += integer("HeightMax", "<pValue>HeightMaxReg</pValue>")
         + intReg("HeightMaxReg", RegHeightMax, "RO");
    // The region's limits follow the offsets, as on real sensors.
    x += "<IntSwissKnife Name=\"WidthLimit\"><pVariable Name=\"M\">WidthMax</pVariable>"
         "<pVariable Name=\"O\">OffsetX</pVariable><Formula>M-O</Formula></IntSwissKnife>\n"
         "<IntSwissKnife Name=\"HeightLimit\"><pVariable Name=\"M\">HeightMax</pVariable>"
         "<pVariable Name=\"O\">OffsetY</pVariable><Formula>M-O</Formula></IntSwissKnife>\n"
         "<IntSwissKnife Name=\"OffsetXLimit\"><pVariable Name=\"M\">WidthMax</pVariable>"
         "<pVariable Name=\"W\">Width</pVariable><Formula>M-W</Formula></IntSwissKnife>\n"
         "<IntSwissKnife Name=\"OffsetYLimit\"><pVariable Name=\"M\">HeightMax</pVariable>"
         "<pVariable Name=\"H\">Height</pVariable><Formula>M-H</Formula></IntSwissKnife>\n";
    // The upper limit is a node, not a number: with WidthMax 640 and OffsetX 100 the host may set
    // at most 540. Keeping to limits and steps is up to the host, as `writeFeature` stores a
    // written width unchanged.
    x += integer("Width", "<pValue>WidthReg</pValue><Min>16</Min><pMax>WidthLimit</pMax><Inc>4</Inc>")
         + intReg("WidthReg", RegWidth);
    x += integer("Height", "<pValue>HeightReg</pValue><Min>8</Min><pMax>HeightLimit</pMax><Inc>2</Inc>")
         + intReg("HeightReg", RegHeight);
    x += integer("OffsetX", "<pValue>OffsetXReg</pValue><Min>0</Min><pMax>OffsetXLimit</pMax><Inc>4</Inc>")
         + intReg("OffsetXReg", RegOffsetX);
    x += integer("OffsetY", "<pValue>OffsetYReg</pValue><Min>0</Min><pMax>OffsetYLimit</pMax><Inc>2</Inc>")
         + intReg("OffsetYReg", RegOffsetY);
    x += integer("BinningHorizontal", "<pValue>BinningHorizontalReg</pValue><Min>1</Min><Max>4</Max>")
         + intReg("BinningHorizontalReg", RegBinningHorizontal);
    x += integer("BinningVertical", "<pValue>BinningVerticalReg</pValue><Min>1</Min><Max>4</Max>")
         + intReg("BinningVerticalReg", RegBinningVertical);
    // A monochrome camera offers only the first two formats. The codes come from the same enum
    // that the picture generator tests, so what the host selects is what gets drawn.
    x += (colour ? enumeration("PixelFormat", "PixelFormatReg",
                               {{"Mono8", Mono8}, {"Mono16", Mono16}, {"BayerRG8", BayerRG8},
                                {"RGB8", RGB8}})
                 : enumeration("PixelFormat", "PixelFormatReg", {{"Mono8", Mono8}, {"Mono16", Mono16}}))
         + intReg("PixelFormatReg", RegPixelFormat);
    x += enumeration("AcquisitionMode", "AcquisitionModeReg",
                     {{"Continuous", 0}, {"SingleFrame", 1}, {"MultiFrame", 2}})
         + intReg("AcquisitionModeReg", RegAcquisitionMode);
    // Write-only here, and `value` accordingly reports 0 for both acquisition command registers.
    x += command("AcquisitionStart", "AcquisitionStartReg")
         + intReg("AcquisitionStartReg", RegAcquisitionStart, "WO");
    x += command("AcquisitionStop", "AcquisitionStopReg")
         + intReg("AcquisitionStopReg", RegAcquisitionStop, "WO");
    x += enumeration("TriggerMode", "TriggerModeReg", {{"Off", 0}, {"On", 1}})
         + intReg("TriggerModeReg", RegTriggerMode);
    x += integer("PayloadSize", "<pValue>PayloadSizeReg</pValue>")
         + intReg("PayloadSizeReg", RegPayloadSize, "RO");
    x += integer("TLParamsLocked", "<pValue>TLParamsLockedReg</pValue><Min>0</Min><Max>1</Max>")
         + intReg("TLParamsLockedReg", RegTLParamsLocked);
    if (transport.throughputLimit) {
        x += enumeration("DeviceLinkThroughputLimitMode", "DeviceLinkThroughputLimitModeReg",
                         {{"Off", 0}, {"On", 1}})
             + intReg("DeviceLinkThroughputLimitModeReg", RegThroughputLimitMode);
        // The ceiling is the link's full speed, which is also the value `reset` gives this
        // register.
        x += integer("DeviceLinkThroughputLimit",
                     "<pValue>DeviceLinkThroughputLimitReg</pValue><Min>10000000</Min><Max>"
                         + std::to_string(transport.linkBytesPerSecond)
                         + "</Max><Inc>1</Inc><Unit>Bps</Unit>")
             + intReg("DeviceLinkThroughputLimitReg", RegThroughputLimit);
    }
    for (const Analog &a : analogs)
        x += analogXml(layout, a);
    // Inserted as is, so it must consist of complete nodes; they have to come before the closing
    // tag below.
    x += transport.features;
    // The port that every register node above names in its pPort.
    x += "<Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
    return x;
}

std::string withFaults(std::string xml, const Faults &faults)
{
    // Each edit works on the result of the one before. A pattern that matches nothing changes
    // nothing and gives no sign of it, while a malformed one makes std::regex throw.
    for (const auto &edit : faults.xmlEdits)
        xml = std::regex_replace(xml, std::regex(edit.first), edit.second,
                                 std::regex_constants::format_first_only);
    // Replaces the text after the edits, so they have no effect when a whole description is given.
    if (!faults.xmlWhole.empty())
        xml = faults.xmlWhole;
    // Comes last so that it can cut a replaced description too. A cut at or beyond the end leaves
    // the text whole.
    if (faults.xmlCut && faults.xmlCut < xml.size())
        xml.resize(faults.xmlCut);
    return xml;
}

} // namespace u3v
