// The threads that scale a big frame beside the caller, on QThreadPool::globalInstance().
#ifndef SCALINGBANDS_H
#define SCALINGBANDS_H

#include <QRunnable>
#include <QSemaphore>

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
    // The helpers the frame scaled last used (0 after a small one): as many as are worth
    // waking for the next, since frames rarely change size while streaming.
    static int lastHelpers();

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

#endif
