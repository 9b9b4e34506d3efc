/*
 * Emulates a GigE Vision camera over UDP on the loopback interface with two threads. The control
 * thread answers GVCP commands from the bootstrap registers and the XML description, and passes
 * feature registers on to the shared register file as GenCP commands. The stream thread watches
 * those registers, cuts each frame into GVSP packets and sends them through simulated loss,
 * duplication, reordering and pacing, with resends taken from a ring of recent frames. One mutex
 * guards what the threads share, and network sends of stream packets happen outside it. start()
 * opens the sockets, resets the registers and then launches the threads; the destructor joins them
 * before closing the sockets.
 */
#include "gigecamera.h"

#include "gigeloss.h"
#include "u3vpattern.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace gige {

namespace {

using Clock = std::chrono::steady_clock;
using Packet = std::vector<uint8_t>;

// The standard GVCP port, where controllers send discovery and commands.
const uint16_t gvcpPort = 3956;

// GVCP commands and acknowledges.
enum : uint16_t {
    // An acknowledge's code is its command's plus one; the error paths rely on this when they
    // answer with command + 1.
    DiscoveryCmd = 0x0002,
    DiscoveryAck = 0x0003,
    // Has no acknowledge: handle() queues the request and the resent packets themselves are the
    // reply.
    PacketResendCmd = 0x0040,
    ReadRegCmd = 0x0080,
    ReadRegAck = 0x0081,
    WriteRegCmd = 0x0082,
    WriteRegAck = 0x0083,
    ReadMemCmd = 0x0084,
    ReadMemAck = 0x0085,
    WriteMemCmd = 0x0086,
    WriteMemAck = 0x0087,
    PendingAck = 0x0089,
};

// Every failure has the top bit set. StatusGenericError is used for injected read faults alone.
enum : uint16_t {
    StatusSuccess = 0x0000,
    StatusNotImplemented = 0x8001,
    StatusInvalidParameter = 0x8002,
    StatusInvalidAddress = 0x8003,
    StatusWriteProtect = 0x8004,
    StatusAccessDenied = 0x8006,
    StatusGenericError = 0x8fff,
};

// Bootstrap registers, big endian as GigE Vision has them.
enum : uint32_t {
    // These values are also offsets into the bootstrap vector, so a register is read and written
    // in place.
    BsVersion = 0x0000,
    BsDeviceMode = 0x0004,
    BsMacHigh = 0x0008,
    BsMacLow = 0x000c,
    BsIpConfigOptions = 0x0010,
    BsIpConfigCurrent = 0x0014,
    BsCurrentIp = 0x0024,
    BsSubnetMask = 0x0034,
    BsGateway = 0x0044,
    BsManufacturer = 0x0048,
    BsModel = 0x0068,
    BsDeviceVersion = 0x0088,
    BsManufacturerInfo = 0x00a8,
    BsSerial = 0x00d8,
    BsUserName = 0x00e8,
    // Not a register but a length: the discovery acknowledge is a copy of the bytes below this
    // offset.
    BsDiscoverySize = 0x00f8,
    BsFirstUrl = 0x0200,
    BsNetworkInterfaces = 0x0600,
    BsMessageChannels = 0x0900,
    BsStreamChannels = 0x0904,
    BsCapability = 0x0934,
    BsHeartbeatTimeout = 0x0938,
    BsTickHigh = 0x093c,
    BsTickLow = 0x0940,
    BsGvcpConfig = 0x0954,
    BsCcp = 0x0a00,
    BsScp = 0x0d00, // host port
    BsScps = 0x0d04, // packet size
    BsScpd = 0x0d08, // inter-packet delay, ticks
    BsScda = 0x0d18, // destination address
    BsScsp = 0x0d1c, // source port
    // Addresses below this are bootstrap registers; readMemory() and writeMemory() look elsewhere
    // for the rest.
    BsSize = 0x1000,
};

const uint32_t capabilityConcatenation = 1u << 0, capabilityWriteMemory = 1u << 1,
               capabilityPacketResend = 1u << 2, capabilityPendingAck = 1u << 5;
// Either bit, written to the CCP register, makes the sender the controller.
const uint32_t ccpControl = 1u << 1, ccpExclusive = 1u << 0;
// At 10^9 ticks a second a tick is a nanosecond, so pace() can take the delay register as it
// stands.
const uint64_t tickFrequency = 1000000000; // timestamps and SCPD in ns
// Where readMemory() serves the description; the URL register names the same address.
const uint32_t xmlAddress = 0x200000;
// A packet size of 1500 therefore leaves 1500 - 36 = 1464 bytes of image data per packet.
const uint32_t gvspOverhead = 20 + 8 + 8; // IP, UDP, GVSP headers: SCPS counts them all

// Writes byte by byte, most significant first, so the result does not depend on the host's byte
// order.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}

uint16_t get16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t(get16(p)) << 16) | get16(p + 2);
}

// Lower case and without "0x": the URL register wants it bare, and gevFeatures() adds the prefix
// itself.
std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// The Gev features Aravis's GigE Vision device and stream use, over the bootstrap registers.
std::string gevFeatures()
{
    // Each feature becomes two nodes: the Integer a client asks for, and the IntReg it points to,
    // which holds the address. The limits in extra belong to the Integer. NoCache makes clients
    // read the register again each time, since the camera may change or clamp it.
    auto reg = [](const char *name, uint32_t address, const char *access, const char *extra = "") {
        return std::string("<Integer Name=\"") + name + "\" NameSpace=\"Standard\"><pValue>" + name
               + "Reg</pValue>" + extra + "</Integer>\n<IntReg Name=\"" + name + "Reg\"><Address>0x"
               + hex(address) + "</Address><Length>4</Length><AccessMode>" + access
               + "</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>"
                 "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
    };
    // The access modes and the packet size limits here must agree with what writeMemory() allows:
    // it refuses the "RO" registers and clamps the packet size to 576..9000.
    return reg("GevSCPHostPort", BsScp, "RW")
           + reg("GevSCPSPacketSize", BsScps, "RW", "<Min>576</Min><Max>9000</Max><Inc>4</Inc>")
           + reg("GevSCPD", BsScpd, "RW", "<Min>0</Min><Max>1000000</Max><Inc>1</Inc>")
           + reg("GevSCDA", BsScda, "RW") + reg("GevSCSP", BsScsp, "RO")
           + reg("GevHeartbeatTimeout", BsHeartbeatTimeout, "RW", "<Min>500</Min><Max>60000</Max>")
           + reg("GevTimestampTickFrequencyHigh", BsTickHigh, "RO")
           + reg("GevTimestampTickFrequencyLow", BsTickLow, "RO")
           + reg("GevCCP", BsCcp, "RW")
           + "<IntSwissKnife Name=\"GevTimestampTickFrequency\" NameSpace=\"Standard\">"
             "<pVariable Name=\"H\">GevTimestampTickFrequencyHigh</pVariable>"
             "<pVariable Name=\"L\">GevTimestampTickFrequencyLow</pVariable>"
             "<Formula>(H&lt;&lt;32)|L</Formula></IntSwissKnife>\n";
}

// One GenCP command to the shared register file (u3vregisters.h), which speaks no other.
std::vector<uint8_t> gencp(u3v::U3vRegisters &registers, uint16_t command, uint64_t address,
                           const uint8_t *data, uint16_t count)
{
    // A 12-byte header and an 8-byte address, then the data for a write (0x0802), or 2 reserved
    // bytes and a 2-byte count for a read (0x0800). Reading 4 bytes makes a 24-byte packet with 12
    // in its length field.
    std::vector<uint8_t> packet(12 + 8 + (command == 0x0800 ? 4 : count));
    // GenCP fields are little endian, unlike the GVCP ones put16() and put32() write.
    auto putLe = [&](size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            packet[at + i] = uint8_t(v >> (8 * i));
    };
    putLe(0, 0x43563355, 4); // "U3VC"
    putLe(4, 0x4000, 2); // ack requested
    putLe(6, command, 2);
    putLe(8, packet.size() - 12, 2);
    // The request id can stay the same, because registers.command() hands back the acknowledge
    // directly and nothing has to be matched.
    putLe(10, 1, 2);
    putLe(12, address, 8);
    if (command == 0x0800)
        putLe(22, count, 2);
    else
        std::memcpy(packet.data() + 20, data, count);
    return registers.command(packet.data(), packet.size());
}

// An acknowledge has at least its 12-byte header, with the status in bytes 4 and 5; zero is
// success.
bool gencpOk(const std::vector<uint8_t> &ack)
{
    return ack.size() >= 12 && ack[4] == 0 && ack[5] == 0;
}

// One frame as sent, kept in the ring so that its packets can be sent again. An empty packet marks
// one that was held back on purpose and keeps its place, so the index still equals the packet id.
struct Frame
{
    uint16_t blockId = 0;
    uint64_t index = 0; // frames sent since power-on
    std::vector<Packet> packets; // leader, payload packets, trailer: packet id = index
    // Packets requested again so far, set against the resendRatio budget.
    uint32_t resent = 0;
};

// A request for packets first to last, both included. The delay is the same for all requests, so
// the queue is in order of due time and serveResends() need look at the front alone.
struct Resend
{
    Clock::time_point due;
    uint16_t blockId;
    uint32_t first, last;
};

} // namespace

// The register file's faults: the control channel's lies are told in GVCP here, where a
// GigE Vision camera tells them, not inside the GenCP commands the register file answers.
u3v::Faults registerFaults(u3v::Faults faults)
{
    // Works on a copy: handle() still finds the real rates in options.faults.
    faults.failReadsOneIn = 0;
    faults.wrongAckOneIn = 0;
    return faults;
}

struct GigeCamera::Private
{
    // Sets up the state without opening anything. The description must exist before powerOn(),
    // which writes its length into the URL register. streamSocket is still -1 here, so the source
    // port register is filled in by the second powerOn(), in start().
    explicit Private(const GigeOptions &o)
        : options(o),
          registers(o.layout, o.colour, o.identity, o.sensorWidth, o.sensorHeight, 400000000,
                    registerFaults(o.faults)),
          loss(o.loss, o.burstRate, o.burstLength, o.seed)
    {
        // Tells the description where this transport keeps the identity strings: in the bootstrap
        // registers.
        u3v::XmlTransport transport;
        transport.vendor = BsManufacturer;
        transport.model = BsModel;
        transport.version = BsDeviceVersion;
        transport.serial = BsSerial;
        transport.features = gevFeatures();
        transport.throughputLimit = false; // paced by GevSCPD, as GigE Vision cameras are
        xml = u3v::withFaults(
            u3v::genicamXml(o.layout, o.colour, o.identity.vendor, o.identity.model, transport),
            o.faults);
        powerOn();
    }

    void powerOn();
    // Like the other helpers here that touch shared state without locking it, this expects the
    // caller to hold the lock once the threads run. The address must leave four bytes before
    // BsSize.
    uint32_t bootstrapValue(uint32_t address) const { return get32(bootstrap.data() + address); }
    void setBootstrap(uint32_t address, uint32_t v) { put32(bootstrap.data() + address, v); }
    bool readMemory(uint32_t address, uint32_t size, uint8_t *out);
    uint16_t writeMemory(uint32_t address, const uint8_t *data, uint32_t size, bool controller);
    bool streaming() const;
    void dropControl();

    void controlLoop();
    void handle(const sockaddr_in &from, const uint8_t *data, size_t size);
    Packet answer(const sockaddr_in &from, const uint8_t *data, size_t size);
    void queueResend(const uint8_t *data, size_t size);

    void streamLoop();
    Frame buildFrame(Clock::time_point now);
    void send(const Packet &packet, bool resent);
    void emit(const Packet &packet);
    void flushReorder();
    void serveResends();
    void pace();

    GigeOptions options;
    // -1 means not open, which the destructor and powerOn() check.
    int gvcpSocket = -1, broadcastSocket = -1, streamSocket = -1;
    std::thread control, stream;
    std::atomic<bool> quit {false};
    // Atomic, so that setSilent() and both loops can use it without the lock.
    std::atomic<bool> silent {false};

    mutable std::mutex lock; // guards everything below, up to the stream thread's own state
    u3v::U3vRegisters registers;
    std::string xml;
    std::vector<uint8_t> bootstrap;
    bool hasController = false;
    sockaddr_in controller {};
    // Time of the last command counted as a heartbeat; controlLoop() compares it with the timeout
    // register.
    Clock::time_point controllerSeen;
    // The default is the clock's epoch, so no stall is in force at the start.
    Clock::time_point stalledUntil;
    uint16_t nextBlockId = 1;
    uint64_t frameIndex = 0;
    // The newest frame is at the back. The stream thread alone adds and trims frames, though
    // powerOn() may empty the ring at any moment the lock is free.
    std::deque<Frame> ring;
    std::deque<Resend> resends;
    // Not reset by powerOn(), so the counts run on across restarts.
    GigeCounters counters;
    // The last command answered, for a controller's retry of it (same request id).
    sockaddr_in lastFrom {};
    uint16_t lastRequestId = 0;
    Packet lastAck;
    std::minstd_rand controlRandom; // for the control channel's faults that fire one in N

    // The stream thread's own.
    GigeLoss loss;
    // Packets held back until reorderWindow of them are there to be mixed.
    std::vector<Packet> reorder;
    // Delay not yet slept. Negative after a sleep that ran long, which counts as credit for later
    // packets.
    double owedNs = 0;
    Clock::time_point nextFrame;
};

// Brings registers, controller, ring and resend queue to their state after power-on. The sockets,
// the counters and a stall in force are left as they are. The caller holds the lock once the
// threads run.
void GigeCamera::Private::powerOn()
{
    registers.reset();
    bootstrap.assign(BsSize, 0);
    setBootstrap(BsVersion, 0x00010002); // GigE Vision 1.2
    setBootstrap(BsDeviceMode, 0x80000001); // big endian, UTF-8
    // Derived from the serial so that cameras with different serials get different MAC addresses
    // as a rule, and the same one on each run. "12" gives 49 * 31 + 50 = 1569; longer serials wrap
    // at 32 bits.
    uint32_t serialHash = 0;
    for (char c : options.identity.serial)
        serialHash = serialHash * 31 + uint8_t(c);
    // The upper two bytes of the address, 02:00, whose first byte marks it as locally
    // administered.
    setBootstrap(BsMacHigh, 0x00000200);
    setBootstrap(BsMacLow, serialHash);
    setBootstrap(BsIpConfigOptions, 0x80000007);
    setBootstrap(BsIpConfigCurrent, 0x00000006);
    setBootstrap(BsCurrentIp, 0x7f000001);
    setBootstrap(BsSubnetMask, 0xff000000);
    // Copies at most size - 1 bytes, so the zero left by assign() above still ends the string: of
    // a 40-character name in a 32-byte field, 31 characters remain.
    auto putString = [&](uint32_t address, const std::string &text, size_t size) {
        std::memcpy(bootstrap.data() + address, text.data(), std::min(text.size(), size - 1));
    };
    putString(BsManufacturer, options.identity.vendor, 32);
    putString(BsModel, options.identity.model, 32);
    putString(BsDeviceVersion, options.identity.version, 32);
    putString(BsManufacturerInfo, "Emulated GigE Vision camera", 48);
    putString(BsSerial, options.identity.serial, 16);
    // Name, address and length of the description, the last two in hex: a file of 0x1234 bytes
    // gives "Local:emulated.xml;200000;1234". A client reads just that many bytes, so the length
    // must be that of the xml actually served.
    putString(BsFirstUrl, "Local:emulated.xml;" + hex(xmlAddress) + ";" + hex(uint32_t(xml.size())),
              512);
    setBootstrap(BsNetworkInterfaces, 1);
    setBootstrap(BsMessageChannels, 0);
    setBootstrap(BsStreamChannels, 1);
    // Resend is announced just when it is enabled; queueResend() drops requests under the same
    // option.
    setBootstrap(BsCapability, capabilityConcatenation | capabilityWriteMemory | capabilityPendingAck
                                   | (options.resend ? capabilityPacketResend : 0));
    setBootstrap(BsHeartbeatTimeout, 3000);
    setBootstrap(BsTickHigh, uint32_t(tickFrequency >> 32));
    setBootstrap(BsTickLow, uint32_t(tickFrequency));
    setBootstrap(BsScps, 1500);
    // The socket was bound to port 0, so the kernel has chosen the port and getsockname() is the
    // way to learn it.
    if (streamSocket >= 0) {
        sockaddr_in local {};
        socklen_t length = sizeof local;
        getsockname(streamSocket, reinterpret_cast<sockaddr *>(&local), &length);
        setBootstrap(BsScsp, ntohs(local.sin_port));
    }
    // With no controller streaming() is false, so a frame in progress is broken off at its next
    // packet.
    hasController = false;
    nextBlockId = 1;
    frameIndex = 0;
    ring.clear();
    resends.clear();
    lastRequestId = 0;
    // Otherwise a command after the restart that happens to reuse the last id could get an
    // acknowledge from before it.
    lastAck.clear();
    // Seeded again, so the injected control faults follow the same sequence after every power-on.
    controlRandom.seed(options.faults.seed);
}

// Serves a read that lies wholly in one of three ranges: bootstrap registers, description, feature
// registers. One that straddles two of them or falls outside fails. The sums are 64 bits wide so
// that an address near the top of the range cannot wrap to a small one.
bool GigeCamera::Private::readMemory(uint32_t address, uint32_t size, uint8_t *out)
{
    if (uint64_t(address) + size <= BsSize) {
        std::memcpy(out, bootstrap.data() + address, size);
        return true;
    }
    // The description, and zeros after it: readers round the last read up to 4 bytes.
    if (address >= xmlAddress && uint64_t(address) + size <= xmlAddress + xml.size() + 0x1000) {
        // Zeroed first, because the copy may end early: with a 10-byte description, 4 bytes read
        // at offset 8 are its last 2 and 2 zeros.
        std::memset(out, 0, size);
        if (address < xmlAddress + xml.size())
            std::memcpy(out, xml.data() + (address - xmlAddress),
                        std::min<size_t>(size, xml.size() - (address - xmlAddress)));
        return true;
    }
    if (address >= u3v::RegFirst && uint64_t(address) + size <= u3v::RegEnd) {
        const std::vector<uint8_t> ack = gencp(registers, 0x0800, address, nullptr, uint16_t(size));
        // The acknowledge must hold the 12-byte header and exactly the bytes asked for, or the
        // copy below would run past it.
        if (!gencpOk(ack) || ack.size() != 12 + size)
            return false;
        std::memcpy(out, ack.data() + 12, size);
        return true;
    }
    return false;
}

// Returns a GVCP status. While someone holds control, others are refused. While nobody does, the
// writable bootstrap registers are open to all but the feature registers are not. Writes of the
// CCP register alone are handled by answer() before they get here.
uint16_t GigeCamera::Private::writeMemory(uint32_t address, const uint8_t *data, uint32_t size,
                                          bool fromController)
{
    if (address % 4 || size % 4)
        return StatusInvalidParameter;
    // Without the privilege a controller may still write the privilege itself.
    if (hasController && !fromController)
        return StatusAccessDenied;
    if (uint64_t(address) + size <= BsSize) {
        // Every word is checked before anything is copied, so a block that touches one read-only
        // register changes nothing at all.
        for (uint32_t at = address; at < address + size; at += 4) {
            const bool writable = at == BsIpConfigCurrent || (at >= BsUserName && at < BsUserName + 16)
                                  || at == BsHeartbeatTimeout || at == BsGvcpConfig || at == BsCcp
                                  || at == BsScp || at == BsScps || at == BsScpd || at == BsScda
                                  || at == 0x0944; // timestamp control
            if (!writable)
                return StatusWriteProtect;
        }
        std::memcpy(bootstrap.data() + address, data, size);
        // True when the block written covers the packet size register, also in the middle of a
        // longer write. It runs after the copy, so that it corrects the new value.
        if (address <= BsScps && address + size > BsScps) {
            // Packet size: a multiple of 4 within what the description says.
            uint32_t scps = bootstrapValue(BsScps) & 0xffff;
            // 1501 becomes 1500, 100 becomes 576 and 16000 becomes 9000. The client finds the
            // value in force by reading the register back.
            scps = std::clamp<uint32_t>(scps & ~3u, 576, 9000);
            setBootstrap(BsScps, scps);
        }
        return StatusSuccess;
    }
    if (address >= u3v::RegFirst && uint64_t(address) + size <= u3v::RegEnd) {
        if (!hasController)
            return StatusAccessDenied; // a camera takes settings from its controller only
        const std::vector<uint8_t> ack = gencp(registers, 0x0802, address, data, uint16_t(size));
        // Any refusal by the register file is reported as an invalid address, whatever its own
        // reason.
        return gencpOk(ack) ? StatusSuccess : StatusInvalidAddress;
    }
    return StatusInvalidAddress;
}

// Needs a controller, a started acquisition, and a host port and destination address that are not
// zero. Clearing any of them stops the stream, even in the middle of a frame. The caller holds the
// lock.
bool GigeCamera::Private::streaming() const
{
    return hasController && registers.acquiring() && (bootstrapValue(BsScp) & 0xffff) != 0
           && bootstrapValue(BsScda) != 0;
}

// The controller is gone (heartbeat lapse, released): the stream stops, as on cameras.
void GigeCamera::Private::dropControl()
{
    hasController = false;
    setBootstrap(BsCcp, 0);
    const uint32_t stop = 1;
    // Sent to the register file directly: hasController is already false, so writeMemory() would
    // refuse it.
    gencp(registers, 0x0802, u3v::RegAcquisitionStop, reinterpret_cast<const uint8_t *>(&stop), 4);
    const uint32_t unlock = 0;
    gencp(registers, 0x0802, u3v::RegTLParamsLocked, reinterpret_cast<const uint8_t *>(&unlock), 4);
    // Requests from the controller that left are not served to the next one. The ring itself
    // stays.
    resends.clear();
}

// Compares the port too, so two programs on one host count as different controllers.
static bool sameAddress(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Status, acknowledge code, payload length and request id, two bytes each, then the payload. The
// length leaves out the 8 header bytes: a write acknowledge says 4 and is 12 bytes long.
static Packet ackPacket(uint16_t status, uint16_t answer, uint16_t id, const Packet &payload)
{
    Packet packet(8 + payload.size());
    put16(packet.data(), status);
    put16(packet.data() + 2, answer);
    put16(packet.data() + 4, uint16_t(payload.size()));
    put16(packet.data() + 6, id);
    std::copy(payload.begin(), payload.end(), packet.begin() + 8);
    return packet;
}

// Takes the request without its GVCP header: a block id, then the first and last packet id, which
// are 24 bits wide. A short request, or any with resends off, is dropped without being counted.
void GigeCamera::Private::queueResend(const uint8_t *data, size_t size)
{
    if (size < 12 || !options.resend)
        return;
    Resend r;
    r.blockId = uint16_t(get32(data) & 0xffff);
    r.first = get32(data + 4) & 0xffffff;
    r.last = get32(data + 8) & 0xffffff;
    r.due = Clock::now() + std::chrono::milliseconds(options.resendDelayMs);
    ++counters.resendRequests;
    resends.push_back(r);
}

// The acknowledge of one command, already carried out; empty for none.
Packet GigeCamera::Private::answer(const sockaddr_in &from, const uint8_t *data, size_t size)
{
    // handle() has already made sure of the 8 header bytes, and calls this with the lock held; it
    // is held again on return, even if a slow write let go of it in between.
    const uint16_t command = get16(data + 2);
    const uint16_t length = get16(data + 4);
    const uint16_t id = get16(data + 6);
    const uint8_t *body = data + 8;
    // The header claims more than arrived. Surplus bytes after the stated length are ignored.
    if (size < 8u + length)
        return ackPacket(StatusInvalidParameter, uint16_t(command + 1), id, {});
    const bool fromController = hasController && sameAddress(from, controller);
    if (fromController)
        controllerSeen = Clock::now(); // any command from the controller is a heartbeat

    switch (command) {
    case DiscoveryCmd: {
        Packet payload(BsDiscoverySize);
        std::memcpy(payload.data(), bootstrap.data(), BsDiscoverySize);
        return ackPacket(StatusSuccess, DiscoveryAck, id, payload);
    }
    case ReadRegCmd: {
        Packet payload;
        // One command may ask for several registers, four address bytes each. The first bad one
        // ends it, and the acknowledge then carries the values read before it.
        for (uint16_t at = 0; at + 4 <= length; at += 4) {
            uint8_t value[4];
            if (!readMemory(get32(body + at), 4, value))
                return ackPacket(StatusInvalidAddress, ReadRegAck, id, payload);
            payload.insert(payload.end(), value, value + 4);
        }
        return ackPacket(StatusSuccess, ReadRegAck, id, payload);
    }
    case ReadMemCmd: {
        if (length < 8)
            return ackPacket(StatusInvalidParameter, ReadMemAck, id, {});
        const uint32_t address = get32(body);
        // The count is in the last two bytes of the body; the two between it and the address are
        // not looked at.
        const uint16_t count = get16(body + 6);
        Packet payload(4 + count);
        put32(payload.data(), address);
        // A failed read is answered with the address alone, the first 4 bytes of the payload.
        if (count > 540 || !readMemory(address, count, payload.data() + 4))
            return ackPacket(StatusInvalidAddress, ReadMemAck, id, Packet(payload.begin(), payload.begin() + 4));
        return ackPacket(StatusSuccess, ReadMemAck, id, payload);
    }
    case WriteRegCmd:
    case WriteMemCmd: {
        // A slow command (AcquisitionStart on some cameras): PENDING_ACK at once, the
        // acknowledge when done.
        const bool reg = command == WriteRegCmd;
        // Whether this command writes the given register: one of the address and value pairs of a
        // WRITEREG, or inside the block of a WRITEMEM.
        auto touches = [&](uint32_t address) {
            if (reg) {
                for (uint16_t at = 0; at + 8 <= length; at += 8)
                    if (get32(body + at) == address)
                        return true;
                return false;
            }
            const uint32_t start = get32(body);
            return length >= 4 && start <= address && address < start + (length - 4u);
        };
        if (options.startDelayMs > 0 && touches(u3v::RegAcquisitionStart)) {
            // The lower half of the payload tells the client how many milliseconds to go on
            // waiting.
            Packet pending(4, 0);
            put16(pending.data() + 2, uint16_t(options.startDelayMs));
            const Packet p = ackPacket(StatusSuccess, PendingAck, id, pending);
            ++counters.pendingAcks;
            sendto(gvcpSocket, p.data(), p.size(), 0, reinterpret_cast<const sockaddr *>(&from),
                   sizeof from);
            // Lets the stream thread and the public functions carry on during the wait. Further
            // commands wait in the socket, because this is the thread that reads them.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(options.startDelayMs));
            lock.lock();
            // Checked afresh, since restart() may have removed the controller meanwhile. The wait
            // must not count against the heartbeat, or a long one would cost the controller its
            // control as soon as the command was done.
            if (hasController && sameAddress(from, controller))
                controllerSeen = Clock::now();
        }
        // The privilege register decides who controls: taken when free, kept by its holder.
        auto write = [&](uint32_t address, const uint8_t *bytes, uint32_t count) {
            if (address == BsCcp && count == 4) {
                const uint32_t ccp = get32(bytes);
                if (hasController && !sameAddress(from, controller))
                    return uint16_t(StatusAccessDenied);
                setBootstrap(BsCcp, ccp);
                // Neither bit set is a release: if the sender held control, dropControl() also
                // stops its stream.
                if (ccp & (ccpControl | ccpExclusive)) {
                    hasController = true;
                    controller = from;
                    controllerSeen = Clock::now();
                } else if (hasController) {
                    dropControl();
                }
                // The casts give each return the type writeMemory() has, which a lambda without a
                // stated return type requires.
                return uint16_t(StatusSuccess);
            }
            // Control is looked up again for each write, because an earlier pair of the same
            // command may have just taken it: one WRITEREG can write CCP and then a feature
            // register.
            return writeMemory(address, bytes, count, hasController && sameAddress(from, controller));
        };
        if (reg) {
            uint16_t written = 0;
            for (uint16_t at = 0; at + 8 <= length; at += 8) {
                // Pairs take effect in order and the first refusal ends the command, with the
                // earlier ones left in place. If the second of three is refused, the acknowledge
                // carries its status and the number 1.
                const uint16_t status = write(get32(body + at), body + at + 4, 4);
                if (status != StatusSuccess) {
                    Packet payload(4, 0);
                    put16(payload.data() + 2, written);
                    return ackPacket(status, WriteRegAck, id, payload);
                }
                ++written;
            }
            Packet payload(4, 0);
            put16(payload.data() + 2, written);
            return ackPacket(StatusSuccess, WriteRegAck, id, payload);
        }
        if (length < 4)
            return ackPacket(StatusInvalidParameter, WriteMemAck, id, {});
        const uint16_t status = write(get32(body), body + 4, length - 4u);
        Packet payload(4, 0);
        // The number of bytes written, or 0 when the block was refused.
        put16(payload.data() + 2, status == StatusSuccess ? uint16_t(length - 4u) : 0);
        return ackPacket(status, WriteMemAck, id, payload);
    }
    default:
        return ackPacket(StatusNotImplemented, uint16_t(command + 1), id, {});
    }
}

// Answers go out from the unicast socket, whichever socket the command came in on.
void GigeCamera::Private::handle(const sockaddr_in &from, const uint8_t *data, size_t size)
{
    // The header is 8 bytes long and opens with the GVCP key 0x42; anything else gets no answer.
    if (size < 8 || data[0] != 0x42)
        return;
    std::unique_lock<std::mutex> guard(lock);
    // Commands during a stall are lost, not delayed. They do not count as heartbeats either, so a
    // stall of 5000 ms with the default timeout of 3000 ms costs the controller its control.
    if (Clock::now() < stalledUntil)
        return;
    const uint16_t command = get16(data + 2);
    // Handled before the retry check and answer(), so a resend request neither counts as a
    // heartbeat nor replaces the remembered acknowledge.
    if (command == PacketResendCmd) {
        queueResend(data + 8, size - 8);
        return;
    }
    const uint16_t id = get16(data + 6);
    // Bit 0 of the flags asks for an acknowledge. Without it the command is still carried out.
    const bool wantsAck = data[1] & 0x01;
    // A retry of the command last answered: the same acknowledge again, not done twice.
    if (command != DiscoveryCmd && id != 0 && id == lastRequestId && sameAddress(from, lastFrom)
        && !lastAck.empty()) {
        // Matters for writes: if just the acknowledge got lost, running the command again would
        // repeat its effects, such as a slow start.
        sendto(gvcpSocket, lastAck.data(), lastAck.size(), 0,
               reinterpret_cast<const sockaddr *>(&from), sizeof from);
        return;
    }
    // release() gives up the guard without unlocking, so answer() is entered with the mutex held
    // and can unlock it itself; adopt_lock below takes it back in that same state.
    guard.release(); // answer() may let go of the lock while a slow write runs
    Packet ack = answer(from, data, size);
    guard = std::unique_lock<std::mutex>(lock, std::adopt_lock);
    if (ack.empty() || (!wantsAck && command != DiscoveryCmd))
        return;
    if (command != DiscoveryCmd) {
        const u3v::Faults &faults = options.faults;
        // A rate of 0 means off, and testing it first also keeps the modulo from dividing by zero.
        // The error is what gets remembered below, so a retry with the same id receives it again.
        if ((command == ReadRegCmd || command == ReadMemCmd) && faults.failReadsOneIn
            && controlRandom() % faults.failReadsOneIn == 0)
            ack = ackPacket(StatusGenericError, uint16_t(command + 1), id, {});
        lastFrom = from;
        lastRequestId = id;
        lastAck = ack;
        // A well-formed acknowledge with another request's id; a retry gets the true one.
        if (faults.wrongAckOneIn && controlRandom() % faults.wrongAckOneIn == 0)
            put16(ack.data() + 6, uint16_t(id + 1));
    }
    sendto(gvcpSocket, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr *>(&from),
           sizeof from);
}

// Runs on the control thread: takes commands from both sockets and watches the heartbeat.
void GigeCamera::Private::controlLoop()
{
    uint8_t buffer[2048];
    while (!quit) {
        pollfd fds[2] = {{gvcpSocket, POLLIN, 0}, {broadcastSocket, POLLIN, 0}};
        // The 20 ms limit lets an idle loop still notice quit and a lapsed heartbeat.
        const int n = poll(fds, broadcastSocket >= 0 ? 2 : 1, 20);
        for (int i = 0; n > 0 && i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from {};
            socklen_t fromLength = sizeof from;
            const ssize_t got = recvfrom(fds[i].fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr *>(&from), &fromLength);
            // While silent, datagrams are still read and thrown away; left in the socket they
            // would be answered late, once the camera speaks again.
            if (got > 0 && !silent)
                handle(from, buffer, size_t(got));
        }
        std::lock_guard<std::mutex> guard(lock);
        // Read on every pass, because the controller may write a new timeout. Silence and stalls
        // let it run out too, as no command then refreshes controllerSeen.
        const auto timeout = std::chrono::milliseconds(bootstrapValue(BsHeartbeatTimeout));
        if (hasController && Clock::now() - controllerSeen > timeout) {
            ++counters.heartbeatLapses;
            dropControl();
        }
    }
}

// Cuts the next image into a leader, data packets and a trailer. The caller holds the lock, since
// this reads the registers and advances the block id and frame index.
Frame GigeCamera::Private::buildFrame(Clock::time_point now)
{
    using namespace u3v;
    Frame frame;
    frame.blockId = nextBlockId;
    // After 65535 comes 1.
    nextBlockId = nextBlockId == 0xffff ? 1 : uint16_t(nextBlockId + 1); // 0 is no block
    frame.index = frameIndex++;
    const uint32_t format = registers.value(RegPixelFormat);
    const uint32_t width = registers.value(RegWidth), height = registers.value(RegHeight);
    const uint32_t offsetX = registers.value(RegOffsetX), offsetY = registers.value(RegOffsetY);
    const Faults &faults = registers.faults();
    // Cut short: the last bytes' packets never sent (kept empty, so that packet ids and the
    // trailer's stay those of the whole frame).
    size_t sent = 0;
    // framePayload() returns the whole image and sets sent to how many of its bytes may go out.
    const std::vector<uint8_t> payload = registers.framePayload(frame.index, sent);
    // The lower limit of 576 keeps the subtraction from going below zero.
    const uint32_t dataSize = std::max<uint32_t>(bootstrapValue(BsScps) & 0xffff, 576) - gvspOverhead;
    // Status (0), block id, packet format and a 24-bit packet id. The format shares a 32-bit word
    // with the id, so it must be set after put32(), which clears its byte.
    auto header = [&](uint8_t format, uint32_t packetId, size_t bytes) {
        Packet p(8 + bytes, 0);
        put16(p.data() + 2, frame.blockId);
        put32(p.data() + 4, packetId & 0xffffff);
        p[4] = format;
        return p;
    };
    Packet leader = header(1, 0, 36);
    const uint64_t timestamp
        = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
    put16(leader.data() + 10, 0x0001); // image
    put32(leader.data() + 12, uint32_t(timestamp >> 32));
    put32(leader.data() + 16, uint32_t(timestamp));
    // A fault value other than 0 replaces what the leader says, while the image data and the
    // trailer stay true; so the client sees a frame that contradicts itself.
    put32(leader.data() + 20, faults.leaderFormat ? faults.leaderFormat : format);
    put32(leader.data() + 24, faults.leaderWidth ? faults.leaderWidth : width);
    put32(leader.data() + 28, faults.leaderHeight ? faults.leaderHeight : height);
    put32(leader.data() + 32, offsetX);
    put32(leader.data() + 36, offsetY);
    frame.packets.push_back(std::move(leader));
    uint32_t packetId = 1;
    // 3000 bytes at 1464 a packet give ids 1 to 3 with 1464, 1464 and 72 bytes, and the trailer
    // gets id 4.
    for (size_t at = 0; at < payload.size(); at += dataSize, ++packetId) {
        const size_t bytes = std::min<size_t>(dataSize, payload.size() - at);
        // If just 2000 of those 3000 bytes may go out, the packets keep 1464, 536 and 0 bytes; the
        // last becomes an empty packet that holds its id.
        const size_t kept = at < sent ? std::min(bytes, sent - at) : 0;
        Packet p = kept ? header(3, packetId, kept) : Packet();
        std::memcpy(p.data() + 8, payload.data() + at, kept);
        frame.packets.push_back(std::move(p));
    }
    // Without a trailer an empty packet takes its place, and streamLoop() skips it when sending.
    Packet trailer = faults.noTrailer ? Packet() : header(2, packetId, 8);
    if (!trailer.empty()) {
        put16(trailer.data() + 10, 0x0001);
        put32(trailer.data() + 12, height);
    }
    frame.packets.push_back(std::move(trailer));
    return frame;
}

// Sends one packet to wherever the registers point at this moment, then waits out its delay. The
// lock covers just the register reads, so that neither sendto() nor the sleep in pace() holds up
// the control thread.
void GigeCamera::Private::emit(const Packet &packet)
{
    sockaddr_in to {};
    {
        std::lock_guard<std::mutex> guard(lock);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(bootstrapValue(BsScda));
        to.sin_port = htons(uint16_t(bootstrapValue(BsScp)));
    }
    // No host port is set, so there is nowhere to send and no delay is owed.
    if (to.sin_port == 0)
        return;
    sendto(streamSocket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to),
           sizeof to);
    pace();
}

// Through the link: lost, duplicated or held back for reordering.
void GigeCamera::Private::send(const Packet &packet, bool resent)
{
    // Decided once for each packet, resends included, before any duplication. The loss generator
    // belongs to the stream thread and needs no lock.
    const bool lost = loss.drop();
    {
        std::lock_guard<std::mutex> guard(lock);
        // A lost packet counts as sent or resent as well, as it would on a camera that cannot see
        // the loss.
        if (resent)
            ++counters.packetsResent;
        else
            ++counters.packetsSent;
        if (lost)
            ++counters.packetsLost;
    }
    if (lost)
        return;
    // With duplication off no random number is drawn, so the option does not shift the loss
    // sequence of a given seed.
    const int copies = options.duplicate > 0 && loss.uniform() < options.duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        // A window of 0 or 1 leaves nothing to mix, so packets go straight out. Otherwise both
        // copies of a duplicate enter the window and may leave it apart.
        if (options.reorderWindow > 1) {
            reorder.push_back(packet);
            if (reorder.size() >= options.reorderWindow)
                flushReorder();
        } else {
            emit(packet);
        }
    }
}

// Empties the window in random order. Called when it is full, and also at the end of a frame and
// after resends, so that no packet waits for later ones to push it out.
void GigeCamera::Private::flushReorder()
{
    while (!reorder.empty()) {
        // With 4 packets held, a draw of 0.6 picks index 2. The minimum guards the end of the
        // vector if the product should round up to the size.
        const size_t pick = std::min(reorder.size() - 1, size_t(loss.uniform() * reorder.size()));
        emit(reorder[pick]);
        reorder.erase(reorder.begin() + long(pick));
    }
}

// The inter-packet delay (GevSCPD, ns): owed time slept off in slices the scheduler keeps.
void GigeCamera::Private::pace()
{
    uint32_t delay;
    {
        std::lock_guard<std::mutex> guard(lock);
        delay = bootstrapValue(BsScpd);
    }
    owedNs += delay;
    // Short sleeps are inexact, so the debt is gathered to 200 µs first: a delay of 10000 ns
    // sleeps after every 20th packet.
    if (owedNs >= 200000) {
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::nanoseconds(int64_t(owedNs)));
        // Subtracts the time that really passed, so a sleep that ran over is made up by the
        // packets after it.
        owedNs -= double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        // Limits that credit to 1 ms, or one long interruption would be followed by a long unpaced
        // burst.
        owedNs = std::max(owedNs, -1e6);
    }
}

// Resend requests whose time has come, from the ring of recent frames.
void GigeCamera::Private::serveResends()
{
    // Each pass picks the packets under the lock but sends them after letting go of it: send() and
    // emit() take the same mutex, which is not recursive.
    for (;;) {
        std::vector<Packet> packets;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (resends.empty() || resends.front().due > Clock::now())
                return;
            const Resend r = resends.front();
            resends.pop_front();
            auto frame = std::find_if(ring.begin(), ring.end(),
                                      [&](const Frame &f) { return f.blockId == r.blockId; });
            // Packets 5 to 7 make 3. A range that runs backwards counts 0 and is refused.
            const uint32_t count = r.last >= r.first ? r.last - r.first + 1 : 0;
            bool refused = frame == ring.end() || count == 0;
            // frameIndex already belongs to the next frame, so the newest one has age 1, and a
            // limit of 1 serves that frame alone. 0 means no limit.
            if (!refused && options.resendMaxAge > 0
                && frameIndex - frame->index > options.resendMaxAge)
                refused = true;
            // With a ratio of 0.1 a frame of 200 packets has a budget of 20: a request for 15
            // passes, and one for 10 more is refused because 25 exceeds it. A negative ratio
            // switches the check off, and 0 refuses every request.
            if (!refused && options.resendRatio >= 0
                && frame->resent + count > options.resendRatio * double(frame->packets.size()))
                refused = true;
            if (refused) {
                ++counters.resendsRefused;
                continue;
            }
            // Charges the whole range asked for, including ids past the end of the frame, which
            // the loop below leaves out.
            frame->resent += count;
            for (uint32_t id = r.first; id <= r.last && id < frame->packets.size(); ++id)
                if (!frame->packets[id].empty()) // never sent, so never resent
                    packets.push_back(frame->packets[id]);
        }
        for (const Packet &p : packets)
            send(p, true);
        if (options.reorderWindow > 1)
            flushReorder();
    }
}

// Runs on the stream thread: waits for streaming() and the frame time, builds a frame, then sends
// it packet by packet.
void GigeCamera::Private::streamLoop()
{
    while (!quit) {
        // Also done between frames and while nothing streams, so requests for the end of the last
        // frame are still met.
        serveResends();
        bool go;
        {
            std::lock_guard<std::mutex> guard(lock);
            go = streaming() && !silent;
        }
        const auto now = Clock::now();
        if (!go || now < nextFrame) {
            // Short naps while a frame is due soon, longer ones while there is nothing to stream.
            std::this_thread::sleep_for(std::chrono::microseconds(go ? 200 : 2000));
            if (!go)
                nextFrame = Clock::now(); // the first frame at once when streaming starts
            continue;
        }
        const auto period = options.framesPerSecond > 0
                                ? std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(1.0 / options.framesPerSecond))
                                : Clock::duration::zero();
        // Adding the period to the planned time, not to now, keeps the average rate exact. The
        // second term limits the backlog: at 100 frames a second and 50 ms late, the next time is
        // 10 ms ago and not 40, so missed frames are not all sent in a burst.
        nextFrame = std::max(nextFrame + period, now - period);
        size_t count;
        {
            std::lock_guard<std::mutex> guard(lock);
            ring.push_back(buildFrame(now));
            const size_t frameBytes = registers.payloadSize() + 1;
            // Drops the oldest frames beyond the memory limit but keeps two in any case. With 1
            // MiB and frames of 300000 bytes, a fourth would exceed it, so three stay. Every frame
            // is reckoned at the current payload size.
            while (ring.size() > 2 && ring.size() * frameBytes > (size_t(options.ringMiB) << 20))
                ring.pop_front();
            count = ring.back().packets.size();
        }
        // The lock is taken anew for each packet, so a stop command gets in between two of them.
        for (size_t i = 0; i < count && !quit; ++i) {
            Packet p;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!streaming() || ring.empty())
                    break; // stopped, power cycled: the rest of the frame is never sent
                // Copied, because restart() may empty the ring as soon as the lock is free. Until
                // then the back is still this frame, as no other thread adds any.
                p = ring.back().packets[i];
            }
            if (!p.empty())
                send(p, false);
            if (i % 64 == 63)
                serveResends(); // resends go out between a frame's packets too
        }
        flushReorder();
        std::lock_guard<std::mutex> guard(lock);
        // Counts each frame begun, including one that was broken off.
        registers.frameDone(++counters.framesSent);
    }
}

// Opens no socket and starts no thread; that is left to start(), which can report a failure.
GigeCamera::GigeCamera(const GigeOptions &options) : d(new Private(options)) {}

// The threads must have ended before the sockets are closed, since they use them without a lock.
// joinable() is false for threads that start() did not get to.
GigeCamera::~GigeCamera()
{
    d->quit = true;
    if (d->control.joinable())
        d->control.join();
    if (d->stream.joinable())
        d->stream.join();
    for (int fd : {d->gvcpSocket, d->broadcastSocket, d->streamSocket})
        if (fd >= 0)
            close(fd);
}

// Opens a UDP socket on the given address and port (0 lets the kernel choose), or returns -1. A
// failed bind is described in error, if the caller passed one.
static int boundSocket(uint32_t address, uint16_t port, bool reuse, std::string *error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    // Not asked for on the unicast control socket, so a second camera in the same network
    // namespace fails to bind instead of sharing the port.
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Asks for 8 MiB, to take bursts of stream packets; the system's own limit may give less.
    const int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        if (error)
            *error = std::string("cannot bind UDP port ") + std::to_string(port) + ": "
                     + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// On failure the sockets opened so far stay in d, and the destructor closes them.
bool GigeCamera::start(std::string *error)
{
    d->gvcpSocket = boundSocket(INADDR_LOOPBACK, gvcpPort, false, error);
    if (d->gvcpSocket < 0)
        return false;
    // Aravis discovers with a broadcast to 255.255.255.255.
    d->broadcastSocket = boundSocket(INADDR_BROADCAST, gvcpPort, true, error);
    // Any free port will do, since powerOn() publishes the one chosen in the source port register.
    d->streamSocket = boundSocket(INADDR_LOOPBACK, 0, false, error);
    if (d->broadcastSocket < 0 || d->streamSocket < 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        // Repeated after the constructor's, now that the stream socket exists and its port can be
        // registered.
        d->powerOn();
    }
    // The threads come last, because they use the sockets and registers from their first pass.
    d->control = std::thread([this] { d->controlLoop(); });
    d->stream = std::thread([this] { d->streamLoop(); });
    return true;
}

// A power cycle as clients see it: control and settings are gone without notice, while sockets and
// threads carry on.
void GigeCamera::restart()
{
    std::lock_guard<std::mutex> guard(d->lock);
    d->powerOn();
}

// Stops answers and stream alike until it is switched back; the registers stay as they are, apart
// from what a heartbeat lapse changes.
void GigeCamera::setSilent(bool silent)
{
    d->silent = silent;
}

// Ignores commands for ms milliseconds from now, replacing any stall in force. The stream itself
// goes on unless the heartbeat lapses.
void GigeCamera::stall(int ms)
{
    std::lock_guard<std::mutex> guard(d->lock);
    d->stalledUntil = Clock::now() + std::chrono::milliseconds(ms);
}

GigeCounters GigeCamera::counters() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->counters;
}

bool GigeCamera::controlled() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->hasController;
}

// Tells just whether acquisition is started; packets also need a controller and a destination, as
// streaming() checks.
bool GigeCamera::acquiring() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->registers.acquiring();
}

// Looks in the feature register file, not in the bootstrap registers.
uint32_t GigeCamera::registerValue(uint32_t address) const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->registers.value(address);
}

// Needs no lock, as the text is set in the constructor and not changed afterwards.
std::string GigeCamera::xml() const
{
    return d->xml;
}

} // namespace gige
