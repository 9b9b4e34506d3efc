// The test interface (tarnix_sim.h).
#include "simulator.h"
#include "tarnix_sim.h"

namespace tarnixsim {

using Lock = std::lock_guard<std::mutex>;

namespace {

// The simulator's state, locked, for a call of the test interface. The interface in use is
// what makes the journal keep its lines (for journal()); the viewer alone keeps none.
class Asked
{
public:
    // g is declared before lock, so the reference is bound before its mutex is taken. The lock
    // lasts as long as the Asked object, and the mutex is not recursive, so one call must not make
    // a second Asked.
    Asked()
        : g(simulator())
        , lock(g.mutex)
    {
        g.journal.keepLines();
    }
    Simulator &g;

private:
    Lock lock;
};

} // namespace

void reset()
{
    Asked asked;
    Simulator &g = asked.g;
    g.reset();
}

bool setCameras(const std::string &text)
{
    Asked asked;
    Simulator &g = asked.g;
    return parseCameraList(text, g.cameras);
}

void setRange(uint32_t camera, int controlId, double min, double max, double step)
{
    Asked asked;
    Simulator &g = asked.g;
    // An index past the last camera is ignored without a report.
    if (camera >= g.cameras.size())
        return;
    Control &control = g.cameras[camera].controls[controlId];
    control.min = min;
    control.max = max;
    control.step = step;
}

void setControlAvailable(uint32_t camera, int controlId, bool available)
{
    Asked asked;
    Simulator &g = asked.g;
    if (camera >= g.cameras.size())
        return;
    // Availability is kept apart from the range, so switching a control off and on again leaves
    // the values from setRange() in place.
    if (available)
        g.cameras[camera].available.insert(controlId);
    else
        g.cameras[camera].available.erase(controlId);
}

void fail(const std::string &function, int status, int count, int controlId)
{
    Asked asked;
    Simulator &g = asked.g;
    g.faults.add(function, status, count, controlId);
}

void clearFaults()
{
    Asked asked;
    Simulator &g = asked.g;
    g.faults.clear();
}

void setUnterminatedText(bool on)
{
    Asked asked;
    Simulator &g = asked.g;
    g.unterminatedText = on;
}

void forceFrameGeometry(uint32_t width, uint32_t height, uint32_t bpp, uint32_t channels)
{
    Asked asked;
    Simulator &g = asked.g;
    g.forcedShape.width = width;
    g.forcedShape.height = height;
    g.forcedShape.bpp = bpp;
    g.forcedShape.channels = channels;
}

void setLiveFrameHang(bool on)
{
    Asked asked;
    Simulator &g = asked.g;
    // Only a change from on to off counts as a release. With hangReleases going from 4 to 5, a
    // caller that began waiting at 4 can leave even if the hang is switched on again before it
    // wakes.
    if (g.hang && !on) {
        ++g.hangReleases;
        g.wake.notify_all();
    }
    g.hang = on;
}

int hungCallers()
{
    Asked asked;
    Simulator &g = asked.g;
    return g.hungCallers;
}

void setUnpaced(bool on)
{
    Asked asked;
    Simulator &g = asked.g;
    g.unpaced = on;
    // Wakes waiting frame calls so that they can notice the new pacing at once.
    g.wake.notify_all();
}

std::vector<std::string> journal()
{
    Asked asked;
    Simulator &g = asked.g;
    return g.journal.lines();
}

std::vector<std::string> journal(const std::string &function)
{
    Asked asked;
    Simulator &g = asked.g;
    return g.journal.lines(function);
}

void clearJournal()
{
    Asked asked;
    Simulator &g = asked.g;
    g.journal.clear();
}

Counters counters()
{
    Asked asked;
    Simulator &g = asked.g;
    // Paced sessions are first brought up to the present, all against the same instant, so frames
    // that fell due since the last SDK call are counted too.
    if (!g.unpaced) {
        const SteadyClock::time_point now = SteadyClock::now();
        for (auto &entry : g.sessions)
            entry.second->advance(now, g.counters);
    }
    return g.counters;
}

uint32_t frameSequence(const uint8_t *frame)
{
    if (!frame)
        return 0;
    // Needs four readable bytes and takes no lock, as it touches only the caller's frame. Bytes
    // 0x2C, 0x01, 0, 0 give 44 + 256 = 300. Widening before the shift keeps a top byte of 0x80 or
    // more out of the sign bit of an int.
    return uint32_t(frame[0]) | uint32_t(frame[1]) << 8 | uint32_t(frame[2]) << 16
        | uint32_t(frame[3]) << 24;
}

} // namespace tarnixsim
