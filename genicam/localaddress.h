// The local end of a GigE Vision connection.
#ifndef GENICAM_LOCALADDRESS_H
#define GENICAM_LOCALADDRESS_H

#include <gio/gio.h>

namespace tarnixgenicam {

// The address of this machine's interface that reaches `camera`, as the kernel routes to
// it; null with `error` set when there is none.
GInetAddress *localAddressFor(GInetAddress *camera, GError **error);

} // namespace tarnixgenicam

#endif
