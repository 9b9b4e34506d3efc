// The process's own figures from /proc and glibc's allocator, for the soak programs:
// resident memory, the part of it that is not mapped files, the heap in use, open
// descriptors and threads. Linux only.
#ifndef PROCESSFIGURES_H
#define PROCESSFIGURES_H

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>

#include <malloc.h>

namespace soak {

// A "Name:   1234 kB" field of /proc/self/status, in KiB.
inline long statusKiB(const QByteArray &name)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

inline long residentKiB()
{
    return statusKiB("VmRSS");
}

inline int entries(const char *directory)
{
    return int(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

struct Figures
{
    long rssKiB;
    long anonKiB; // the part of rssKiB that is not mapped files (code, fonts)
    long heapKiB; // allocated and not freed, whatever the allocator keeps besides
    int fds;
    int threads;
};

// Free memory goes back to the system first, so resident memory shows what is in use
// rather than what large frames of other sizes left in the allocator.
inline Figures processFigures()
{
    malloc_trim(0);
    const struct mallinfo2 heap = mallinfo2();
    return {residentKiB(), statusKiB("RssAnon"), long((heap.uordblks + heap.hblkhd) / 1024),
            entries("/proc/self/fd"), entries("/proc/self/task")};
}

inline void print(const char *when, const Figures &f)
{
    std::printf("%-6s resident %ld KiB (anonymous %ld KiB, heap in use %ld KiB), %d open "
                "descriptors, %d threads\n",
                when, f.rssKiB, f.anonKiB, f.heapKiB, f.fds, f.threads);
}

} // namespace soak

#endif
