// The emulated camera's memory as GenCP sees it: bootstrap registers (ABRM, SBRM, SIRM), the
// manifest and GenICam description, and the feature registers; plus the journal of writes.
// Not locked: its owner (U3vCamera) serialises every use.
#ifndef U3VREGISTERS_H
#define U3VREGISTERS_H

#include "u3vfaults.h"
#include "u3vxml.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace u3v {

struct RegisterWrite
{
    uint64_t address;
    uint32_t value;
    std::string feature; // empty outside the feature registers
};

struct Identity
{
    std::string vendor = "Emulated";
    std::string model = "U3V-Emu";
    std::string serial = "EMU0001";
    std::string guid = "EMU-U3V-0001";
    std::string version = "1.0";
};

class U3vRegisters
{
public:
    static const uint64_t sbrmAddress = 0x1000;
    static const uint64_t sirmAddress = 0x2000;
    static const uint64_t manifestAddress = 0x3000;
    static const uint64_t xmlAddress = 0x100000;
    static const uint32_t leaderSize = 52;
    static const uint32_t trailerSize = 32;
    static const uint32_t maxTransfer = 4096; // GenCP command and acknowledge, bytes

    U3vRegisters(Layout layout, bool colour, const Identity &identity, uint32_t sensorWidth,
                 uint32_t sensorHeight, uint32_t linkBytesPerSecond = 400000000,
                 const Faults &faults = Faults());

    // Power-on state: every feature at its default, the journal kept.
    void reset();

    // One GenCP command (read or write memory) and its acknowledge; empty when the
    // command is not GenCP at all (the device ignores it).
    std::vector<uint8_t> command(const uint8_t *data, size_t size);

    uint32_t value(uint32_t address) const; // a feature register as read now
    double featureValue(const std::string &feature) const; // in the feature's unit
    Layout layout() const { return layout_; }

    bool acquiring() const { return acquiring_; }
    bool streamEnabled() const; // SIRM control bit 0
    uint32_t payloadSize() const;
    uint32_t siPayloadTransferSize() const; // what the host asked in SIRM, 0 if nothing

    std::vector<RegisterWrite> journal;

    // The lies it tells (u3vfaults.h); the stream's are read and cleared by the stream.
    Faults &faults() { return faults_; }
    // A feature register changed by the camera itself: no journal entry.
    void changeOnItsOwn(uint32_t address, uint32_t value) { features_[address] = value; }

    // Frame `index`'s payload as either transport sends it: the picture of the registers'
    // geometry (a lying camera's at most 64 MiB), lengthened or shortened by the faults'
    // payloadDelta; `sent` is how much of it goes out, less cutBytes.
    std::vector<uint8_t> framePayload(uint64_t index, size_t &sent) const;
    // After each complete frame: the pixel format that changes on its own, once.
    void frameDone(uint64_t framesSent);

private:
    bool read(uint64_t address, uint32_t size, uint8_t *out) const;
    bool write(uint64_t address, const uint8_t *data, uint32_t size);
    std::vector<uint8_t> answerCommand(uint16_t cmd, uint16_t id, const uint8_t *body,
                                       uint16_t length);
    void writeFeature(uint32_t address, uint32_t value);
    void fitRegion();

    Layout layout_;
    Identity identity_;
    uint32_t link_; // bytes a second
    uint32_t sensorWidth_, sensorHeight_;
    std::vector<uint8_t> abrm_, sbrm_, sirm_, manifest_;
    std::string xml_;
    std::map<uint32_t, uint32_t> features_;
    bool acquiring_ = false;
    Faults faults_;
    std::minstd_rand random_; // for the faults that fire one time in N
};

} // namespace u3v

#endif
