// The library's state across handles: the Aravis interfaces it enables, discovery and the
// scanned ids, how each camera is opened, the open devices and the handle table.
#include "registry.h"

#include "config.h"
#include "localaddress.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tarnixgenicam {

namespace {

// Made-up handle values, never dereferenced: only the table gives them meaning.
const uintptr_t firstHandle = 0x6a100000;
const uintptr_t handleStep = 0x40;

} // namespace

std::string listedId(const std::string &aravisId, uint32_t index)
{
    if (aravisId.size() < TARNIX_TEXT_LENGTH)
        return aravisId;
    return aravisId.substr(0, 30) + "~" + std::to_string(index);
}

Registry::Registry()
{
    const std::vector<std::string> &wanted = config().interfaces;
    std::vector<std::string> known;
    for (unsigned i = 0; i < arv_get_n_interfaces(); ++i) {
        const std::string name = arv_get_interface_id(i);
        known.push_back(name);
        const bool enabled = std::find(wanted.begin(), wanted.end(), name) != wanted.end();
        if (enabled)
            arv_enable_interface(name.c_str());
        else
            arv_disable_interface(name.c_str());
        ArvInterface *aravis = nullptr;
        if (name == "Fake")
            aravis = arv_fake_interface_get_instance();
        else if (name == "GigEVision")
            aravis = arv_gv_interface_get_instance();
        else if (name == "USB3Vision")
            aravis = arv_uv_interface_get_instance();
        if (enabled && aravis)
            interfaces_.push_back(Interface {name, aravis, std::make_unique<std::mutex>()});
    }
    for (const std::string &name : wanted) {
        if (std::find(known.begin(), known.end(), name) == known.end())
            std::fprintf(stderr, "tarnix genicam: no Aravis interface \"%s\"\n", name.c_str());
    }
}

void Registry::startDiscovery()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return;
    running_ = true;
    roundDone_ = false;
    const unsigned generation = ++generation_;
    std::thread([this, generation] { discover(generation); }).detach();
}

void Registry::stopDiscovery()
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    roundDone_ = false;
    ++generation_;
    discovered_.notify_all();
}

// Rounds about a second apart, for as long as this generation of discovery runs: a scan
// then returns at once with a list at most that old. GigE Vision's round alone takes that
// second (Aravis waits that long for answers).
void Registry::discover(unsigned generation)
{
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        unsigned round;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (generation != generation_)
                return;
            round = ++roundsStarted_;
            roundWanted_ = false;
        }
        std::vector<Found> found;
        for (size_t k = 0; k < interfaces_.size(); ++k) {
            const Interface &interface = interfaces_[k];
            std::lock_guard<std::mutex> lock(*interface.lock);
            arv_interface_update_device_list(interface.aravis);
            const unsigned count = arv_interface_get_n_devices(interface.aravis);
            for (unsigned i = 0; i < count; ++i) {
                const char *id = arv_interface_get_device_id(interface.aravis, i);
                const char *address = arv_interface_get_device_address(interface.aravis, i);
                if (id && *id)
                    found.push_back(Found {id, k, address ? address : ""});
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (generation != generation_)
            return;
        // Cameras this round missed stay listed for a few rounds, unless open and lost.
        for (Found &known : newest_) {
            const bool again = std::any_of(found.begin(), found.end(), [&](const Found &f) {
                return f.id == known.id && f.interface == known.interface;
            });
            if (again)
                continue;
            const auto open = devices_.find(known.id);
            const bool lost = open != devices_.end() && open->second->lost();
            if (!lost && ++known.misses < roundsToForget)
                found.push_back(known);
        }
        newest_ = std::move(found);
        roundDone_ = true;
        newestRound_ = round;
        discovered_.notify_all();
        discovered_.wait_until(lock, start + std::chrono::seconds(1),
                               [&] { return generation != generation_ || roundWanted_; });
        if (generation != generation_)
            return;
    }
}

uint32_t Registry::scan()
{
    startDiscovery();
    std::unique_lock<std::mutex> lock(mutex_);
    // Generous: a round takes about a second.
    const auto roundWait = std::chrono::seconds(10);
    const bool fresh = !roundDone_; // the first round begins after this call
    discovered_.wait_for(lock, roundWait, [&] { return roundDone_ || !running_; });
    // An empty list may be from a round that began before the camera came up (a GigE
    // Vision camera answers only the broadcast at a round's start): a round that begins now.
    if (!fresh && newest_.empty() && running_) {
        const unsigned next = roundsStarted_ + 1;
        roundWanted_ = true;
        discovered_.notify_all();
        discovered_.wait_for(lock, roundWait, [&] { return newestRound_ >= next || !running_; });
    }
    scanned_.clear();
    for (const Found &camera : newest_)
        scanned_.emplace_back(listedId(camera.id, uint32_t(scanned_.size())), camera);
    return uint32_t(scanned_.size());
}

bool Registry::id(uint32_t index, std::string &listed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= scanned_.size())
        return false;
    listed = scanned_[index].first;
    return true;
}

// How to make the Aravis device of a camera, without reading an interface's device list
// while discovery updates it.
std::function<ArvDevice *(GError **)> Registry::opener(const std::string &aravisId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &entry : scanned_) {
        const Found &camera = entry.second;
        if (camera.id != aravisId)
            continue;
        const Interface &interface = interfaces_[camera.interface];
        if (interface.name == "GigEVision" && !camera.address.empty()) {
            // By its address: no list needed.
            const std::string address = camera.address;
            return [address](GError **error) -> ArvDevice * {
                GInetAddress *device = g_inet_address_new_from_string(address.c_str());
                if (!device)
                    return nullptr;
                ArvDevice *opened = nullptr;
                if (GInetAddress *local = localAddressFor(device, error)) {
                    opened = arv_gv_device_new(local, device, error);
                    g_object_unref(local);
                }
                g_object_unref(device);
                return opened;
            };
        }
        // The other interfaces update their lists in milliseconds.
        ArvInterface *aravis = interface.aravis;
        std::mutex *listLock = interface.lock.get();
        return [aravis, listLock, aravisId](GError **error) {
            std::lock_guard<std::mutex> lock(*listLock);
            return arv_interface_open_device(aravis, aravisId.c_str(), error);
        };
    }
    // Not listed (an address, say): Aravis looks for it in every interface.
    return [this, aravisId](GError **error) {
        std::vector<std::unique_lock<std::mutex>> locks;
        for (const Interface &interface : interfaces_)
            locks.emplace_back(*interface.lock);
        return arv_open_device(aravisId.c_str(), error);
    };
}

TarnixHandle Registry::open(const std::string &id)
{
    std::lock_guard<std::mutex> openLock(openLock_);
    std::string aravisId = id;
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &entry : scanned_) {
            if (entry.first == id)
                aravisId = entry.second.id;
        }
        const auto it = devices_.find(aravisId);
        if (it != devices_.end() && !it->second->gone())
            device = it->second;
    }
    // A second open of an open camera shares it: a second Aravis connection would not be
    // the camera's controller. One that restarted since has no controller: it gets a fresh
    // connection, and the old one is lost for its old handles.
    if (device) {
        const int state = device->controlState();
        if (state < 0)
            return nullptr;
        if (state == 0)
            device = nullptr;
    }
    if (!device) {
        if (aravisId.empty())
            return nullptr;
        device = Device::open(aravisId, opener(aravisId));
        if (!device)
            return nullptr;
    }
    std::shared_ptr<Device> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<Device> &entry = devices_[aravisId];
        if (entry != device)
            replaced = entry;
        entry = device;
    }
    // A lost camera's Aravis objects (its threads, sockets, USB handle) go now: the window
    // never closes the handles a scan opened, and a camera unplugged and plugged in again
    // would otherwise keep one dead connection per loss. Its old handles answer as for a
    // lost camera.
    if (replaced)
        Device::release(replaced, std::chrono::steady_clock::now());
    std::lock_guard<std::mutex> lock(mutex_);
    const auto handle = reinterpret_cast<TarnixHandle>(firstHandle + handleStep * ++handlesMade_);
    handles_[handle] = device;
    return handle;
}

uintptr_t Registry::handleNumber(TarnixHandle handle) const
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value <= firstHandle || (value - firstHandle) % handleStep != 0)
        return 0;
    const uintptr_t number = (value - firstHandle) / handleStep;
    return number <= handlesMade_ ? number : 0;
}

size_t Registry::handlesHeld()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

std::shared_ptr<Device> Registry::find(TarnixHandle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

int Registry::close(TarnixHandle handle)
{
    std::shared_ptr<Device> last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end()) {
            const uintptr_t number = handleNumber(handle);
            if (number == 0 || number >= givenBack_.size() || !givenBack_[number])
                return -1;
            givenBack_[number] = false; // an older handle of a camera given back
            return 0;
        }
        const std::shared_ptr<Device> device = it->second;
        // Handles are numbered as they are made. The camera's newest handle gives the camera
        // back: the viewer opens a new handle over its current one and closes only the last,
        // so Disconnect would otherwise keep the camera's control from every other program
        // until this one exits. Its older handles then fail as on a lost camera (a close
        // still succeeds); closing an older one only forgets it.
        bool newest = true;
        for (auto later = std::next(it); later != handles_.end() && newest; ++later)
            newest = later->second != device;
        handles_.erase(it);
        if (!newest)
            return 0;
        // Its older handles leave the table and are kept as one bit each: the viewer never
        // closes the handles its scans open, and an entry each, or the released camera's
        // tables (about 2 KiB), would pile up for as long as it runs.
        givenBack_.resize(handlesMade_ + 1);
        for (auto older = handles_.begin(); older != handles_.end();) {
            if (older->second == device) {
                givenBack_[handleNumber(older->first)] = true;
                older = handles_.erase(older);
            } else {
                ++older;
            }
        }
        const auto open = devices_.find(device->id());
        if (open != devices_.end() && open->second == device)
            devices_.erase(open);
        last = device;
    }
    Device::release(last, std::chrono::steady_clock::now() + stopWait);
    return 0;
}

void Registry::closeAll()
{
    std::map<std::string, std::shared_ptr<Device>> devices;
    std::map<TarnixHandle, std::shared_ptr<Device>> handles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices.swap(devices_);
        handles.swap(handles_);
        givenBack_.clear();
    }
    std::vector<std::shared_ptr<Device>> all;
    for (auto &entry : handles) {
        if (std::find(all.begin(), all.end(), entry.second) == all.end())
            all.push_back(entry.second);
    }
    // One wait for all of them.
    const auto deadline = std::chrono::steady_clock::now() + stopWait;
    for (const auto &device : all)
        Device::release(device, deadline);
}

int handlesHeld()
{
    return int(registry().handlesHeld());
}

Registry &registry()
{
    static Registry *const r = new Registry;
    return *r;
}

} // namespace tarnixgenicam
