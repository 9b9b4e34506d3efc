// Test interface of the simulated camera library. Tests and benchmarks use it to
// configure cameras, inject faults and read back what the program sent. Exported from the
// library like the SDK's functions, so that tests can reach it in tarnix.dll too.
#ifndef TARNIX_SIM_H
#define TARNIX_SIM_H

#include "tarnix.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnixsim {

// Back to the built-in defaults: the two default cameras, no faults, paced frames,
// empty journal, zeroed counters, every handle forgotten. Environment settings
// (TARNIX_SIM_*) are read once when the library is first used, not by reset().
TARNIX_API void reset();

// Same syntax as TARNIX_SIM_CAMERAS: "color:1920x1080,mono:2048x1536"; "" = none.
// Returns false (and changes nothing) when the text does not parse.
TARNIX_API bool setCameras(const std::string &text);

// Per camera model (index in scan order), used by sessions opened afterwards.
TARNIX_API void setRange(uint32_t camera, int controlId, double min, double max, double step);
TARNIX_API void setControlAvailable(uint32_t camera, int controlId, bool available);

// Fault injection. `function` is an SDK function name; `controlId` narrows
// SetTARNIXParam, GetTARNIXParamMinMaxStep and IsTARNIXControlAvailable to one
// control (-1: any). The faulted call does nothing and returns `status` for
// int-status functions, a null handle for OpenTARNIX, and 0 for ScanTARNIX and
// GetTARNIXMemLength. `count`: calls to fail (1 = next call only), or -1 = always.
TARNIX_API void fail(const std::string &function, int status = -1, int count = -1,
                     int controlId = -1);
TARNIX_API void clearFaults();
// The names of every SDK function, in the order of tarnix.h.
TARNIX_API const std::vector<std::string> &functionNames();

// GetTARNIXId and GetTARNIXReadModeName fill all 40 bytes, no NUL.
TARNIX_API void setUnterminatedText(bool on);

// Every delivered frame reports this geometry (width, height, bpp, channels) while
// the bytes written never exceed GetTARNIXMemLength. All zero: back to normal.
TARNIX_API void forceFrameGeometry(uint32_t width, uint32_t height, uint32_t bpp,
                                   uint32_t channels);

// GetTARNIXLiveFrame calls block while on; switching off releases them.
TARNIX_API void setLiveFrameHang(bool on);
// Number of callers currently blocked by setLiveFrameHang.
TARNIX_API int hungCallers();

// Frames as fast as they can be copied (also TARNIX_SIM_UNPACED=1).
TARNIX_API void setUnpaced(bool on);

// One line per returned call, in return order: `Name(args) = result`, for example
// "SetTARNIXParam(0x55d0c3a0, 8, 20000) = 0". Handles print as 0x..., null as 0x0;
// strings in double quotes; bools as true/false; doubles with up to 15 significant
// digits; out-parameters print the values written (or "-" when nothing was). Lines are kept
// from the first call of this interface on (the newest 100000), so that a program that only
// calls the SDK, the viewer, keeps none; TARNIX_SIM_TRACE writes them all to a file.
TARNIX_API std::vector<std::string> journal();
// Only the lines of one function.
TARNIX_API std::vector<std::string> journal(const std::string &function);
TARNIX_API void clearJournal();

struct Counters
{
    uint64_t produced = 0; // frames the sensor made (due on the clock) while live
    uint64_t delivered = 0; // frames handed out by GetTARNIXLiveFrame
    uint64_t dropped = 0; // frames replaced by a newer one before anyone fetched them
};
TARNIX_API Counters counters();

// Frames carry their sequence number (0 for the first after BeginTARNIXLive) in
// their first 4 bytes, little-endian; gaps mean dropped frames.
TARNIX_API uint32_t frameSequence(const uint8_t *frame);

} // namespace tarnixsim

#endif
