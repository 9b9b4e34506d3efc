// Checks for the programs that talk to the GigE Vision fake camera: that they run where
// discovery cannot leave the machine, and on which camera library.
#ifndef GIGESUPPORT_H
#define GIGESUPPORT_H

#include "tarnix.h"

#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <net/if.h>

namespace support {

// Names of the network interfaces this process sees; a fresh network namespace has only "lo".
inline QStringList networkInterfaces()
{
    QStringList names;
    if (struct if_nameindex *list = if_nameindex()) {
        for (struct if_nameindex *i = list; i->if_index != 0; ++i)
            names.append(QString::fromLatin1(i->if_name));
        if_freenameindex(list);
    }
    return names;
}

// Only loopback: GigE Vision discovery broadcasts on every interface.
inline bool onlyLoopback()
{
    return networkInterfaces() == QStringList {"lo"};
}

// The file the SDK's entry points were loaded from.
inline QString tarnixLibrary()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&ScanTARNIX), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}

} // namespace support

#endif
