#include "global.h"

namespace tarnixsim {

Global &global()
{
    static Global *const g = [] {
        Global *made = new Global;
        applyEnvironment(*made);
        return made;
    }();
    return *g;
}

std::shared_ptr<Session> Global::find(TarnixHandle handle) const
{
    const auto it = sessions.find(handle);
    return it == sessions.end() ? nullptr : it->second;
}

void Global::reset()
{
    cameras = defaultCameras();
    for (auto &entry : sessions) {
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
