// What tests may see of the GenICam camera library beyond the SDK's functions.
#ifndef TARNIX_GENICAM_H
#define TARNIX_GENICAM_H

#include "tarnix.h"

#include <arv.h>

namespace tarnixgenicam {

// The Aravis camera behind a handle (shared by every handle of its id); null for a handle
// the library does not know, or one whose camera is lost or released.
ArvCamera *cameraOf(TarnixHandle handle);
// Aravis's buffer counts of the handle's live stream (arv_stream_get_statistics: complete,
// failed, underruns), the ones arv-camera-test-0.8 prints; false when it does not stream.
bool streamStatistics(TarnixHandle handle, uint64_t &completed, uint64_t &failed,
                      uint64_t &underruns);
// Cameras and streams of lost devices still being let go on threads of their own.
int pendingReleases();
// The library's connections to cameras still in memory, open, lost or released.
int devicesAlive();
// Stream buffers the library made that are still in memory.
int streamBuffersAlive();
// Entries of the library's handle table: the handles open. An older handle of a camera
// given back by its newest one is not among them.
int handlesHeld();
// StopTARNIXLive calls, since the library was loaded, that returned at their bound with the
// stop still under way on the camera's thread.
int stopsPastTheirBound();

} // namespace tarnixgenicam

#endif
