// The simulator's state, shared by the SDK entry points and the test interface.
#ifndef SIM_GLOBAL_H
#define SIM_GLOBAL_H

#include "camera.h"
#include "faults.h"
#include "journal.h"
#include "tarnix.h"
#include "tarnix_sim.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnixsim {

struct Global
{
    std::mutex mutex;
    // Woken on every change a waiting call may care about: frames, stop, close, hang.
    std::condition_variable wake;

    std::vector<CameraModel> cameras = defaultCameras();
    std::map<TarnixHandle, std::shared_ptr<Session>> sessions;
    uintptr_t handlesMade = 0; // not reset, so a handle from before reset() stays unknown
    Faults faults;
    Journal journal;
    Counters counters;
    bool unpaced = false;
    bool unterminatedText = false;
    FrameShape forcedShape; // all zero: frames report their own
    bool hang = false;
    uint64_t hangReleases = 0; // a hung call returns once this changes
    int hungCallers = 0;

    std::shared_ptr<Session> find(TarnixHandle handle) const;
    // The test interface's reset(); the trace file stays.
    void reset();
};

// Made on first use, with the environment settings applied. Never destroyed, so calls
// from threads still blocked at exit, or from static destructors, stay safe.
Global &global();
// TARNIX_SIM_* settings; bad text is reported on stderr and ignored.
void applyEnvironment(Global &g);

} // namespace tarnixsim

#endif
