// The test interface (tarnix_sim.h).
#include "global.h"
#include "tarnix_sim.h"

namespace tarnixsim {

using Lock = std::lock_guard<std::mutex>;

void reset()
{
    Global &g = global();
    Lock lock(g.mutex);
    g.reset();
}

bool setCameras(const std::string &text)
{
    Global &g = global();
    Lock lock(g.mutex);
    return parseCameraList(text, g.cameras);
}

void setRange(uint32_t camera, int controlId, double min, double max, double step)
{
    Global &g = global();
    Lock lock(g.mutex);
    if (camera >= g.cameras.size())
        return;
    Control &control = g.cameras[camera].controls[controlId];
    control.min = min;
    control.max = max;
    control.step = step;
}

void setControlAvailable(uint32_t camera, int controlId, bool available)
{
    Global &g = global();
    Lock lock(g.mutex);
    if (camera >= g.cameras.size())
        return;
    if (available)
        g.cameras[camera].available.insert(controlId);
    else
        g.cameras[camera].available.erase(controlId);
}

void fail(const std::string &function, int status, int count, int controlId)
{
    Global &g = global();
    Lock lock(g.mutex);
    g.faults.add(function, status, count, controlId);
}

void clearFaults()
{
    Global &g = global();
    Lock lock(g.mutex);
    g.faults.clear();
}

void setUnterminatedText(bool on)
{
    Global &g = global();
    Lock lock(g.mutex);
    g.unterminatedText = on;
}

void forceFrameGeometry(uint32_t width, uint32_t height, uint32_t bpp, uint32_t channels)
{
    Global &g = global();
    Lock lock(g.mutex);
    g.forcedShape.width = width;
    g.forcedShape.height = height;
    g.forcedShape.bpp = bpp;
    g.forcedShape.channels = channels;
}

void setLiveFrameHang(bool on)
{
    Global &g = global();
    Lock lock(g.mutex);
    if (g.hang && !on) {
        ++g.hangReleases;
        g.wake.notify_all();
    }
    g.hang = on;
}

int hungCallers()
{
    Global &g = global();
    Lock lock(g.mutex);
    return g.hungCallers;
}

void setUnpaced(bool on)
{
    Global &g = global();
    Lock lock(g.mutex);
    g.unpaced = on;
    g.wake.notify_all();
}

std::vector<std::string> journal()
{
    Global &g = global();
    Lock lock(g.mutex);
    return g.journal.lines();
}

std::vector<std::string> journal(const std::string &function)
{
    Global &g = global();
    Lock lock(g.mutex);
    return g.journal.lines(function);
}

void clearJournal()
{
    Global &g = global();
    Lock lock(g.mutex);
    g.journal.clear();
}

Counters counters()
{
    Global &g = global();
    Lock lock(g.mutex);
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
    return uint32_t(frame[0]) | uint32_t(frame[1]) << 8 | uint32_t(frame[2]) << 16
        | uint32_t(frame[3]) << 24;
}

} // namespace tarnixsim
