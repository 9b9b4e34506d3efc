/*
 * Answers GenCP read and write commands from a set of byte blocks and a map of feature registers.
 * `command` checks the header and passes the body to `answerCommand`, which calls `read` or
 * `write`; the result is packed by `ack`, and the channel faults are applied last. Feature reads
 * go through `value`, which puts forced values first and derives limits and payload size on the
 * spot, while feature writes go through `writeFeature`, which journals them. The frame methods
 * read the same registers, so a picture follows whatever the host last set. `reset` has to run
 * after the description is built, because the manifest records its length.
 */
#include "u3vregisters.h"

#include "u3vpattern.h"

#include <algorithm>
#include <cstring>

namespace u3v {

namespace {

const uint32_t gencpMagic = 0x43563355; // "U3VC"
// Each acknowledge code is its command code plus one; `command` and `answerCommand` count on this
// when they answer with `cmd + 1`.
const uint16_t readCommand = 0x0800, readAck = 0x0801;
const uint16_t writeCommand = 0x0802, writeAck = 0x0803;
const uint16_t statusSuccess = 0x0000, statusInvalidAddress = 0x8003,
               statusInvalidParameter = 0x8002, statusNotImplemented = 0x8001,
               statusGenericError = 0x8fff;

// Callers name T explicitly, since it sets how many bytes are written. A write past the end grows
// the block with zeros.
template <typename T> void put(std::vector<uint8_t> &bytes, size_t offset, T value)
{
    if (bytes.size() < offset + sizeof value)
        bytes.resize(offset + sizeof value);
    std::memcpy(bytes.data() + offset, &value, sizeof value); // little endian, as U3V
}

// Fills a 64-byte field and, unlike `put`, does not grow the block, so it must already be large
// enough. At most 63 characters are copied, which leaves a terminating zero.
void putString(std::vector<uint8_t> &bytes, size_t offset, const std::string &text)
{
    std::memset(bytes.data() + offset, 0, 64);
    std::memcpy(bytes.data() + offset, text.data(), std::min<size_t>(text.size(), 63));
}

// Copied rather than cast, because fields inside a packet need not be aligned for T.
template <typename T> T get(const uint8_t *data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

std::vector<uint8_t> ack(uint16_t status, uint16_t command, uint16_t id,
                         const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> packet(12 + payload.size());
    put<uint32_t>(packet, 0, gencpMagic);
    put<uint16_t>(packet, 4, status);
    put<uint16_t>(packet, 6, command);
    put<uint16_t>(packet, 8, uint16_t(payload.size()));
    put<uint16_t>(packet, 10, id);
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

} // namespace

U3vRegisters::U3vRegisters(Layout layout, bool colour, const Identity &identity,
                           uint32_t sensorWidth, uint32_t sensorHeight,
                           uint32_t linkBytesPerSecond, const Faults &faults)
    : layout_(layout), identity_(identity), link_(linkBytesPerSecond), sensorWidth_(sensorWidth),
      sensorHeight_(sensorHeight), faults_(faults)
{
    XmlTransport usb;
    usb.linkBytesPerSecond = link_;
    // Built once, with the faults as they are now: description faults changed later through
    // `faults()` have no effect, not even after `reset`.
    xml_ = withFaults(genicamXml(layout, colour, identity.vendor, identity.model, usb), faults);
    reset();
}

// Rebuilds every block from the identity, the sensor size and `xml_`. The faults stay as they are,
// so a one-shot fault that has fired does not come back.
void U3vRegisters::reset()
{
    abrm_.assign(0x300, 0);
    put<uint32_t>(abrm_, 0x0000, 0x00010000); // GenCP 1.0
    putString(abrm_, 0x0004, identity_.vendor);
    putString(abrm_, 0x0044, identity_.model);
    putString(abrm_, 0x0084, identity_.model);
    putString(abrm_, 0x00c4, identity_.version);
    putString(abrm_, 0x0104, "");
    putString(abrm_, 0x0144, identity_.serial);
    putString(abrm_, 0x0184, "");
    put<uint64_t>(abrm_, 0x01c4, 0x0000000000000003); // user name, EIRM/SBRM present
    put<uint32_t>(abrm_, 0x01cc, 500); // longest response, ms: Aravis's timeout per try
    put<uint64_t>(abrm_, 0x01d0, manifestAddress);
    put<uint64_t>(abrm_, 0x01d8, sbrmAddress);
    put<uint32_t>(abrm_, 0x0208, 0xffffffff); // protocol endianness: little
    put<uint32_t>(abrm_, 0x020c, 0xffffffff);

    sbrm_.assign(0x48, 0);
    put<uint32_t>(sbrm_, 0x0000, 0x00010000); // U3V 1.0
    // The same limit that `answerCommand` holds read acknowledges to.
    put<uint32_t>(sbrm_, 0x0014, maxTransfer);
    put<uint32_t>(sbrm_, 0x0018, maxTransfer);
    put<uint32_t>(sbrm_, 0x001c, 1); // one stream channel
    put<uint64_t>(sbrm_, 0x0020, sirmAddress);
    put<uint32_t>(sbrm_, 0x0028, 0x30);
    put<uint32_t>(sbrm_, 0x0040, 0x08); // SuperSpeed

    // The required payload size at 0x08 stays zero here; `read` fills it in for each request.
    sirm_.assign(0x30, 0);
    put<uint32_t>(sirm_, 0x0000, 0); // alignment 1 byte
    put<uint32_t>(sirm_, 0x0010, leaderSize);
    put<uint32_t>(sirm_, 0x0014, trailerSize);

    manifest_.assign(8 + 64, 0);
    put<uint64_t>(manifest_, 0, 1); // one entry
    put<uint16_t>(manifest_, 8, 0); // file version 1.0.0
    put<uint8_t>(manifest_, 10, 0);
    put<uint8_t>(manifest_, 11, 1);
    put<uint32_t>(manifest_, 12, 0); // schema: plain XML
    put<uint64_t>(manifest_, 16, xmlAddress);
    // The length after the description faults, so a cut description still matches its manifest
    // entry.
    put<uint64_t>(manifest_, 24, xml_.size());

    features_.clear();
    features_[RegSensorWidth] = sensorWidth_;
    features_[RegSensorHeight] = sensorHeight_;
    features_[RegWidth] = sensorWidth_;
    features_[RegHeight] = sensorHeight_;
    features_[RegOffsetX] = 0;
    features_[RegOffsetY] = 0;
    features_[RegPixelFormat] = Mono8;
    features_[RegBinningHorizontal] = 1;
    features_[RegBinningVertical] = 1;
    features_[RegAcquisitionMode] = 0;
    features_[RegTLParamsLocked] = 0;
    // The default is in feature units and the register holds the layout's own form: 10000 is
    // stored as 1000 in the converter layout, and as the bits of a float in the float layouts.
    features_[RegExposure] = rawValue(layout_, RegExposure, 10000);
    features_[RegGain] = rawValue(layout_, RegGain, 0);
    features_[RegBlackLevel] = rawValue(layout_, RegBlackLevel, 0);
    features_[RegThroughputLimit] = link_;
    features_[RegThroughputLimitMode] = 0;
    features_[RegTriggerMode] = 0;
    acquiring_ = false;
    // Reseeding makes the one-in-N faults repeat in the same order for the same commands after
    // each reset.
    random_.seed(faults_.seed);
}

// Uses `value`, so a forced width, height or format counts. A forced PayloadSize does not: that is
// applied only when the register itself is read.
uint32_t U3vRegisters::payloadSize() const
{
    return value(RegWidth) * value(RegHeight) * pixelBytes(value(RegPixelFormat));
}

std::vector<uint8_t> U3vRegisters::framePayload(uint64_t index, size_t &sent) const
{
    const uint32_t format = value(RegPixelFormat);
    const uint32_t width = value(RegWidth), height = value(RegHeight);
    // Widened before multiplying, so that forced dimensions such as 65536 x 65536 do not wrap at
    // 32 bits.
    const size_t whole = size_t(width) * height * pixelBytes(format);
    const size_t image = std::min<size_t>(whole, 64 << 20);
    std::vector<uint8_t> payload(image);
    // An image over the cap stays all zeros, since `fillFrame` would write width x height pixels
    // past the shortened buffer.
    if (image == whole)
        fillFrame(format, index, width, height, value(RegOffsetX), value(RegOffsetY),
                  value(RegBinningHorizontal), value(RegBinningVertical), payload.data());
    // Extra bytes are 0x5a. With 307200 image bytes, a payloadDelta of -200 leaves 307000, and
    // cutBytes of 1000 then makes `sent` 306000 while the returned payload keeps its 307000.
    payload.resize(size_t(std::max<int64_t>(0, int64_t(image) + faults_.payloadDelta)), 0x5a);
    sent = payload.size() - std::min<size_t>(payload.size(), faults_.cutBytes);
    return payload;
}

void U3vRegisters::frameDone(uint64_t framesSent)
{
    if (faults_.formatChangeAfter && framesSent >= faults_.formatChangeAfter) {
        changeOnItsOwn(RegPixelFormat, faults_.formatLater);
        faults_.formatChangeAfter = 0; // once
    }
}

bool U3vRegisters::streamEnabled() const
{
    return get<uint32_t>(sirm_.data() + 0x04) & 1;
}

uint32_t U3vRegisters::siPayloadTransferSize() const
{
    return get<uint32_t>(sirm_.data() + 0x1c);
}

// Forced values win over everything, derived registers included. Addresses without an entry read
// as 0.
uint32_t U3vRegisters::value(uint32_t address) const
{
    const auto forced = faults_.forced.find(address);
    if (forced != faults_.forced.end())
        return forced->second;
    switch (address) {
    case RegWidthMax:
        // The divisor is kept at 1 or more because a forced binning may be 0. The division rounds
        // down: 640 pixels at binning 3 give 213.
        return sensorWidth_ / std::max<uint32_t>(1, value(RegBinningHorizontal));
    case RegHeightMax:
        return sensorHeight_ / std::max<uint32_t>(1, value(RegBinningVertical));
    case RegPayloadSize:
        return payloadSize();
    case RegAcquisitionStart:
    case RegAcquisitionStop:
        return 0;
    default:
        break;
    }
    const auto found = features_.find(address);
    return found == features_.end() ? 0 : found->second;
}

double U3vRegisters::featureValue(const std::string &feature) const
{
    const uint32_t address = featureRegister(layout_, feature);
    // Address 0 means the layout has no feature of that name, and the answer is then 0.
    return address ? u3v::featureValue(layout_, address, value(address)) : 0;
}

// Binning shrinks the largest region: what no longer fits is cut, as cameras do.
void U3vRegisters::fitRegion()
{
    const uint32_t maxW = value(RegWidthMax), maxH = value(RegHeightMax);
    uint32_t &w = features_[RegWidth], &h = features_[RegHeight];
    uint32_t &x = features_[RegOffsetX], &y = features_[RegOffsetY];
    // Sizes are cut before offsets, so that `maxW - w` cannot go below zero. With a sensor width
    // of 640 and binning 2 the limit is 320: width 200 at offset 150 keeps its width and moves to
    // offset 120.
    w = std::min(w, maxW);
    h = std::min(h, maxH);
    x = std::min(x, maxW - w);
    y = std::min(y, maxH - h);
}

void U3vRegisters::writeFeature(uint32_t address, uint32_t v)
{
    // Journalled before the fault check, so tests see what the host wrote even when it is not
    // applied.
    journal.push_back(RegisterWrite {address, v, registerFeature(layout_, address)});
    if (faults_.writesIgnored)
        return;
    switch (address) {
    case RegAcquisitionStart:
        if (v & 1)
            acquiring_ = true;
        return;
    case RegAcquisitionStop:
        if (v & 1)
            acquiring_ = false;
        return;
    case RegWidthMax:
    case RegHeightMax:
    case RegSensorWidth:
    case RegSensorHeight:
    case RegPayloadSize:
        return; // read-only: ignored
    default:
        break;
    }
    features_[address] = v;
    if (address == RegBinningHorizontal || address == RegBinningVertical) {
        // Binning must be stored before `fitRegion` runs, as the new limits are computed from it.
        // A written 0 becomes 1 and a written 9 becomes 4.
        features_[address] = std::clamp<uint32_t>(v, 1, 4);
        fitRegion();
    }
}

bool U3vRegisters::read(uint64_t address, uint32_t size, uint8_t *out) const
{
    auto from = [&](const std::vector<uint8_t> &bytes, uint64_t base) {
        // The whole range must lie inside one block; a read that runs over its end fails and
        // leaves `out` untouched.
        if (address < base || address + size > base + bytes.size())
            return false;
        std::memcpy(out, bytes.data() + (address - base), size);
        return true;
    };
    // The payload the stream asks for follows the current region and format.
    std::vector<uint8_t> sirm = sirm_;
    const uint64_t streamPayload = faults_.streamPayload >= 0 ? uint64_t(faults_.streamPayload)
                                                              : value(RegPayloadSize);
    put<uint64_t>(sirm, 0x08, streamPayload);
    if (from(abrm_, 0) || from(sbrm_, sbrmAddress) || from(sirm, sirmAddress)
        || from(manifest_, manifestAddress))
        return true;
    if (address >= xmlAddress && address + size <= xmlAddress + xml_.size()) {
        std::memcpy(out, xml_.data() + (address - xmlAddress), size);
        return true;
    }
    // Feature registers are read as whole aligned words, each through `value`, so one read may
    // span several of them.
    if (address >= RegFirst && address + size <= RegEnd && address % 4 == 0 && size % 4 == 0) {
        for (uint32_t i = 0; i < size; i += 4) {
            const uint32_t v = value(uint32_t(address + i));
            std::memcpy(out + i, &v, 4);
        }
        return true;
    }
    return false;
}

bool U3vRegisters::write(uint64_t address, const uint8_t *data, uint32_t size)
{
    if (address >= sirmAddress && address + size <= sirmAddress + sirm_.size()) {
        std::memcpy(sirm_.data() + (address - sirmAddress), data, size);
        // Only single-register writes are journalled here; longer ones are stored without an
        // entry.
        if (size == 4)
            journal.push_back(RegisterWrite {address, get<uint32_t>(data), ""});
        return true;
    }
    if (address >= RegFirst && address + size <= RegEnd && address % 4 == 0 && size % 4 == 0) {
        for (uint32_t i = 0; i < size; i += 4)
            writeFeature(uint32_t(address + i), get<uint32_t>(data + i));
        return true;
    }
    // The writable bootstrap registers (heartbeat, timestamp latch, ...): kept, no effect.
    if (address >= 0x01e0 && address + size <= abrm_.size()) {
        std::memcpy(abrm_.data() + address, data, size);
        return true;
    }
    return false;
}

std::vector<uint8_t> U3vRegisters::command(const uint8_t *data, size_t size)
{
    // An empty answer means nothing is sent back, unlike the error acknowledges below.
    if (size < 12 || get<uint32_t>(data) != gencpMagic)
        return {};
    const uint16_t cmd = get<uint16_t>(data + 6);
    const uint16_t length = get<uint16_t>(data + 8);
    const uint16_t id = get<uint16_t>(data + 10);
    // A header that promises more body than arrived is refused before the body is touched.
    if (size < 12u + length)
        return ack(statusInvalidParameter, uint16_t(cmd + 1), id, {});
    const uint8_t *body = data + 12;
    // The command has taken effect by the time the faults below alter its answer. A fault that is
    // off draws no random number, so switching one on changes the sequence the other sees.
    std::vector<uint8_t> answer = answerCommand(cmd, id, body, length);
    // Either fault changes a complete acknowledge: the host sees a well-formed lie.
    if (cmd == readCommand && faults_.failReadsOneIn && random_() % faults_.failReadsOneIn == 0)
        answer = ack(statusGenericError, readAck, id, {});
    if (faults_.wrongAckOneIn && random_() % faults_.wrongAckOneIn == 0)
        put<uint16_t>(answer, 10, uint16_t(id + 1));
    return answer;
}

std::vector<uint8_t> U3vRegisters::answerCommand(uint16_t cmd, uint16_t id, const uint8_t *body,
                                                 uint16_t length)
{
    if (cmd == readCommand && length >= 12) {
        const uint64_t address = get<uint64_t>(body);
        const uint16_t count = get<uint16_t>(body + 10);
        // Header and data must fit one transfer, so the longest read is 4096 - 12 = 4084 bytes.
        if (12u + count > maxTransfer)
            return ack(statusInvalidParameter, readAck, id, {});
        std::vector<uint8_t> bytes(count);
        if (!read(address, count, bytes.data()))
            return ack(statusInvalidAddress, readAck, id, {});
        return ack(statusSuccess, readAck, id, bytes);
    }
    if (cmd == writeCommand && length >= 8) {
        const uint64_t address = get<uint64_t>(body);
        const uint32_t count = length - 8u;
        std::vector<uint8_t> answer(4, 0);
        if (!write(address, body + 8, count))
            return ack(statusInvalidAddress, writeAck, id, answer);
        // The answer's second half-word gives the bytes written; it stays 0 when the write is
        // refused.
        put<uint16_t>(answer, 2, uint16_t(count));
        return ack(statusSuccess, writeAck, id, answer);
    }
    // Also reached by read and write commands whose body is too short to hold their fixed fields.
    return ack(statusNotImplemented, uint16_t(cmd + 1), id, {});
}

} // namespace u3v
