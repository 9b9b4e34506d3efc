// A camera's loss and release: errors that mean it has gone, "control-lost", and letting
// go of its Aravis objects without waiting on a camera that does not answer.
#include "device.h"

#include <condition_variable>
#include <cstdio>
#include <thread>

namespace tarnixgenicam {

// Cameras let go on threads of their own, still running.
std::atomic<int> releasesRunning {0};

int pendingReleases()
{
    return releasesRunning.load();
}

Device::~Device()
{
    if (stream_)
        g_object_unref(stream_);
    if (camera_) {
        if (lostHandler_)
            g_signal_handler_disconnect(arv_camera_get_device(camera_), lostHandler_);
        g_object_unref(camera_);
    }
}

void Device::release(std::shared_ptr<Device> device)
{
    if (!device)
        return;
    device->stop();
    ArvCamera *camera;
    {
        std::lock_guard<std::mutex> lock(device->control_);
        camera = device->camera_;
        device->camera_ = nullptr;
        device->closed_ = true;
        if (camera && device->lostHandler_)
            g_signal_handler_disconnect(arv_camera_get_device(camera), device->lostHandler_);
        device->lostHandler_ = 0;
    }
    if (camera)
        letGo(device, camera);
}

bool finishesWithin(std::chrono::milliseconds wait, std::function<void()> work)
{
    struct Pending
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto pending = std::make_shared<Pending>();
    ++releasesRunning;
    std::thread([pending, work = std::move(work)] {
        work();
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->finished = true;
        }
        pending->done.notify_all();
        --releasesRunning;
    }).detach();
    std::unique_lock<std::mutex> lock(pending->mutex);
    return pending->done.wait_for(lock, wait, [&] { return pending->finished; });
}

void Device::letGo(std::shared_ptr<Device> keep, gpointer object)
{
    // A camera known to be lost is not waited for at all. One that answers is let go
    // within the wait; one that has gone unnoticed is taken as lost when it does not.
    const auto wait = keep->lost() ? std::chrono::milliseconds(0) : answerWait;
    Device *device = keep.get();
    if (!finishesWithin(wait, [keep, object]() mutable {
            g_object_unref(object);
            keep.reset();
        }))
        device->markLost("no answer while letting go");
}

void Device::watchControl()
{
    lostHandler_ = g_signal_connect(arv_camera_get_device(camera_), "control-lost",
                                    G_CALLBACK(onControlLost), this);
}

void Device::onControlLost(ArvDevice *, gpointer self)
{
    // On Aravis's heartbeat thread: only the flag.
    static_cast<Device *>(self)->markLost("control lost");
}

void Device::markLost(const char *why)
{
    if (!lost_.exchange(true))
        std::fprintf(stderr, "tarnix genicam: \"%s\" lost (%s)\n", id_.c_str(), why);
}

bool Device::ok(GError *&error, const char *what, const std::string &feature)
{
    if (!error)
        return true;
    std::fprintf(stderr, "tarnix genicam: \"%s\": %s%s%s: %s\n", id_.c_str(), what,
                 feature.empty() ? "" : " ", feature.c_str(), error->message);
    if (error->domain == ARV_DEVICE_ERROR
        && (error->code == ARV_DEVICE_ERROR_TIMEOUT || error->code == ARV_DEVICE_ERROR_NOT_CONNECTED
            || error->code == ARV_DEVICE_ERROR_TRANSFER_ERROR))
        markLost(error->message);
    g_clear_error(&error);
    return false;
}

} // namespace tarnixgenicam
