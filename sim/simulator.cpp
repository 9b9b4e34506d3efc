/*
 * Creates the shared simulator on first use, looks up sessions by handle and restores the
 * defaults; find() and reset() take no lock themselves, so the mutex must already be held.
 */
#include "simulator.h"

namespace tarnixsim {

Simulator &simulator()
{
    static Simulator *const g = [] {
        Simulator *made = new Simulator;
        applyEnvironment(*made);
        return made;
    }();
    return *g;
}

std::shared_ptr<Session> Simulator::find(TarnixHandle handle) const
{
    const auto it = sessions.find(handle);
    return it == sessions.end() ? nullptr : it->second;
}

void Simulator::reset()
{
    cameras = defaultCameras();
    for (auto &entry : sessions) {
        // A shared_ptr obtained from find() can outlive the clear() below, so its session is
        // marked closed first.
        entry.second->open = false;
        entry.second->stop();
    }
    sessions.clear();
    faults.clear();
    journal.clear();
    counters = Counters();
    unpaced = false;
    unterminatedText = false;
    forcedShape = FrameShape();
    if (hang) {
        hang = false;
        ++hangReleases;
    }
    wake.notify_all();
}

} // namespace tarnixsim
