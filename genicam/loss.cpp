// A camera's loss and release: "control-lost", whether a shared connection still controls
// the camera, and letting go of its Aravis objects. (ok() in device.cpp tells which errors
// mean the camera has gone.)
#include "device.h"

#include <cstdio>
#include <thread>

namespace tarnixgenicam {

std::atomic<int> pendingReleaseCount {0};
std::atomic<int> lateStopCount {0};

int pendingReleases()
{
    return pendingReleaseCount.load();
}

int stopsPastTheirBound()
{
    return lateStopCount.load();
}

void Device::release(std::shared_ptr<Device> device, std::chrono::steady_clock::time_point deadline)
{
    // Once: a camera is released by its newest handle's close, or when a fresh connection
    // replaces it after its loss, while older handles still name it and close later.
    if (!device || device->closed_.exchange(true))
        return;
    ++pendingReleaseCount;
    ArvStream *stream = device->takeStream();
    Device *const d = device.get();
    // A camera known to be lost is not waited for: Aravis takes seconds to let it go.
    device->post(
        [d, stream] {
            d->endStream(stream);
            ArvCamera *camera = d->camera_.exchange(nullptr);
            if (!camera)
                return;
            if (d->lostHandler_)
                g_signal_handler_disconnect(arv_camera_get_device(camera), d->lostHandler_);
            d->lostHandler_ = 0;
            // A handler already under way (the disconnect keeps only new ones out) ends first.
            while (d->inLostHandler_)
                std::this_thread::yield();
            // A "control-lost" emission on Aravis's heartbeat thread holds a reference to
            // the device until just after our handler returns. Were that reference the
            // last, the device would be finalised on that thread, which then joins itself
            // (GLib aborts: "Resource deadlock avoided"). So the device's last reference
            // goes here, on the camera's thread, once such an emission has let go of its own
            // (up to 2 s; nobody waits for a release that long).
            ArvDevice *arvDevice = ARV_DEVICE(g_object_ref(arv_camera_get_device(camera)));
            g_object_unref(camera);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (g_atomic_int_get(&G_OBJECT(arvDevice)->ref_count) > 1
                   && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            g_object_unref(arvDevice);
        },
        device->lost() ? std::chrono::steady_clock::now() : deadline, true);
}

int Device::controlState()
{
    // The GigE Vision bootstrap register that names the controlling application
    // (Control Channel Privilege): control or exclusive access while this connection has it.
    const guint32 privilegeRegister = 0x0a00;
    auto value = std::make_shared<guint32>(0);
    const int status = call([this, value] {
        if (!arv_camera_is_gv_device(camera_)) {
            *value = 1; // the other transports have no such register; their loss is an error
            return 0;
        }
        GError *error = nullptr;
        arv_device_read_register(arv_camera_get_device(camera_), privilegeRegister, value.get(),
                                 &error);
        return ok(error, "reading the control privilege") ? 0 : -1;
    });
    if (status != 0)
        return gone() ? 0 : -1;
    if ((*value & 3) == 0) {
        markLost("the camera has no controller: it restarted");
        return 0;
    }
    return 1;
}

void Device::watchControl()
{
    lostHandler_ = g_signal_connect_data(
        arv_camera_get_device(camera_), "control-lost", G_CALLBACK(onControlLost),
        new std::weak_ptr<Device>(self_),
        [](gpointer self, GClosure *) { delete static_cast<std::weak_ptr<Device> *>(self); },
        GConnectFlags(0));
}

void Device::onControlLost(ArvDevice *, gpointer self)
{
    // On Aravis's heartbeat thread: only the flag, on the device while it lives.
    const std::shared_ptr<Device> device = static_cast<std::weak_ptr<Device> *>(self)->lock();
    if (!device)
        return;
    ++device->inLostHandler_;
    device->markLost("control lost");
    --device->inLostHandler_;
}

void Device::markLost(const char *why)
{
    if (lost_.exchange(true))
        return;
    std::fprintf(stderr, "tarnix genicam: \"%s\" lost (%s)\n", id_.c_str(), why);
    // Aravis's stream thread spins on a lost camera's failing transfers until the stream is
    // let go, and the caller may not stop for a long while. The stream is taken on the
    // camera's thread, so that a release queued before this job has taken it already, and
    // never here: this may be Aravis's heartbeat or USB event thread, which the stream's
    // end can wait for.
    post([this] { endStream(takeStream()); }, std::chrono::steady_clock::now());
}

} // namespace tarnixgenicam
