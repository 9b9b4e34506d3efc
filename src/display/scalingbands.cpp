#include "scalingbands.h"

#include "displaykernels.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

// One core cannot move a big frame through memory as fast as several: frames of this many
// pixels or more (source and picture together) are shared out, one thread for each.
constexpr size_t threadPixels = size_t(1) << 17;
constexpr int bandsPerThread = 3;
// How long finish() spins for the helpers' last bands before it sleeps: they end within a
// band's time of the caller's, and a sleeping thread takes as long again to be woken.
constexpr qint64 pollNs = 2000000;

// ScalingBands::lastHelpers(); the caller's thread alone changes it, but any may read it.
std::atomic<int> helpersLastUsed {0};

QThreadPool *pool()
{
    return QThreadPool::globalInstance();
}

} // namespace

int ScalingBands::lastHelpers()
{
    return helpersLastUsed;
}

ScalingBands::~ScalingBands()
{
    finish();
}

void ScalingBands::wake(int helpers)
{
    helpers = std::min({helpers, pool()->maxThreadCount() - 1, maxThreads - 1});
    for (; started < helpers; ++started) {
        helper[started].bands = this;
        pool()->start(&helper[started]);
    }
}

void ScalingBands::run(const display::Job &work)
{
    const int dh = int(work.y.first.size());
#ifdef MORAVEL_TSAN
    // ThreadSanitizer sees neither QThreadPool's nor QSemaphore's synchronisation (inside
    // the uninstrumented Qt library) and reports the pool's own queue as a race, so its
    // builds scale on the calling thread (and lastHelpers() stays 0: none are woken ahead).
    work.kernels.rows(work, 0, dh);
#else
    const size_t pixels = size_t(work.sourceWidth) * size_t(work.sourceHeight) + size_t(work.pictureWidth) * size_t(dh);
    const int threads = int(std::min<size_t>({pixels / threadPixels,
                                              size_t(pool()->maxThreadCount()),
                                              size_t(maxThreads), size_t(dh)}));
    helpersLastUsed = std::max(threads - 1, 0);
    if (threads <= 1) {
        work.kernels.rows(work, 0, dh);
    } else {
        rows = dh;
        count = std::min(threads * bandsPerThread, dh);
        job.store(&work, std::memory_order_release);
        wake(threads - 1);
        take(work);
    }
    finish();
#endif
}

void ScalingBands::take(const display::Job &work)
{
    for (int band; (band = next.fetch_add(1)) < count;)
        work.kernels.rows(work, int(int64_t(rows) * band / count),
                          int(int64_t(rows) * (band + 1) / count));
}

// Returns once every helper has ended or been taken back unstarted (the pool's threads
// busy elsewhere): the bands are all done by then, and the counter is reset.
void ScalingBands::finish()
{
    closed = true;
    for (int i = 0; i < started; ++i)
        if (pool()->tryTake(&helper[i]))
            done.release();
    QElapsedTimer polled;
    polled.start();
    while (done.available() < started && polled.nsecsElapsed() < pollNs)
        QThread::yieldCurrentThread();
    done.acquire(started);
    started = 0;
    job.store(nullptr, std::memory_order_relaxed);
    next = 0;
    closed = false;
}

void ScalingBands::Helper::run()
{
    // Woken ahead: the job comes as soon as the caller has locked the frame.
    const display::Job *work;
    while (!(work = bands->job.load(std::memory_order_acquire)) && !bands->closed)
        QThread::yieldCurrentThread();
    if (work)
        bands->take(*work);
    bands->done.release();
}
