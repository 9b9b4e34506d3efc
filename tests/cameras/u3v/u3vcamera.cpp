/*
 * Puts an emulated USB device on a umockdev testbed and lets a test pull, replug, stall and
 * inspect it. Registers and stream are built from the options; a device record and an ioctl
 * handler then make them reachable under a device node, with a new handler over the same shared
 * state for each plugging-in. The testbed is created, given handlers and torn down on a thread
 * that runs a GLib main loop, while the state that tests read or change is guarded by shared.lock.
 * start() has to come before unplugging and replugging, which do nothing without it.
 */
#include "u3vcamera.h"

#include "u3vstream.h"
#include "u3vusb.h"

#include <umockdev.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace u3v {

namespace {

// Without the /sys in front, as a record's P: line wants it; unplug() adds that for its calls.
const char *const sysfsPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";

// Two lower-case digits a byte and no separators, so the bytes 0x12, 0x01 become "1201", the form
// an H: line takes.
std::string hexBytes(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

} // namespace

struct U3vCamera::Private
{
    CameraOptions options;
    UsbShared shared;
    std::unique_ptr<U3vRegisters> registers;
    std::unique_ptr<U3vStream> stream;
    std::vector<std::unique_ptr<U3vUsb>> plugs; // the current one last; old ones stay gone
    UMockdevTestbed *testbed = nullptr;
    int devnum = 1; // a new device number per plugging-in, as the kernel gives
    std::string devnode; // guarded by shared.lock
    // Guarded by shared.lock, like devnode.
    bool plugged = false;

    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::thread thread;

    // Runs `job` on the camera's thread and waits for it.
    void onThread(const std::function<void()> &job)
    {
        std::mutex doneLock; // guards done
        std::condition_variable doneChanged;
        bool done = false;
        // Points into the caller's stack, which stays valid because onThread() does not return
        // before done is set.
        struct Call
        {
            const std::function<void()> *job;
            std::mutex *lock;
            std::condition_variable *changed;
            bool *done;
        } call {&job, &doneLock, &doneChanged, &done};
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                Call *c = static_cast<Call *>(data);
                (*c->job)();
                std::lock_guard<std::mutex> lock(*c->lock);
                *c->done = true;
                // Notified with the lock still held: otherwise the waiter could see done, return
                // and destroy the condition variable before this call reaches it.
                c->changed->notify_all();
                // One-shot: the source goes away, so the job runs once.
                return G_SOURCE_REMOVE;
            },
            &call);
        std::unique_lock<std::mutex> lock(doneLock);
        // The predicate covers a job that finished before the wait began, as well as spurious
        // wakeups.
        doneChanged.wait(lock, [&] { return done; });
    }

    // Under shared.lock once started.
    void build()
    {
        shared.identity = options.identity;
        registers = std::make_unique<U3vRegisters>(options.layout, options.colour,
                                                   options.identity, options.sensorWidth,
                                                   options.sensorHeight,
                                                   options.linkBytesPerSecond, options.faults);
        stream = std::make_unique<U3vStream>(*registers, options.framesPerSecond);
        // Renewed last, because the assignments above have destroyed the objects these pointers
        // named before.
        shared.registers = registers.get();
        shared.stream = stream.get();
    }

    // Adds the device record, then attaches a new handler to its node; the camera counts as
    // plugged only after both succeed. It takes shared.lock itself, and that mutex is not
    // recursive, so callers must have released it.
    bool plug(std::string *error)
    {
        char node[64];
        {
            std::lock_guard<std::mutex> lock(shared.lock);
            // Incremented before use, so the first plugging-in is device 2, at
            // /dev/bus/usb/001/002.
            ++devnum;
            std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", devnum);
            devnode = node;
        }
        // The device descriptor comes first and the configuration follows, the order of the
        // kernel's sysfs descriptors file.
        std::vector<uint8_t> descriptors = U3vUsb::deviceDescriptor(shared);
        const std::vector<uint8_t> config = U3vUsb::configDescriptor();
        descriptors.insert(descriptors.end(), config.begin(), config.end());
        const Identity &id = options.identity;
        char ids[64];
        // The vendor is padded to four digits because the record below cuts its ids out of this
        // text by position: "1234/abcd/100" gives "1234" from the first four characters and "abcd"
        // from offset 5 up to the next slash.
        std::snprintf(ids, sizeof ids, "%04x/%x/100", shared.vendorId, shared.productId);
        // Offset 5 skips "/dev/" and offset 17 skips "/dev/bus/usb/001/", leaving
        // "bus/usb/001/002" and "002" for device 2. Its minor is 1, since the kernel counts minors
        // on bus 1 from device 1 at 0.
        std::string record = std::string("P: ") + sysfsPath + "\n"
                             + "N: " + (devnode.c_str() + 5) + "\n"
                             + "E: DEVNAME=" + devnode + "\n"
                             + "E: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                             + "E: PRODUCT=" + ids + "\n"
                             + "E: TYPE=239/2/1\nE: BUSNUM=001\n"
                             + "E: DEVNUM=" + (devnode.c_str() + 17) + "\n"
                             + "E: MAJOR=189\nE: MINOR=" + std::to_string(devnum - 1) + "\n"
                             + "E: SUBSYSTEM=usb\n"
                             + "A: busnum=1\nA: devnum=" + std::to_string(devnum) + "\n"
                             + "A: dev=189:" + std::to_string(devnum - 1) + "\n"
                             + "A: speed=5000\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n"
                             + "A: bNumInterfaces= 2\nA: bDeviceClass=ef\nA: bDeviceSubClass=02\n"
                             + "A: bDeviceProtocol=01\nA: bMaxPacketSize0=9\nA: version= 3.00\n"
                             + "A: idVendor=" + std::string(ids, 4) + "\n"
                             + "A: idProduct=" + std::string(ids + 5, std::strchr(ids + 5, '/')) + "\n"
                             + "A: manufacturer=" + id.vendor + "\nA: product=" + id.model + "\n"
                             + "A: serial=" + id.serial + "\n"
                             + "H: descriptors=" + hexBytes(descriptors) + "\n";
        if (std::getenv("U3V_EMULATOR_TRACE"))
            std::fprintf(stderr, "u3v emulator: device record\n%s", record.c_str());
        GError *gerror = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &gerror)) {
            if (error)
                *error = gerror ? gerror->message : "cannot add the device";
            g_clear_error(&gerror);
            return false;
        }
        auto usb = std::make_unique<U3vUsb>(shared);
        bool attached = false;
        onThread([&] {
            attached = umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), usb->handler(),
                                                     &gerror);
        });
        if (!attached) {
            if (error)
                *error = gerror ? gerror->message : "cannot attach the ioctl handler";
            g_clear_error(&gerror);
            return false;
        }
        // The other methods take the last entry of plugs as the current device, so a handler joins
        // the list only once it is attached.
        std::lock_guard<std::mutex> lock(shared.lock);
        plugs.push_back(std::move(usb));
        plugged = true;
        return true;
    }
};

U3vCamera::U3vCamera(const CameraOptions &options) : d(new Private)
{
    d->options = options;
    // No lock is needed, as no other thread exists yet; the accessors have registers and a stream
    // to read even before start().
    d->build();
}

U3vCamera::~U3vCamera()
{
    if (d->testbed) {
        {
            std::lock_guard<std::mutex> lock(d->shared.lock);
            for (auto &usb : d->plugs)
                usb->unplug();
        }
        // Has to happen while the loop still runs, because onThread() waits for that loop to run
        // the job.
        d->onThread([this] { g_clear_object(&d->testbed); });
    }
    if (d->loop) {
        g_main_loop_quit(d->loop);
        d->thread.join();
        g_main_loop_unref(d->loop);
        g_main_context_unref(d->context);
    }
    // The thread has been joined, so no callback on it can still be using a handler.
    d->plugs.clear();
}

bool U3vCamera::start(std::string *error)
{
    if (d->testbed)
        return true;
    d->context = g_main_context_new();
    d->loop = g_main_loop_new(d->context, FALSE);
    d->thread = std::thread([this] {
        // Makes GLib sources that jobs attach to the thread's default context land in this loop.
        g_main_context_push_thread_default(d->context);
        g_main_loop_run(d->loop);
        g_main_context_pop_thread_default(d->context);
    });
    // The new thread may not have reached its loop yet; the job then stays queued in the context
    // until it does.
    d->onThread([this] { d->testbed = umockdev_testbed_new(); });
    return d->plug(error);
}

std::string U3vCamera::umockdevDir() const
{
    if (!d->testbed)
        return {};
    // The caller owns the returned string, hence the copy and g_free().
    gchar *root = umockdev_testbed_get_root_dir(d->testbed);
    std::string dir = root ? root : "";
    g_free(root);
    return dir;
}

std::string U3vCamera::devnode() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return d->devnode;
}

void U3vCamera::unplug()
{
    {
        std::lock_guard<std::mutex> lock(d->shared.lock);
        if (!d->plugged)
            return;
        d->plugged = false;
        // The handler and stream go dead before the event is sent, so a program that reacts to it
        // finds the device already gone. The lock is released before onThread(), so the wait
        // doesn't hold it.
        d->plugs.back()->unplug();
        d->stream->drop();
    }
    // Sends the "remove" uevent libusb's hotplug monitor listens for.
    d->onThread([this] {
        const std::string syspath = std::string("/sys") + sysfsPath;
        // Sent before the removal, while the device's sysfs entry still exists for umockdev to
        // find.
        umockdev_testbed_uevent(d->testbed, syspath.c_str(), "remove");
        umockdev_testbed_remove_device(d->testbed, syspath.c_str());
    });
}

void U3vCamera::replug()
{
    {
        std::lock_guard<std::mutex> lock(d->shared.lock);
        if (d->plugged || !d->testbed)
            return;
        d->registers->reset(); // a power cycle
        d->stream->drop();
    }
    std::string error;
    // There is no return value to carry a failure: it goes to stderr, and plugged() stays false.
    if (!d->plug(&error))
        std::fprintf(stderr, "u3v emulator: replug failed: %s\n", error.c_str());
}

// Unlike the plain replug(), this replaces the registers and stream: the journal and frame count
// are those of the new objects, and a rate set by setFrameRate() gives way to the one in the
// options.
void U3vCamera::replug(const CameraOptions &options)
{
    {
        std::lock_guard<std::mutex> lock(d->shared.lock);
        if (d->plugged || !d->testbed)
            return;
        d->options = options;
        d->build();
    }
    std::string error;
    if (!d->plug(&error))
        std::fprintf(stderr, "u3v emulator: replug failed: %s\n", error.c_str());
}

bool U3vCamera::plugged() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return d->plugged;
}

void U3vCamera::stall(int ms)
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    // A deadline, not a sum: a later call replaces it, so stall(1000) followed at once by
    // stall(10) ends after about 10 ms.
    d->shared.stallUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

void U3vCamera::haltStream()
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    if (!d->plugs.empty())
        d->plugs.back()->haltStream();
}

bool U3vCamera::streamHalted() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return !d->plugs.empty() && d->plugs.back()->streamHalted();
}

void U3vCamera::setFrameRate(double framesPerSecond)
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    d->stream->setFrameRate(framesPerSecond);
}

std::vector<RegisterWrite> U3vCamera::journal() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    // Returns a copy made under the lock, so later writes by the camera don't touch what the
    // caller holds.
    return d->registers->journal;
}

std::vector<RegisterWrite> U3vCamera::writesTo(const std::string &feature) const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    std::vector<RegisterWrite> writes;
    for (const RegisterWrite &w : d->registers->journal)
        if (w.feature == feature)
            writes.push_back(w);
    return writes;
}

void U3vCamera::clearJournal()
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    std::vector<RegisterWrite>().swap(d->registers->journal); // its memory too
}

uint32_t U3vCamera::registerValue(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return d->registers->value(address);
}

uint32_t U3vCamera::registerValue(const std::string &feature) const
{
    // layout() and registerValue() each take shared.lock, so it must not be held here. Address 0
    // stands for a feature without a register in this layout and yields 0.
    const uint32_t address = featureRegister(layout(), feature);
    return address ? registerValue(address) : 0;
}

double U3vCamera::featureValue(const std::string &feature) const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return d->registers->featureValue(feature);
}

bool U3vCamera::acquiring() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return d->registers->acquiring();
}

uint64_t U3vCamera::framesSent() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return d->stream->framesSent();
}

uint64_t U3vCamera::submitsAfterUnplug() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    uint64_t count = 0;
    // Sums over the unplugged handlers too, which is why plugs keeps them: the count survives a
    // replug.
    for (const auto &usb : d->plugs)
        count += usb->refusedSubmits();
    return count;
}

int U3vCamera::streamUrbsInFlightMax() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    // Covers the latest plugging-in alone, and is 0 before the first.
    return d->plugs.empty() ? 0 : d->plugs.back()->streamUrbsInFlightMax();
}

int U3vCamera::claimedInterfaces() const
{
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return d->plugs.empty() ? 0 : d->plugs.back()->claimedInterfaces();
}

Layout U3vCamera::layout() const
{
    // Locked because replugging with new options can change the layout.
    std::lock_guard<std::mutex> lock(d->shared.lock);
    return d->options.layout;
}

} // namespace u3v
