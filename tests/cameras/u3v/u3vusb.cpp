/*
 * Plays the kernel's usbdevfs for one plugged-in camera. handle() receives each ioctl under the
 * shared lock; a submitted URB waits in pending_ until pump() answers it from the descriptors,
 * registers or stream, and finish() moves it to completed_, where its client reaps it. pump() runs
 * only from a reap request, so the emulated device makes progress only while a host asks for
 * results. Each queued URB owns its two umockdev data references until it is reaped, its client
 * vanishes or this object is destroyed.
 */
#include "u3vusb.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace u3v {

namespace {

// What the kernel offers on an xHCI host: no splitting of bulk transfers.
const uint32_t capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
                              | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
                              | USBDEVFS_CAP_BULK_SCATTER_GATHER
                              | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

bool tracing()
{
    // Read once per process: changing the variable after the first ioctl has no effect.
    static const bool on = std::getenv("U3V_EMULATOR_TRACE") != nullptr;
    return on;
}

void put16(std::vector<uint8_t> &bytes, uint16_t value)
{
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}

void endpoint(std::vector<uint8_t> &d, uint8_t address)
{
    // Type 5 is an endpoint descriptor and attribute 2 means bulk; 1024 is the packet size
    // SuperSpeed requires for bulk. With the companion, each call appends 13 bytes.
    d.insert(d.end(), {7, 5, address, 2});
    put16(d, 1024);
    d.push_back(0);
    d.insert(d.end(), {6, 0x30, 15, 0, 0, 0}); // SuperSpeed companion: 16-packet bursts
}

void update(UMockdevIoctlData *data, size_t offset, const void *bytes, size_t length)
{
    // Updates umockdev's copy and the client's own memory with it, which is how results reach the
    // host program.
    umockdev_ioctl_data_update(data, offset, static_cast<guint8 *>(const_cast<void *>(bytes)),
                               gint(length));
}

} // namespace

U3vUsb::U3vUsb(UsbShared &shared) : shared_(shared), handler_(umockdev_ioctl_base_new())
{
    // The signals carry a bare this pointer, so the object must stay at its address until the
    // destructor disconnects them.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(onIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(onVanished), this);
}

U3vUsb::~U3vUsb()
{
    // Disconnected first, so that a handler still referenced elsewhere no longer calls into this
    // object.
    g_signal_handlers_disconnect_by_data(handler_, this);
    for (auto *queue : {&pending_, &completed_}) {
        for (Urb &urb : *queue) {
            g_clear_object(&urb.urb);
            g_clear_object(&urb.buffer);
        }
    }
    g_object_unref(handler_);
}

std::vector<uint8_t> U3vUsb::deviceDescriptor(const UsbShared &shared)
{
    std::vector<uint8_t> d = {18, 1};
    put16(d, 0x0300); // USB 3.0
    d.insert(d.end(), {0xef, 0x02, 0x01, 9}); // IAD device class; 512-byte EP0
    put16(d, shared.vendorId);
    put16(d, shared.productId);
    put16(d, 0x0100);
    // String indices 1, 2 and 3 are vendor, model and serial and must match the order of texts in
    // stringDescriptor(). The last byte is the number of configurations.
    d.insert(d.end(), {1, 2, 3, 1});
    return d;
}

std::vector<uint8_t> U3vUsb::configDescriptor()
{
    // Bytes 2 and 3, the total length, stay zero until everything is appended and are then filled
    // in: 94 bytes in all, so 94 and 0.
    std::vector<uint8_t> d = {9, 2, 0, 0, 2, 1, 0, 0x80, 0x32};
    d.insert(d.end(), {8, 0x0b, 0, 2, 0xef, 0x05, 0x00, 0}); // IAD over both interfaces
    d.insert(d.end(), {9, 4, 0, 0, 2, 0xef, 0x05, 0x00, 0}); // control interface
    // USB3 Vision device info: GenCP 1.0, U3V 1.0, then the string indices: GUID (byte
    // 11), vendor, model, family, version, manufacturer info, serial, user name; speeds.
    d.insert(d.end(), {20, 0x24, 0x01, 0, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 0, 5, 0, 3, 0, 0x08});
    endpoint(d, controlIn);
    endpoint(d, controlOut);
    d.insert(d.end(), {9, 4, 1, 0, 1, 0xef, 0x05, 0x02, 0}); // streaming interface
    endpoint(d, streamIn);
    d[2] = uint8_t(d.size());
    d[3] = uint8_t(d.size() >> 8);
    return d;
}

std::vector<uint8_t> U3vUsb::stringDescriptor(int index) const
{
    if (index == 0)
        return {4, 3, 0x09, 0x04}; // English (US)
    const Identity &id = shared_.identity;
    const std::string *texts[] = {&id.vendor, &id.model, &id.serial, &id.guid, &id.version};
    if (index < 1 || index > 5)
        return {};
    // Each character becomes two bytes after a two-byte header, so "EMU0001" gives a length of 16.
    // The length has to fit one byte, which limits a text to 126 characters.
    const std::string &text = *texts[index - 1];
    std::vector<uint8_t> d = {uint8_t(2 + 2 * text.size()), 3};
    for (char c : text)
        put16(d, uint8_t(c));
    return d;
}

void U3vUsb::unplug()
{
    // The failed URBs move to completed_ rather than vanish, because a host still reaps them after
    // the device is gone. A running stall does not hold them back, since it only stops pump().
    unplugged_ = true;
    while (!pending_.empty()) {
        Urb urb = pending_.front();
        pending_.pop_front();
        finish(urb, -ESHUTDOWN, 0);
    }
}

void U3vUsb::haltStream()
{
    streamHalted_ = true;
    // Dropping the rest of the frame makes the stream resume with a leader once the halt is
    // cleared. Streaming URBs already pending fail at the next pump().
    shared_.stream->drop();
}

void U3vUsb::finish(Urb urb, int status, int actual)
{
    // Status and length are written into the host's own URB before it can be reaped. The caller
    // must take the URB out of pending_ itself, as the references pass on with the copy.
    update(urb.urb, offsetof(usbdevfs_urb, status), &status, sizeof status);
    update(urb.urb, offsetof(usbdevfs_urb, actual_length), &actual, sizeof actual);
    completed_.push_back(urb);
}

// EP0 requests: the standard ones a host sends; anything else stalls.
bool U3vUsb::control(Urb &urb, int &actual)
{
    // A control URB's buffer starts with the 8-byte setup packet and the data follows at offset 8;
    // actual counts the data alone. Returning false makes pump() fail the URB with -EPIPE, which
    // is how a stall looks to the host.
    actual = 0;
    if (urb.length < 8)
        return false;
    const uint8_t *setup = urb.buffer->data;
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
    const uint16_t index = uint16_t(setup[4] | setup[5] << 8);
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    if (type == 0x80 && request == 6) { // GET_DESCRIPTOR
        std::vector<uint8_t> d;
        switch (value >> 8) {
        case 1: d = deviceDescriptor(shared_); break;
        case 2: d = configDescriptor(); break;
        case 3: d = stringDescriptor(value & 0xff); break;
        default: break;
        }
        if (d.empty())
            return false;
        // Hosts commonly read the first 9 bytes of the configuration, learn the total of 94 from
        // them and ask again, so a short request must get a cut-off descriptor and not an error.
        actual = int(std::min<size_t>({d.size(), length, size_t(urb.length - 8)}));
        update(urb.buffer, 8, d.data(), size_t(actual));
        return true;
    }
    // Request 3 sets the halt and 1 clears it. For other endpoints the request succeeds without
    // effect.
    if (type == 0x02 && (request == 3 || request == 1) && value == 0) { // endpoint halt
        if (index == streamIn) {
            if (request == 3)
                haltStream();
            else
                streamHalted_ = false;
        }
        return true;
    }
    if (type == 0x80 && request == 0) { // GET_STATUS
        const uint8_t status[2] = {0, 0};
        actual = std::min(2, urb.length - 8);
        update(urb.buffer, 8, status, size_t(actual));
        return true;
    }
    return (type == 0x00 && request == 9) || (type == 0x01 && request == 11); // configuration
}

void U3vUsb::pump(std::chrono::steady_clock::time_point now)
{
    if (unplugged_ || now < shared_.stallUntil)
        return;
    // Once a URB has to wait, later ones on the same endpoint must wait too, or they would
    // overtake it. With IN, OUT, IN queued on the control endpoints, the command in the middle
    // fills ack_ after the first IN was passed over; the flag keeps the last IN from taking that
    // answer, and the first gets it at the next pump().
    bool ackBlocked = false, streamBlocked = false;
    std::vector<uint8_t> chunk;
    for (auto it = pending_.begin(); it != pending_.end();) {
        Urb &urb = *it;
        int status = 0, actual = 0;
        if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
            if (!control(urb, actual))
                status = -EPIPE;
        } else if (urb.endpoint == controlOut) {
            // A new command supersedes an acknowledge nobody read (its reader timed out).
            std::vector<uint8_t> answer
                = shared_.registers->command(urb.buffer->data, size_t(urb.length));
            if (!answer.empty())
                ack_ = std::move(answer);
            actual = urb.length;
        } else if (urb.endpoint == controlIn) {
            if (ackBlocked || ack_.empty()) {
                ackBlocked = true;
                ++it;
                continue;
            }
            // One acknowledge answers one URB. It is cleared even if the URB was shorter, so no
            // remainder leaks into the answer to a later command.
            actual = int(std::min<size_t>(ack_.size(), size_t(urb.length)));
            update(urb.buffer, 0, ack_.data(), size_t(actual));
            ack_.clear();
        } else if (urb.endpoint == streamIn) {
            if (streamHalted_) {
                status = -EPIPE;
            } else {
                size_t length = 0;
                chunk.resize(size_t(urb.length));
                if (streamBlocked || !shared_.stream->take(now, chunk.data(), chunk.size(), length)) {
                    streamBlocked = true;
                    ++it;
                    continue;
                }
                actual = int(length);
                if (length)
                    update(urb.buffer, 0, chunk.data(), length);
                // The data and its length are still delivered; only the status tells the host that
                // the transfer came up short.
                if (actual < urb.length && (urb.flags & USBDEVFS_URB_SHORT_NOT_OK))
                    status = -EREMOTEIO;
            }
        } else {
            status = -EPIPE;
        }
        // Copied before the erase, because urb refers to the element being removed. finish() only
        // appends to completed_, so the iterator stays valid.
        Urb done = urb;
        it = pending_.erase(it);
        finish(done, status, actual);
    }
}

gboolean U3vUsb::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    // TRUE tells umockdev that the ioctl is taken care of, so every path through handle() has to
    // complete the client's request exactly once.
    static_cast<U3vUsb *>(self)->handle(client);
    return TRUE;
}

// A closed file descriptor: the kernel drops its URBs.
void U3vUsb::onVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    U3vUsb *usb = static_cast<U3vUsb *>(self);
    std::lock_guard<std::mutex> lock(usb->shared_.lock);
    // Both queues are purged, since client pointers are only compared: a later client allocated at
    // the same address would otherwise match these URBs.
    for (auto *queue : {&usb->pending_, &usb->completed_}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->client != client) {
                ++it;
                continue;
            }
            g_clear_object(&it->urb);
            g_clear_object(&it->buffer);
            it = queue->erase(it);
        }
    }
}

void U3vUsb::handle(UMockdevIoctlClient *client)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // The request number encodes the size of its argument; for the reap requests that is one
    // pointer.
    const size_t size = (request >> _IOC_SIZESHIFT) & ((1 << _IOC_SIZEBITS) - 1);
    std::lock_guard<std::mutex> lock(shared_.lock);
    const auto now = std::chrono::steady_clock::now();
    auto answer = [client](long result, int error) {
        umockdev_ioctl_client_complete(client, result, error);
    };
    if (tracing())
        std::fprintf(stderr, "u3v emulator: ioctl 0x%lx\n", request);

    switch (request) {
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        // Neither form waits here: with nothing completed for this client the answer is EAGAIN at
        // once. Completed URBs are handed over oldest first, and those of other clients stay
        // queued.
        pump(now);
        auto mine = std::find_if(completed_.begin(), completed_.end(),
                                 [client](const Urb &urb) { return urb.client == client; });
        if (mine == completed_.end()) {
            answer(-1, unplugged_ ? ENODEV : EAGAIN);
            return;
        }
        GError *error = nullptr;
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
        // The URB is still in completed_ at this point, so after a failed resolve it can be reaped
        // again.
        if (!data) {
            g_clear_error(&error);
            answer(-1, EFAULT);
            return;
        }
        Urb urb = *mine;
        completed_.erase(mine);
        // Hands the host the address of the very URB it submitted, by which it recognises its
        // transfer.
        umockdev_ioctl_data_set_ptr(data, 0, urb.urb);
        answer(0, 0);
        g_object_unref(data);
        g_clear_object(&urb.urb);
        g_clear_object(&urb.buffer);
        return;
    }
    case USBDEVFS_DISCARDURB: {
        // The argument is the URB's address in the client's memory, not a structure to read. It is
        // compared with the address each pending URB was resolved from.
        const gulong address = *reinterpret_cast<const gulong *>(arg->data);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->client == client && it->urb->client_addr == address) {
                Urb urb = *it;
                pending_.erase(it);
                // A discarded URB still has to be reaped, with -ENOENT as its status. One that has
                // already completed is no longer in pending_, so the host gets EINVAL and reaps
                // the normal result.
                finish(urb, -ENOENT, 0);
                answer(0, 0);
                return;
            }
        }
        answer(-1, EINVAL);
        return;
    }
    default:
        break;
    }

    // Checked only after the reap and discard requests, so that a host can still collect the URBs
    // that unplug() failed.
    if (unplugged_) {
        if (request == USBDEVFS_SUBMITURB)
            ++refusedSubmits_;
        answer(-1, ENODEV);
        return;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        GError *error = nullptr;
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
        if (!data) {
            g_clear_error(&error);
            answer(-1, EFAULT);
            return;
        }
        update(data, 0, &capabilities, sizeof capabilities);
        answer(0, 0);
        g_object_unref(data);
        return;
    }
    case USBDEVFS_SUBMITURB: {
        GError *error = nullptr;
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!data) {
            g_clear_error(&error);
            answer(-1, EFAULT);
            return;
        }
        const usbdevfs_urb *raw = reinterpret_cast<const usbdevfs_urb *>(data->data);
        Urb urb;
        urb.client = client;
        urb.urb = data;
        urb.type = raw->type;
        urb.endpoint = raw->endpoint;
        urb.flags = raw->flags;
        urb.length = raw->buffer_length;
        if (urb.type != USBDEVFS_URB_TYPE_CONTROL && urb.type != USBDEVFS_URB_TYPE_BULK) {
            g_object_unref(data);
            answer(-1, EINVAL);
            return;
        }
        // Follows the buffer pointer inside the host's URB; a negative length counts as zero.
        // Until the URB is queued, each failing path must release data itself.
        urb.buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                                 size_t(std::max(urb.length, 0)), &error);
        if (!urb.buffer) {
            g_clear_error(&error);
            g_object_unref(data);
            answer(-1, EFAULT);
            return;
        }
        pending_.push_back(urb);
        if (urb.endpoint == streamIn) {
            // Counted after the push, so the new URB is included: three submitted with none
            // answered give 3.
            const int inFlight = int(std::count_if(pending_.begin(), pending_.end(), [](const Urb &u) {
                return u.endpoint == streamIn;
            }));
            streamInFlightMax_ = std::max(streamInFlightMax_, inFlight);
        }
        answer(0, 0);
        return;
    }
    case USBDEVFS_CLEAR_HALT: {
        GError *error = nullptr;
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &error);
        if (!data) {
            g_clear_error(&error);
            answer(-1, EFAULT);
            return;
        }
        if (*reinterpret_cast<const unsigned *>(data->data) == streamIn)
            streamHalted_ = false;
        g_object_unref(data);
        answer(0, 0);
        return;
    }
    case USBDEVFS_CLAIMINTERFACE:
        // Claims are only counted, whatever interface they name; releasing stops at zero, so a
        // surplus release cannot make the count negative.
        ++claimed_;
        answer(0, 0);
        return;
    case USBDEVFS_RELEASEINTERFACE:
        claimed_ = std::max(0, claimed_ - 1);
        answer(0, 0);
        return;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        // Acknowledged only: the queues, the halt flag and the claims stay as they are.
        answer(0, 0);
        return;
    case USBDEVFS_DISCONNECT_CLAIM: // a claim, with auto-detach of a kernel driver
        ++claimed_;
        answer(0, 0); // no kernel driver to take it from
        return;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL: // disconnecting or connecting a kernel driver
        answer(-1, ENODATA); // no kernel driver bound
        return;
    default:
        // ENOTTY is the usual answer to an ioctl that a device does not know.
        answer(-1, ENOTTY);
        return;
    }
}

} // namespace u3v
