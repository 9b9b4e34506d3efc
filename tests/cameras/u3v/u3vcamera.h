// An emulated USB3 Vision camera for tests, on umockdev: the real libusb and Aravis of
// this process (and of any process started with the same UMOCKDEV_DIR) see a USB device
// they can open and stream from. Every process that talks to it, this one included, must
// run with LD_PRELOAD=libumockdev-preload.so.0.
//
// Thread-safe: the URBs are answered on a thread of the camera's own; every method may be
// called from any thread.
#ifndef U3VCAMERA_H
#define U3VCAMERA_H

#include "u3vregisters.h"
#include "u3vxml.h"

#include <memory>
#include <string>
#include <vector>

namespace u3v {

struct CameraOptions
{
    Layout layout = Layout::FloatNoInc;
    bool colour = true; // Bayer and RGB formats besides Mono8 and Mono16
    uint32_t sensorWidth = 640, sensorHeight = 480;
    double framesPerSecond = 30;
    // The link: DeviceLinkThroughputLimit's maximum (and power-on value), bytes a second.
    uint32_t linkBytesPerSecond = 400000000;
    // Vendor "Emulated", model "U3V-Emu", GUID "EMU-U3V-0001", serial "EMU0001": Aravis 0.8
    // lists it as "Emulated-EMU-U3V-0001-EMU0001" (vendor-GUID-serial).
    Identity identity;
    Faults faults; // none by default
};

class U3vCamera
{
public:
    explicit U3vCamera(const CameraOptions &options = CameraOptions());
    ~U3vCamera(); // the device leaves; the testbed directory is removed

    // Makes the testbed (sets UMOCKDEV_DIR in this process) and plugs the camera in.
    bool start(std::string *error = nullptr);
    std::string umockdevDir() const;
    std::string devnode() const; // "/dev/bus/usb/001/002"; a new device number per replug

    void unplug(); // removed ("remove" uevent): pending URBs fail, later requests with ENODEV
    void replug(); // plugged in again, registers at power-on defaults
    void replug(const CameraOptions &options); // plugged in as another camera
    bool plugged() const;
    void stall(int ms); // no URB completes for `ms` milliseconds from now
    void haltStream(); // the streaming endpoint answers -EPIPE until the host clears it
    bool streamHalted() const;
    void setFrameRate(double framesPerSecond);

    std::vector<RegisterWrite> journal() const; // every register write, oldest first
    std::vector<RegisterWrite> writesTo(const std::string &feature) const;
    void clearJournal();
    uint32_t registerValue(uint32_t address) const; // a feature register, raw
    uint32_t registerValue(const std::string &feature) const; // 0 for an unknown name
    double featureValue(const std::string &feature) const; // in the feature's own unit
    bool acquiring() const; // AcquisitionStart written and not stopped since
    uint64_t framesSent() const; // complete frames (leader to trailer) sent so far
    // URBs submitted to unplugged devices so far: a host still trying to stream from it.
    uint64_t submitsAfterUnplug() const;
    // The most URBs the host kept pending at once on the streaming endpoint, since plugged
    // in: 1 with Aravis's synchronous USB mode, several with the asynchronous one.
    int streamUrbsInFlightMax() const;
    // Interfaces of the plugged-in device claimed and not released: a program holds it.
    int claimedInterfaces() const;
    Layout layout() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace u3v

#endif
