#ifndef EMULATION_H
#define EMULATION_H

#include <QtGlobal>

// Under qemu-user (an arm64 cross build's tests, started by build-dir/qemu-run, which sets
// MORAVEL_EMULATED) code runs several times slower than on the processor it was built for.
// A check of a rate or a time that needs native speed takes its emulated bound there and
// says what it needs; everything else it checks stays as it is.
template <typename T>
T nativeSpeedBound(T native, T emulated, const char *need)
{
    if (!qEnvironmentVariableIsSet("MORAVEL_EMULATED"))
        return native;
    qInfo("under emulation: %s; bound %g in place of %g", need, double(emulated), double(native));
    return emulated;
}

#endif
