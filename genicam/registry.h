// The library's state across handles: the scanned ids, the open devices, the handle table.
#ifndef GENICAM_REGISTRY_H
#define GENICAM_REGISTRY_H

#include "device.h"
#include "tarnix.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnixgenicam {

// An id as the SDK lists it: the Aravis id when it fits the 40-byte buffer, else its
// start and the scan index ("<first 30 chars>~<index>"), which OpenTARNIX maps back.
std::string listedId(const std::string &aravisId, uint32_t index);

class Registry
{
public:
    // Enables the configured Aravis interfaces, once.
    Registry();

    uint32_t scan();
    bool id(uint32_t index, std::string &listed);
    TarnixHandle open(const std::string &id);
    // The device behind a handle this library gave out and has not closed; else null.
    std::shared_ptr<Device> find(TarnixHandle handle);
    int close(TarnixHandle handle);
    void closeAll();

private:
    // Serialises scans and opens: Aravis's device list, and two opens of one id making two
    // cameras. Held across those Aravis calls.
    std::mutex openLock_;
    // Guards everything below; never held across a call into Aravis.
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> scanned_; // listed id, Aravis id
    std::map<std::string, std::shared_ptr<Device>> devices_; // open, by Aravis id
    std::map<TarnixHandle, std::shared_ptr<Device>> handles_;
    uintptr_t handlesMade_ = 0; // never reused, so a closed handle stays unknown
};

// Made on first use; never destroyed, so calls from threads still running at exit are safe.
Registry &registry();

} // namespace tarnixgenicam

#endif
