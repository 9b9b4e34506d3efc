// The ways the emulated camera can lie, for the tests of bad cameras: its description, its
// registers, its frames and its control channel. All off by default; a one-shot fault is
// cleared where it fires.
#ifndef U3VFAULTS_H
#define U3VFAULTS_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace u3v {

struct Faults
{
    // --- The GenICam description -------------------------------------------------------
    // Regular-expression edits of the generated description, in order, each replacing its
    // first match (std::regex ECMAScript; "$1" in the replacement for a group).
    std::vector<std::pair<std::string, std::string>> xmlEdits;
    std::string xmlWhole; // non-empty: the whole description, as is
    size_t xmlCut = 0; // non-zero: the description ends after this many bytes

    // --- Registers ---------------------------------------------------------------------
    // Feature registers that read back this value whatever was written (PayloadSize
    // included, in the stream registers too).
    std::map<uint32_t, uint32_t> forced;
    // Non-negative: the stream registers' required payload size, whatever PayloadSize says.
    int64_t streamPayload = -1;
    // After this many complete frames the pixel format register becomes `formatLater` on
    // its own (once), as if the camera changed it while streaming.
    uint64_t formatChangeAfter = 0;
    uint32_t formatLater = 0;

    // --- Frames ------------------------------------------------------------------------
    int64_t payloadDelta = 0; // bytes added to (or taken from) each frame's payload
    uint32_t leaderWidth = 0, leaderHeight = 0, leaderFormat = 0; // non-zero: the leader's
    bool noTrailer = false; // frames end without their trailer
    // The payload's last bytes not sent, the trailer still giving the full size.
    uint32_t cutBytes = 0;

    // --- The control channel -----------------------------------------------------------
    uint32_t failReadsOneIn = 0; // one read in N (seeded) answers an error status
    uint32_t seed = 1;
    bool writesIgnored = false; // feature register writes acknowledged, not applied
    uint32_t wrongAckOneIn = 0; // one acknowledge in N carries another request's id
};

} // namespace u3v

#endif
