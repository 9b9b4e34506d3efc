// When a live session's frames come off the sensor.
#ifndef SIM_CLOCK_H
#define SIM_CLOCK_H

#include <chrono>
#include <cstdint>

namespace tarnixsim {

using SteadyClock = std::chrono::steady_clock;

// Frame n (n >= base) is due at start + (n - base) * period. Frames are counted by index
// against a fixed start, so slow callers don't make the clock drift.
class PacingClock
{
public:
    // Frame `index` is due at `when`, the following ones one `period` apart.
    void restart(uint64_t index, SteadyClock::time_point when, SteadyClock::duration period);
    // A new period from frame `index` (not yet due) on, without a jump: it comes one new
    // period after the frame before it, but not before `now`.
    void setPeriod(uint64_t index, SteadyClock::time_point now, SteadyClock::duration period);

    // Number of frames due by `now`: every index below the result.
    uint64_t dueCount(SteadyClock::time_point now) const;
    SteadyClock::time_point dueTime(uint64_t index) const;
    SteadyClock::duration period() const { return period_; }

private:
    SteadyClock::time_point start_ {};
    uint64_t base_ = 0;
    SteadyClock::duration period_ = std::chrono::milliseconds(1);
};

} // namespace tarnixsim

#endif
