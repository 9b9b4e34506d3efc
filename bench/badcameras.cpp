// A seeded randomized run over bad cameras, beside the table of tests/genicam/
// tst_genicam_faults.cpp: each camera gets a few of the emulated camera's lies
// (u3vfaults.h) with random values, on the transport TARNIX_GENICAM_INTERFACES names (USB3
// Vision or GigE Vision), the viewer's calls run on it (viewercalls.h, straight on the
// GenICam library), and a good camera must open and stream after it. A
// camera whose calls break what a caller relies on, or after which the good camera does
// not stream, is a finding: printed with its index and lies, so that it can be run again
// alone (--only) and become a row of the table. Not in ctest: bench/badcameras.sh runs it.
//
// Usage: badcameras [--cameras N, default 300] [--seed S, default 1] [--only INDEX]
#include "tarnix.h"
#include "pluggedcamera.h"
#include "u3vpattern.h"
#include "viewercalls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>

#include <cstdio>
#include <random>
#include <string>

namespace {

using u3v::Faults;

struct Camera
{
    u3v::Layout layout = u3v::Layout::FloatNoInc;
    bool colour = true;
    u3v::Faults faults;
    std::string serial;
    QStringList lies; // what it was given, for the report
};

class Generator
{
public:
    explicit Generator(uint32_t seed) : random(seed) {}

    Camera make(int index)
    {
        Camera c;
        c.serial = "RND" + std::to_string(index);
        const u3v::Layout layouts[] = {u3v::Layout::FloatNoInc, u3v::Layout::FloatInc,
                                       u3v::Layout::Integer, u3v::Layout::Converter};
        c.layout = layouts[pick(4)];
        c.colour = pick(4) != 0;
        c.faults.seed = uint32_t(random());
        c.lies << QString("layout %1%2").arg(u3v::layoutName(c.layout)).arg(c.colour ? "" : " mono");
        const int count = 1 + pick(3);
        for (int i = 0; i < count; ++i)
            lie(c, pick(4));
        return c;
    }

private:
    int pick(int n) { return int(random() % uint32_t(n)); }

    // A number a description may carry: ordinary, at a type's edge, or not a number.
    std::string number()
    {
        static const char *const odd[] = {"nan", "inf", "-inf", "0", "-1", "1e308", "-1e308",
                                          "2147483648", "-2147483649", "4294967296",
                                          "9223372036854775807", "1e-300", "0.5", "abc", ""};
        if (pick(3) == 0)
            return std::to_string(int(random() % 2000) - 1000);
        return odd[pick(int(sizeof odd / sizeof *odd))];
    }

    uint32_t registerValue()
    {
        static const uint32_t odd[] = {0, 1, 2, 3, 4, 5, 0x7fffffff, 0x80000000, 0xffffffff,
                                       65536, 65535, 100000, u3v::Mono8, u3v::Mono16,
                                       u3v::BayerRG8, u3v::RGB8, 0x01100003, 0x02100032};
        return pick(4) == 0 ? uint32_t(random()) : odd[pick(int(sizeof odd / sizeof *odd))];
    }

    void lie(Camera &c, int kind)
    {
        Faults &f = c.faults;
        static const char *const features[] = {
            "Width", "Height", "OffsetX", "OffsetY", "WidthMax", "HeightMax", "SensorWidth",
            "SensorHeight", "PixelFormat", "BinningHorizontal", "BinningVertical",
            "AcquisitionMode", "AcquisitionStart", "AcquisitionStop", "PayloadSize",
            "TLParamsLocked", "DeviceLinkThroughputLimit", "DeviceLinkThroughputLimitMode",
            "TriggerMode", "ExposureTime", "Gain", "BlackLevel", "ExposureTimeAbs", "GainRaw",
            "BlackLevelRaw", "SensorPixelWidth"};
        const std::string feature = features[pick(int(sizeof features / sizeof *features))];
        switch (kind) {
        case 0: { // the description
            switch (pick(7)) {
            case 0: { // a bound, an increment or a value of a feature
                static const char *const tags[] = {"Min", "Max", "Inc", "Value"};
                const std::string tag = tags[pick(4)], value = number();
                // The group ends before the '>', so that the value's digits are not read as
                // more of its number.
                f.xmlEdits.push_back({"(Name=\"" + feature + "\"[^\\n]*?<" + tag + ")>[^<]*",
                                      "$1>" + value});
                c.lies << QString("%1 <%2> %3").arg(feature.c_str(), tag.c_str(), value.c_str());
                break;
            }
            case 1: // a feature gone
                f.xmlEdits.push_back({" Name=\"" + feature + "\"", " Name=\"" + feature + "X\""});
                c.lies << QString("no %1").arg(feature.c_str());
                break;
            case 2: { // a feature of another type
                static const char *const types[] = {"Integer", "Float", "Enumeration", "Command",
                                                    "Boolean", "StringReg"};
                const std::string type = types[pick(6)];
                f.xmlEdits.push_back({"<(Integer|Float|Enumeration|Command|Converter) Name=\""
                                          + feature + "\"([^\\n]*)</(\\w+)>",
                                      "<" + type + " Name=\"" + feature + "\"$2</" + type + ">"});
                c.lies << QString("%1 a %2").arg(feature.c_str(), type.c_str());
                break;
            }
            case 3: // an enumeration without entries
                f.xmlEdits.push_back({"(<Enumeration Name=\"" + feature
                                          + "\" NameSpace=\"Standard\">)[^\\n]*?(<pValue>)",
                                      "$1$2"});
                c.lies << QString("%1 without entries").arg(feature.c_str());
                break;
            case 4: // cut short
                f.xmlCut = 1 + random() % 16000;
                c.lies << QString("description cut at %1 bytes").arg(f.xmlCut);
                break;
            case 5: // an element not closed
                f.xmlEdits.push_back({"(Name=\"" + feature + "\"[^\\n]*)</\\w+>", "$1"});
                c.lies << QString("%1 not closed").arg(feature.c_str());
                break;
            default: // a register address elsewhere
                f.xmlEdits.push_back({"(Name=\"" + feature + "Reg\"><Address>0)x[^<]*",
                                      "$1x" + QString::number(uint(random() % 0x200000), 16)
                                                  .toStdString()});
                c.lies << QString("%1's register moved").arg(feature.c_str());
                break;
            }
            break;
        }
        case 1: { // a register reading back its own value
            const uint32_t address
                = u3v::RegFirst + 4 * uint32_t(pick((u3v::RegEnd - u3v::RegFirst) / 4));
            const uint32_t value = registerValue();
            f.forced[address] = value;
            c.lies << QString("register 0x%1 reads %2").arg(address, 0, 16).arg(value);
            if (pick(8) == 0 && !emulated::onGige()) { // USB3 Vision's stream registers
                f.streamPayload = pick(2) ? 0 : registerValue();
                c.lies << QString("stream payload size %1").arg(f.streamPayload);
            }
            if (pick(4) == 0) {
                f.formatChangeAfter = 1 + random() % 5;
                f.formatLater = registerValue();
                c.lies << QString("pixel format %1 after %2 frames")
                              .arg(f.formatLater)
                              .arg(f.formatChangeAfter);
            }
            break;
        }
        case 2: // frames
            switch (pick(5)) {
            case 0:
                f.payloadDelta = int64_t(random() % 20001) - 10000;
                c.lies << QString("payload %1 bytes off").arg(f.payloadDelta);
                break;
            case 1:
                f.leaderWidth = registerValue();
                f.leaderHeight = pick(2) ? registerValue() : 0;
                c.lies << QString("leader %1x%2").arg(f.leaderWidth).arg(f.leaderHeight);
                break;
            case 2:
                f.leaderFormat = registerValue();
                c.lies << QString("leader format 0x%1").arg(f.leaderFormat, 0, 16);
                break;
            case 3:
                f.noTrailer = true;
                c.lies << "no trailer";
                break;
            default:
                f.cutBytes = 1 + random() % 100000;
                c.lies << QString("%1 bytes cut").arg(f.cutBytes);
                break;
            }
            break;
        default: // the control channel
            switch (pick(3)) {
            case 0:
                f.failReadsOneIn = 5 + random() % 100;
                c.lies << QString("reads failing 1 in %1").arg(f.failReadsOneIn);
                break;
            case 1:
                f.writesIgnored = true;
                c.lies << "writes not applied";
                break;
            default:
                f.wrongAckOneIn = 5 + random() % 100;
                c.lies << QString("acknowledges for another request 1 in %1").arg(f.wrongAckOneIn);
                break;
            }
            break;
        }
    }

    std::mt19937 random;
};

// Whether a scan lists the camera within a few discovery rounds.
bool listed(const std::string &id)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 8000)
        if (u3v::scanLists(id))
            return true;
    return false;
}

// The good camera after a bad one: listed, opens and delivers a frame.
bool goodStreams(emulated::PluggedCamera &camera)
{
    std::string error;
    if (!camera.plug(u3v::Layout::FloatNoInc, true, u3v::Faults(), "GOOD", &error)) {
        std::fprintf(stderr, "badcameras: the good camera: %s\n", error.c_str());
        return false;
    }
    if (!listed(camera.id()))
        return false;
    TarnixHandle handle = OpenTARNIX(camera.id().c_str());
    if (!handle)
        return false;
    uint32_t width = 0, height = 0, bpp = 0;
    double cw, ch, pw, ph;
    bool ok = SetTARNIXReadMode(handle, 0) == 0 && InitTARNIX(handle) == 0
              && GetTARNIXChipInfo(handle, &cw, &ch, &width, &height, &pw, &ph, &bpp) == 0
              && SetTARNIXParam(handle, CONTROL_TRANSFERBIT, 8.0) == 0
              && BeginTARNIXLive(handle) == 0;
    if (ok) {
        std::vector<uint8_t> buffer(GetTARNIXMemLength(handle));
        QElapsedTimer waited;
        waited.start();
        uint32_t w, h, b, c;
        ok = false;
        while (!ok && waited.elapsed() < 3000)
            ok = GetTARNIXLiveFrame(handle, &w, &h, &b, &c, buffer.data()) == 0;
        StopTARNIXLive(handle);
    }
    CloseTARNIX(handle);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption camerasOption("cameras", "Bad cameras to try (300).", "n", "300");
    const QCommandLineOption seedOption("seed", "The generator's seed (1).", "s", "1");
    const QCommandLineOption onlyOption("only", "Only the camera of this index.", "i", "-1");
    parser.addOptions({camerasOption, seedOption, onlyOption});
    parser.process(application);
    const int cameras = parser.value(camerasOption).toInt();
    const uint32_t seed = parser.value(seedOption).toUInt();
    const int only = parser.value(onlyOption).toInt();

    // Plugged in before the library starts: umockdev's testbed must be there when libusb
    // looks for devices.
    emulated::PluggedCamera camera;
    std::string error;
    if (!camera.plug(u3v::Layout::FloatNoInc, true, u3v::Faults(), "GOOD", &error)) {
        std::fprintf(stderr, "badcameras: the emulated camera: %s\n", error.c_str());
        return 2;
    }
    if (InitTARNIXResource() != 0 || !goodStreams(camera)) {
        std::fprintf(stderr, "badcameras: the good camera does not stream to begin with\n");
        return 2;
    }
    Generator generator(seed);
    QMap<QString, int> outcomes;
    int findings = 0, tried = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int index = 0; index < cameras; ++index) {
        const Camera bad = generator.make(index); // made in turn, so --only gets the same
        if (only >= 0 && index != only)
            continue;
        ++tried;
        // Before the calls: a crash leaves the camera that caused it last on stderr.
        std::fprintf(stderr, "badcameras: camera %d (%s)\n", index,
                     qPrintable(bad.lies.join(", ")));
        QString trace;
        QStringList problems;
        u3v::Outcome outcome = u3v::NoOpen;
        if (!camera.plug(bad.layout, bad.colour, bad.faults, bad.serial, &error))
            problems << QString("the emulated camera: %1").arg(error.c_str());
        else if (!listed(camera.id()))
            problems << "a scan did not list it";
        else
            outcome = u3v::viewerCalls(camera.id(), trace, problems);
        ++outcomes[u3v::outcomeName(outcome)];
        if (!goodStreams(camera))
            problems << "the good camera after it did not stream";
        if (!problems.isEmpty() || only >= 0) {
            findings += problems.isEmpty() ? 0 : 1;
            std::printf("camera %d (%s): %s\n  calls:%s\n  %s\n", index,
                        qPrintable(bad.lies.join(", ")), u3v::outcomeName(outcome),
                        qPrintable(trace),
                        problems.isEmpty() ? "fine" : qPrintable("FOUND: " + problems.join("; ")));
        }
        if (tried % 50 == 0)
            std::printf("%d cameras, %.0f s, %d findings\n", tried, elapsed.elapsed() / 1000.0,
                        findings);
    }
    ReleaseTARNIXResource();
    std::printf("\nseed %u: %d bad cameras in %.0f s:", seed, tried, elapsed.elapsed() / 1000.0);
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it)
        std::printf(" %s %d;", qPrintable(it.key()), it.value());
    std::printf(" %d findings\n", findings);
    return findings ? 1 : 0;
}
