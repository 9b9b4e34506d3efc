// The library's state across handles: discovery and the scanned ids, the open devices, the
// handle table.
#ifndef GENICAM_REGISTRY_H
#define GENICAM_REGISTRY_H

#include "device.h"
#include "tarnix.h"

#include <condition_variable>
#include <functional>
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

    // Starts discovery on a thread of its own, unless it runs.
    void startDiscovery();
    // Lets the discovery thread end after its current round.
    void stopDiscovery();
    // The cameras known: found by the last rounds and not known gone. The first scan after
    // discovery starts waits for its first round (Aravis's discovery time, about 1 s with
    // GigE Vision); a scan with cameras known returns at once. When none is known, it waits
    // for a round that begins after it: a camera that has just come up is listed.
    uint32_t scan();
    bool id(uint32_t index, std::string &listed);
    TarnixHandle open(const std::string &id);
    // The device behind a handle this library gave out and has not closed; else null.
    std::shared_ptr<Device> find(TarnixHandle handle);
    int close(TarnixHandle handle);
    void closeAll();
    // Entries of the handle table (handlesHeld()).
    size_t handlesHeld();

private:
    // A camera as a discovery round found it.
    struct Found
    {
        std::string id; // Aravis's
        size_t interface = 0; // index into interfaces_
        std::string address; // the camera's IP address on GigE Vision
        unsigned misses = 0; // rounds in a row that did not find it since it was found
    };
    // A camera stays listed until this many rounds in a row miss it (a lost broadcast or
    // answer, a busy machine), or it is open and lost and the last round missed it.
    static const unsigned roundsToForget = 3;

    // An enabled Aravis interface. Aravis's device list of an interface may not be read
    // while it is being updated, so each has a lock.
    struct Interface
    {
        std::string name;
        ArvInterface *aravis = nullptr;
        std::unique_ptr<std::mutex> lock; // guards the interface's device list
    };

    void discover(unsigned generation);
    // A handle's number as open() made it (1, 2, ...); 0 for a value it never gave out.
    // Under mutex_.
    uintptr_t handleNumber(TarnixHandle handle) const;
    std::function<ArvDevice *(GError **)> opener(const std::string &aravisId);

    std::vector<Interface> interfaces_; // fixed after construction

    // Serialises opens: two opens of one id would make two cameras.
    std::mutex openLock_;
    // Guards everything below; never held across a call into Aravis.
    std::mutex mutex_;
    std::condition_variable discovered_; // a round was published, or discovery stopped
    unsigned generation_ = 0; // bumped by each start and stop: older discovery threads end
    bool running_ = false;
    bool roundDone_ = false; // a round of the running generation was published
    // Rounds are numbered as they begin; newest_ is from round newestRound_. A round a stop
    // cut short is never published.
    unsigned roundsStarted_ = 0, newestRound_ = 0;
    bool roundWanted_ = false; // a scan waits: the next round starts without a pause
    std::vector<Found> newest_; // the cameras listed, as of the last round
    std::vector<std::pair<std::string, Found>> scanned_; // listed id, camera, as of the last scan
    std::map<std::string, std::shared_ptr<Device>> devices_; // open, by Aravis id
    std::map<TarnixHandle, std::shared_ptr<Device>> handles_; // open
    // By handle number: the older handles of a camera whose newest handle was closed, not
    // yet closed themselves.
    std::vector<bool> givenBack_;
    uintptr_t handlesMade_ = 0; // never reused, so a closed handle stays unknown
};

// Made on first use; never destroyed, so calls from threads still running at exit are safe.
Registry &registry();

} // namespace tarnixgenicam

#endif
