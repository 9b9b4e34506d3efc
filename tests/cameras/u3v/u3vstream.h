// The streaming endpoint's data: for every frame a leader, the payload and a trailer, each
// a USB transfer of its own, paced at the camera's frame rate and, with
// DeviceLinkThroughputLimitMode On, at most DeviceLinkThroughputLimit bytes a second
// (the payload counted). Not locked: its owner
// (U3vCamera) serialises every use.
#ifndef U3VSTREAM_H
#define U3VSTREAM_H

#include "u3vregisters.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace u3v {

class U3vStream
{
public:
    using Clock = std::chrono::steady_clock;

    explicit U3vStream(U3vRegisters &registers, double framesPerSecond);

    void setFrameRate(double framesPerSecond);
    // Fills up to `capacity` bytes of a bulk IN transfer; a transfer ends where a leader,
    // payload block or trailer ends (a short packet). False when nothing is ready yet.
    bool take(Clock::time_point now, uint8_t *out, size_t capacity, size_t &length);
    // Drops what is under way (acquisition stopped, endpoint reset, power loss).
    void drop();
    uint64_t framesSent() const { return framesSent_; }

private:
    void buildFrame(Clock::time_point now);

    U3vRegisters &registers_;
    Clock::duration period_;
    Clock::time_point nextDue_ {};
    Clock::time_point start_ = Clock::now();
    uint64_t frameId_ = 0;
    uint64_t framesSent_ = 0;
    std::deque<std::vector<uint8_t>> units_; // transfers left of the current frame
    size_t unitOffset_ = 0;
};

} // namespace u3v

#endif
