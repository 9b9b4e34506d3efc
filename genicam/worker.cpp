// The camera's thread: every access to a camera runs there in the order asked, and callers
// wait for it with a deadline.
#include "device.h"

#include <algorithm>
#include <cstdio>

namespace tarnixgenicam {

struct Device::Job
{
    std::function<int()> work;
    std::function<void()> undo; // after work that succeeded once the caller gave up
    bool droppable = true; // skipped when the camera is gone or the caller gave up
    bool last = false; // ends the thread
    // Under jobsLock_.
    bool started = false, finished = false, abandoned = false;
    int result = -1;
};

std::chrono::steady_clock::time_point Device::callDeadline()
{
    return std::chrono::steady_clock::now() + callWait;
}

bool Device::enqueue(const std::shared_ptr<Job> &job,
                     std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(jobsLock_);
    if (lastQueued_) { // released: the thread takes no more work
        job->finished = true;
        return true;
    }
    lastQueued_ = job->last;
    jobs_.push_back(job);
    jobsChanged_.notify_all();
    if (jobsChanged_.wait_until(lock, deadline, [&] { return job->finished; }))
        return true;
    job->abandoned = true;
    return false;
}

int Device::call(std::function<int()> work, std::chrono::steady_clock::time_point deadline,
                 std::function<void()> undo)
{
    if (gone())
        return -1;
    const auto asked = std::chrono::steady_clock::now();
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->undo = std::move(undo);
    enqueue(job, deadline);
    std::lock_guard<std::mutex> lock(jobsLock_);
    if (job->finished)
        return job->result;
    // The wait this caller was given (an open's is longer than a setting's).
    const auto waited = std::chrono::round<std::chrono::milliseconds>(
        std::max(deadline - asked, std::chrono::steady_clock::duration::zero()));
    std::fprintf(stderr, "tarnix genicam: \"%s\": no answer within %lld ms%s\n", id_.c_str(),
                 static_cast<long long>(waited.count()),
                 job->started ? "; the camera's thread goes on waiting" : "");
    return -1;
}

bool Device::post(std::function<void()> work, std::chrono::steady_clock::time_point deadline,
                  bool last)
{
    auto job = std::make_shared<Job>();
    job->work = [work = std::move(work)] {
        work();
        return 0;
    };
    job->droppable = false;
    job->last = last;
    return enqueue(job, deadline);
}

void Device::serve()
{
    std::unique_lock<std::mutex> lock(jobsLock_);
    for (;;) {
        jobsChanged_.wait(lock, [&] { return !jobs_.empty(); });
        const std::shared_ptr<Job> job = jobs_.front();
        jobs_.pop_front();
        if (job->droppable && (job->abandoned || gone())) {
            job->finished = true;
            jobsChanged_.notify_all();
            continue;
        }
        job->started = true;
        lock.unlock();
        const int result = job->work();
        lock.lock();
        job->result = result;
        job->finished = true;
        jobsChanged_.notify_all();
        if (job->abandoned && result == 0 && job->undo) {
            lock.unlock();
            job->undo();
            lock.lock();
        }
        if (job->last)
            return;
    }
}

} // namespace tarnixgenicam
