/*
 * Turns the current register values into a queue of USB transfers and hands them out one bulk read
 * at a time. take() drives it all: with the queue empty, the camera acquiring and the next frame
 * due, it has buildFrame() read the registers and queue a new frame, then serves that queue until
 * it runs dry. A register change thus shows from the next frame built, never in the middle of one.
 */
#include "u3vstream.h"

#include "u3vpattern.h"

#include <algorithm>
#include <cstring>

namespace u3v {

namespace {

const uint32_t leaderMagic = 0x4c563355; // "U3VL"
const uint32_t trailerMagic = 0x54563355; // "U3VT"

// The copy through memcpy allows fields at unaligned offsets, such as the 64-bit timestamp at 20.
// The caller must have sized the buffer for offset plus value.
template <typename T> void put(std::vector<uint8_t> &bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

} // namespace

U3vStream::U3vStream(U3vRegisters &registers, double framesPerSecond) : registers_(registers)
{
    setFrameRate(framesPerSecond);
}

void U3vStream::setFrameRate(double framesPerSecond)
{
    // The floor of 0.01 keeps a rate of zero or below from giving an endless or negative period:
    // such a rate yields one frame every 100 seconds.
    period_ = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(framesPerSecond, 0.01)));
}

void U3vStream::drop()
{
    // The dropped frame's id stays used and framesSent_ does not count it, so the host sees a gap
    // in the ids.
    units_.clear();
    unitOffset_ = 0;
}

void U3vStream::buildFrame(Clock::time_point now)
{
    const uint32_t format = registers_.value(RegPixelFormat);
    const uint32_t width = registers_.value(RegWidth), height = registers_.value(RegHeight);
    const uint32_t x = registers_.value(RegOffsetX), y = registers_.value(RegOffsetY);
    const uint64_t id = frameId_++;
    const Faults &faults = registers_.faults();
    const uint64_t timestamp
        = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count());

    std::vector<uint8_t> leader(U3vRegisters::leaderSize, 0);
    put<uint32_t>(leader, 0, leaderMagic);
    put<uint16_t>(leader, 6, uint16_t(leader.size()));
    put<uint64_t>(leader, 8, id);
    put<uint16_t>(leader, 18, 0x0001); // payload type: image
    put<uint64_t>(leader, 20, timestamp);
    put<uint32_t>(leader, 28, faults.leaderFormat ? faults.leaderFormat : format);
    put<uint32_t>(leader, 32, faults.leaderWidth ? faults.leaderWidth : width);
    put<uint32_t>(leader, 36, faults.leaderHeight ? faults.leaderHeight : height);
    put<uint32_t>(leader, 40, x);
    put<uint32_t>(leader, 44, y);
    units_.push_back(std::move(leader));

    size_t sent = 0;
    // sent may be smaller than the payload: only that many bytes are queued, while the trailer
    // still reports the full size. With 307200 bytes sent and blocks of 65536, four full blocks
    // and one of 45056 follow.
    const std::vector<uint8_t> payload = registers_.framePayload(id, sent);
    // Blocks of the size the host set in SIRM, the rest in a last one.
    const size_t block = registers_.siPayloadTransferSize() ? registers_.siPayloadTransferSize()
                                                            : payload.size();
    for (size_t at = 0; at < sent; at += block)
        units_.emplace_back(payload.begin() + at, payload.begin() + std::min(sent, at + block));
    if (faults.noTrailer)
        return;

    std::vector<uint8_t> trailer(U3vRegisters::trailerSize, 0);
    put<uint32_t>(trailer, 0, trailerMagic);
    put<uint16_t>(trailer, 6, uint16_t(trailer.size()));
    put<uint64_t>(trailer, 8, id);
    put<uint16_t>(trailer, 16, 0); // status: success
    put<uint64_t>(trailer, 20, uint64_t(payload.size()));
    put<uint32_t>(trailer, 28, height);
    units_.push_back(std::move(trailer));
    unitOffset_ = 0;
}

bool U3vStream::take(Clock::time_point now, uint8_t *out, size_t capacity, size_t &length)
{
    length = 0;
    if (units_.empty()) {
        if (!registers_.acquiring() || !registers_.streamEnabled() || now < nextDue_)
            return false;
        // Frames keep their rate; a host that fell behind misses frames, as from a camera.
        nextDue_ = std::max(nextDue_ + period_, now);
        // With its mode On, the throughput limit (bytes/s) spaces frames out further.
        const uint32_t limit = registers_.value(RegThroughputLimit);
        if (registers_.value(RegThroughputLimitMode) == 1 && limit > 0) {
            // A payload of 307200 bytes at a limit of 3072000 takes 0.1 s, so a camera set to 30
            // frames a second delivers 10.
            const double seconds = double(registers_.payloadSize()) / limit;
            nextDue_ = std::max(nextDue_, now + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(seconds)));
        }
        buildFrame(now);
    }
    std::vector<uint8_t> &unit = units_.front();
    // A unit larger than the transfer continues in the next one: 1000 bytes read with a capacity
    // of 600 go out as 600, then 400.
    length = std::min(capacity, unit.size() - unitOffset_);
    std::memcpy(out, unit.data() + unitOffset_, length);
    unitOffset_ += length;
    if (unitOffset_ == unit.size()) {
        units_.pop_front();
        unitOffset_ = 0;
        if (units_.empty()) {
            registers_.frameDone(++framesSent_);
        }
    }
    return true;
}

} // namespace u3v
