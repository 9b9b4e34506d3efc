#include "registry.h"

#include "config.h"

#include <algorithm>
#include <cstdio>

namespace tarnixgenicam {

namespace {

// Made-up handle values, never dereferenced: only the table gives them meaning.
const uintptr_t firstHandle = 0x6a100000;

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
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
            arv_enable_interface(name.c_str());
        else
            arv_disable_interface(name.c_str());
    }
    for (const std::string &name : wanted) {
        if (std::find(known.begin(), known.end(), name) == known.end())
            std::fprintf(stderr, "tarnix genicam: no Aravis interface \"%s\"\n", name.c_str());
    }
}

uint32_t Registry::scan()
{
    std::lock_guard<std::mutex> openLock(openLock_);
    arv_update_device_list();
    std::vector<std::pair<std::string, std::string>> found;
    const unsigned count = arv_get_n_devices();
    for (unsigned i = 0; i < count; ++i) {
        const char *id = arv_get_device_id(i);
        if (id && *id)
            found.emplace_back(listedId(id, uint32_t(found.size())), id);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    scanned_ = std::move(found);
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

TarnixHandle Registry::open(const std::string &id)
{
    std::lock_guard<std::mutex> openLock(openLock_);
    std::string aravisId = id;
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &entry : scanned_) {
            if (entry.first == id)
                aravisId = entry.second;
        }
        const auto it = devices_.find(aravisId);
        if (it != devices_.end() && !it->second->gone())
            device = it->second;
    }
    // A second open of an open camera shares it: a second Aravis connection would not be
    // the camera's controller. A lost one is left to its old handles.
    if (!device) {
        if (aravisId.empty())
            return nullptr;
        device = Device::open(aravisId);
        if (!device)
            return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[aravisId] = device;
    const auto handle = reinterpret_cast<TarnixHandle>(firstHandle + 0x40 * ++handlesMade_);
    handles_[handle] = device;
    return handle;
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
        if (it == handles_.end())
            return -1;
        std::shared_ptr<Device> device = it->second;
        handles_.erase(it);
        for (const auto &entry : handles_) {
            if (entry.second == device)
                return 0; // another handle still uses it
        }
        const auto open = devices_.find(device->id());
        if (open != devices_.end() && open->second == device)
            devices_.erase(open);
        last = device;
    }
    Device::release(last);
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
    }
    std::vector<std::shared_ptr<Device>> all;
    for (auto &entry : handles) {
        if (std::find(all.begin(), all.end(), entry.second) == all.end())
            all.push_back(entry.second);
    }
    for (const auto &device : all)
        Device::release(device);
}

Registry &registry()
{
    static Registry *const r = new Registry;
    return *r;
}

} // namespace tarnixgenicam
