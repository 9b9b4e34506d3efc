// An emulated GigE Vision camera for tests: GVCP on UDP 3956 (discovery, register and
// memory access, the control channel's privilege and heartbeat, PENDING_ACK, packet
// resend) and a GVSP stream, on the loopback of the network namespace it runs in. The same
// registers, GenICam description and picture (u3vpattern.h) as the emulated USB3 Vision
// camera, so every byte of a frame is known.
//
// Thread-safe: control and stream run on threads of the camera's own; every method may be
// called from any thread.
#ifndef GIGECAMERA_H
#define GIGECAMERA_H

#include "u3vregisters.h"
#include "u3vxml.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gige {

struct GigeOptions
{
    u3v::Layout layout = u3v::Layout::FloatNoInc;
    bool colour = true;
    uint32_t sensorWidth = 640, sensorHeight = 480;
    double framesPerSecond = 30; // 0: each frame as soon as the last one is sent
    // Aravis 0.8 lists it as "Emulated-GigE-Emu-EMU0001" (vendor-model-serial).
    u3v::Identity identity {"Emulated", "GigE-Emu", "EMU0001", "EMU-GIGE-0001", "1.0"};

    // The link: stream packets (resent ones too) lost at random, and bursts of loss.
    double loss = 0; // share of packets lost one by one
    double burstRate = 0; // chance per packet that a burst starts
    uint32_t burstLength = 10;
    uint32_t seed = 1;

    // Misbehaviours of cameras in the field.
    double resendRatio = -1; // refuse resends of a frame past this share of its packets
    uint32_t resendMaxAge = 0; // refuse resends for frames this many frames old (0: none)
    uint32_t resendDelayMs = 0; // answer resend requests this late
    bool resend = true; // serve resends and advertise the capability
    double duplicate = 0; // share of packets sent twice
    uint32_t reorderWindow = 0; // packets shuffled within windows of this many
    uint32_t startDelayMs = 0; // AcquisitionStart takes this long (PENDING_ACK first)
    uint32_t ringMiB = 64; // recent frames kept for resends (at least two), as a camera's memory

    // The lies of cameras in the field (u3vfaults.h): its description, registers, frames and
    // control channel. The stream registers' payload size is USB3 Vision's alone.
    u3v::Faults faults;
};

// What the camera did so far.
struct GigeCounters
{
    uint64_t framesSent = 0; // leader to trailer, whatever the link lost
    uint64_t packetsSent = 0; // first sendings, lost ones included
    uint64_t packetsLost = 0; // by the loss model, resent ones included
    uint64_t resendRequests = 0;
    uint64_t packetsResent = 0;
    uint64_t resendsRefused = 0; // requests refused (ratio, age, not in the ring)
    uint64_t heartbeatLapses = 0; // control taken away for want of heartbeats
    uint64_t pendingAcks = 0; // PENDING_ACKs sent before a slow write
};

class GigeCamera
{
public:
    explicit GigeCamera(const GigeOptions &options = GigeOptions());
    ~GigeCamera();

    // Binds 127.0.0.1:3956 (and the broadcast address for discovery) and starts serving.
    bool start(std::string *error = nullptr);

    // A power cycle: registers at their defaults, control and stream gone, block ids from 1.
    void restart();
    // Stops answering anything (control and stream) until answering again.
    void setSilent(bool silent);
    // Ignores control packets for `ms` milliseconds from now, streaming on; a heartbeat
    // timeout shorter than that takes the control away.
    void stall(int ms);

    GigeCounters counters() const;
    bool controlled() const; // a controller holds the control channel privilege
    bool acquiring() const;
    uint32_t registerValue(uint32_t address) const; // a feature register (u3vxml.h), raw
    std::string xml() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace gige

#endif
