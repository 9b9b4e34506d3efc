// One plugging-in of the emulated camera as usbdevfs shows it: its descriptors, and the
// URBs libusb submits, answered from the registers and the stream the way the kernel and
// a device would (on umockdev's ioctl thread). After unplug() it answers as the kernel
// does for a device that is gone.
#ifndef U3VUSB_H
#define U3VUSB_H

#include "u3vregisters.h"
#include "u3vstream.h"

#include <umockdev.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

namespace u3v {

// What the camera's USB side shares, all guarded by `lock`.
struct UsbShared
{
    std::mutex lock; // guards everything below and every U3vUsb's queues
    U3vRegisters *registers = nullptr;
    U3vStream *stream = nullptr;
    Identity identity;
    uint16_t vendorId = 0xfff0, productId = 0x0a55;
    std::chrono::steady_clock::time_point stallUntil {}; // no URB completes before then
};

class U3vUsb
{
public:
    static const uint8_t controlIn = 0x81, controlOut = 0x01, streamIn = 0x82;

    explicit U3vUsb(UsbShared &shared);
    ~U3vUsb();

    static std::vector<uint8_t> deviceDescriptor(const UsbShared &shared);
    static std::vector<uint8_t> configDescriptor();

    UMockdevIoctlBase *handler() const { return handler_; }

    // Under shared.lock:
    void unplug(); // pending URBs fail with -ESHUTDOWN, every new request with ENODEV
    void haltStream(); // the streaming endpoint answers -EPIPE until CLEAR_HALT
    bool streamHalted() const { return streamHalted_; }
    bool unplugged() const { return unplugged_; }
    uint64_t refusedSubmits() const { return refusedSubmits_; } // URBs submitted after unplug()
    // The most streaming URBs pending at once: 1 for a synchronous host, more for one that
    // keeps transfers in flight.
    int streamUrbsInFlightMax() const { return streamInFlightMax_; }
    // Interfaces a host claimed and has not released: a program that holds the camera.
    int claimedInterfaces() const { return claimed_; }

private:
    struct Urb
    {
        UMockdevIoctlData *urb = nullptr;
        UMockdevIoctlData *buffer = nullptr;
        UMockdevIoctlClient *client = nullptr; // whose URB: only compared, never used
        unsigned char type = 0, endpoint = 0;
        unsigned flags = 0;
        int length = 0;
    };

    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
    static void onVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
    void handle(UMockdevIoctlClient *client);
    void pump(std::chrono::steady_clock::time_point now);
    bool control(Urb &urb, int &actual);
    void finish(Urb urb, int status, int actual);
    std::vector<uint8_t> stringDescriptor(int index) const;

    UsbShared &shared_;
    UMockdevIoctlBase *handler_;
    std::deque<Urb> pending_, completed_;
    std::vector<uint8_t> ack_; // the acknowledge waiting on the control IN endpoint
    bool unplugged_ = false;
    uint64_t refusedSubmits_ = 0;
    int streamInFlightMax_ = 0;
    int claimed_ = 0;
    bool streamHalted_ = false;
};

} // namespace u3v

#endif
