// For the programs that talk to the GigE Vision fake camera: the camera's process, and
// checks that they run where discovery cannot leave the machine, and on which camera
// library.
#ifndef GIGESUPPORT_H
#define GIGESUPPORT_H

#include "tarnix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <dlfcn.h>
#include <net/if.h>
#include <signal.h>

#include <memory>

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

#ifdef GENICAM_LIBRARY_DIR
// A window program links the simulated library, as the viewer does, and runs on the GenICam
// one that LD_LIBRARY_PATH swaps in: empty when its SDK functions come from that library,
// otherwise what says where they came from.
inline QString notOnGenicamLibrary()
{
    const QString library = tarnixLibrary();
    const QString genicamDir = QDir(GENICAM_LIBRARY_DIR).canonicalPath();
    if (!library.isEmpty() && QFileInfo(library).path() == genicamDir)
        return QString();
    return "the SDK functions come from " + library + ", not from " + genicamDir
           + " (LD_LIBRARY_PATH)";
}
#endif

// The GigE Vision fake camera process, started and stopped by its pid.
class FakeCamera
{
public:
    ~FakeCamera() { kill(SIGTERM); }

    // Aravis's fake by default; any program that serves a camera on 127.0.0.1:3956.
    bool start(const QString &program = "arv-fake-gv-camera-0.8",
               const QStringList &arguments = {"-i", "127.0.0.1"})
    {
        process.reset(new QProcess);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(program, arguments);
        if (!process->waitForStarted(5000)) {
            qWarning("%s did not start: %s", qPrintable(program),
                     qPrintable(process->errorString()));
            return false;
        }
        pid = process->processId();
        // Ready once its control port (GVCP, UDP 3956) is bound on 127.0.0.1.
        return QTest::qWaitFor([] { return gvcpBound(); }, 5000);
    }

    // Stops (SIGSTOP) or continues (SIGCONT) the camera's process: a camera that stalls.
    void pause(bool paused)
    {
        if (pid > 0)
            ::kill(pid_t(pid), paused ? SIGSTOP : SIGCONT);
    }

    // Signals the camera's process and reaps it.
    void kill(int signal)
    {
        if (pid <= 0)
            return;
        ::kill(pid_t(pid), signal);
        process->waitForFinished(5000);
        pid = 0;
    }

    qint64 pid = 0;

private:
    static bool gvcpBound()
    {
        QFile udp("/proc/net/udp");
        return udp.open(QIODevice::ReadOnly) && udp.readAll().contains(" 0100007F:0F74 ");
    }

    std::unique_ptr<QProcess> process;
};

} // namespace support

#endif
