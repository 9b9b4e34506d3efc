#include "clock.h"

#include <algorithm>

namespace tarnixsim {

void PacingClock::restart(uint64_t index, SteadyClock::time_point when,
                          SteadyClock::duration period)
{
    start_ = when;
    base_ = index;
    period_ = std::max(period, SteadyClock::duration(1));
}

void PacingClock::setPeriod(uint64_t index, SteadyClock::time_point now,
                            SteadyClock::duration period)
{
    const SteadyClock::time_point previous = dueTime(index) - period_;
    restart(index, std::max(now, previous + period), period);
}

uint64_t PacingClock::dueCount(SteadyClock::time_point now) const
{
    if (now < start_)
        return base_;
    return base_ + uint64_t((now - start_) / period_) + 1;
}

SteadyClock::time_point PacingClock::dueTime(uint64_t index) const
{
    return start_ + int64_t(index - base_) * period_;
}

} // namespace tarnixsim
