// What tests may see of the GenICam camera library beyond the SDK's functions.
#ifndef TARNIX_GENICAM_H
#define TARNIX_GENICAM_H

#include "tarnix.h"

#include <arv.h>

namespace tarnixgenicam {

// The Aravis camera behind a handle (shared by every handle of its id); null for a handle
// the library does not know, or one whose camera is lost or released.
ArvCamera *cameraOf(TarnixHandle handle);
// Cameras and streams of lost devices still being let go on threads of their own.
int pendingReleases();

} // namespace tarnixgenicam

#endif
