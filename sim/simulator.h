// The simulator's state, shared by the SDK entry points and the test interface.
#ifndef SIM_SIMULATOR_H
#define SIM_SIMULATOR_H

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

struct Simulator
{
    // Guards everything here: each SDK entry point and test-interface call holds it (a
    // frame call lets it go while it waits on `wake`).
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
Simulator &simulator();
// TARNIX_SIM_* settings; bad text is reported on stderr and ignored.
void applyEnvironment(Simulator &g);

} // namespace tarnixsim

#endif
