// The threads that scale a big frame beside the caller, on QThreadPool::globalInstance().
#ifndef SCALINGTHREADS_H
#define SCALINGTHREADS_H

#include <QImage>
#include <QRunnable>
#include <QSemaphore>
#include <QSize>

#include <atomic>
#include <cstdint>

namespace display {
struct Job;
}

// One frame's output rows, shared out in bands: pool threads (helpers) and the caller take
// bands from one counter until none are left. Reusable: each run() ends with every helper
// it used ended and the counter ready for the next frame. The caller's thread alone calls
// its functions.
class ScalingBands
{
public:
    ScalingBands() = default;
    ~ScalingBands();
    ScalingBands(const ScalingBands &) = delete;
    ScalingBands &operator=(const ScalingBands &) = delete;

    // Starts up to `helpers` pool threads ahead of the job (counting those started
    // already); until run() publishes it they spin, yielding, and then take bands.
    void wake(int helpers);
    // The job's rows, on this thread and as many helpers as its size calls for (spinning
    // ones included). Returns when every row is written and every helper has ended.
    void run(const display::Job &job);

private:
    class Helper : public QRunnable
    {
    public:
        Helper() { setAutoDelete(false); }
        void run() override;

        ScalingBands *bands = nullptr;
    };
    static constexpr int maxThreads = 16;

    void take(const display::Job &job);
    void finish();

    // The job, published once the caller has the frame, or never (closed).
    std::atomic<const display::Job *> job {nullptr};
    std::atomic<bool> closed {false};
    int rows = 0;
    int count = 0;
    std::atomic<int> next {0};
    // Helpers started so far; each releases `done` when it ends.
    int started = 0;
    QSemaphore done;
    Helper helper[maxThreads - 1];
};

// The scaling threads of one frame, woken ahead of it: waking them takes the caller's
// thread tens of microseconds each and they start 0.1 to 0.3 ms later (on the machine this
// was measured on), time better spent before the frame is locked. As many are woken as the
// frame before was scaled with (none after a small one); they spin until scale() gives
// them its frame and end with that pass, or when this is destroyed.
class ScalingThreads
{
public:
    ScalingThreads();

    // scaleFrame() with these threads; a second call wakes its threads as it goes.
    QImage scale(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                 uint32_t channels, QSize size);

private:
    ScalingBands bands;
};

#endif
