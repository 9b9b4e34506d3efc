// Streaming: a stream with buffers of the current payload per live run, and its complete
// frames, in order, out of it.
#include "device.h"

#include "mapping.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace tarnixgenicam {

namespace {

// Stream buffers: as many frames as fit in this much memory, within the bounds below. At
// 512 x 512 Mono8 and the GigE fake's top rate of 1000 frames a second, 6 buffers underran
// whenever the caller was late by 6 ms; 64 cover 64 ms. A 2048 x 2048 Mono8 stream gets
// 16 (4 MiB each); the largest frames get the minimum, whatever the budget.
const size_t streamBudget = size_t(64) << 20;
const size_t minStreamBuffers = 4, maxStreamBuffers = 64;
// The SDK's frame call waits this long for a frame, as the simulated camera does.
const auto frameWait = std::chrono::milliseconds(10);
// Frames are handed out in order, so that a caller that keeps up gets every one; a frame
// older than this is skipped when a newer one waits, so that a caller that falls behind
// gets the newest (as the simulated camera hands it out) rather than an ever older one.
// A GigE Vision frame is as old as its first packet, and one that needed resends completes
// up to the frame retention later: its age counts from the end of the retention, or every
// frame that lost a packet would be skipped while the caller keeps up.
const gint64 staleFrameUs = 20000;
// GigE Vision resend settings (docs/genicam.md has the measurements behind them): a missing
// packet is asked for again after the packet timeout, an incomplete frame waits for its
// packets for the frame retention, and resend requests stop at this share of a frame's
// packets.
const guint gvPacketTimeoutUs = 20000, gvFrameRetentionUs = 100000;
const double gvPacketRequestRatio = 1.0;

std::atomic<int> buffersAlive {0}; // streamBuffersAlive()

// The buffers one stream was given, while they live.
struct StreamBuffers
{
    std::mutex lock; // guards alive
    std::set<GObject *> alive;
};

void bufferGone(gpointer data, GObject *buffer)
{
    auto *buffers = static_cast<StreamBuffers *>(data);
    std::lock_guard<std::mutex> lock(buffers->lock);
    buffers->alive.erase(buffer);
    --buffersAlive;
}

// Called as the stream is finalised, its thread ended and its queues emptied. In its
// asynchronous USB mode Aravis 0.8 (0.8.26 measured) loses the buffers whose transfers were
// under way at the end: still filling, held by nothing. On two cores the window's format
// and binning changes lost one to six buffers every few stops, about 2 MiB a minute of the
// soak's rounds. Those are let go here; any other that outlived its stream is left alone.
void streamGone(gpointer data)
{
    auto *buffers = static_cast<StreamBuffers *>(data);
    std::set<GObject *> left;
    {
        std::lock_guard<std::mutex> lock(buffers->lock);
        left.swap(buffers->alive);
    }
    for (GObject *buffer : left) {
        if (arv_buffer_get_status(ARV_BUFFER(buffer)) == ARV_BUFFER_STATUS_FILLING
            && g_atomic_int_get(&buffer->ref_count) == 1) {
            g_object_unref(buffer); // bufferGone counts it
        } else {
            g_object_weak_unref(buffer, bufferGone, buffers);
        }
    }
    delete buffers;
}

} // namespace

int streamBuffersAlive()
{
    return buffersAlive.load();
}

size_t streamBufferCount(size_t payload)
{
    if (!payload)
        return minStreamBuffers;
    return std::clamp(streamBudget / payload, minStreamBuffers, maxStreamBuffers);
}

int Device::begin()
{
    // A start that lands after the caller stopped waiting is stopped again.
    return call([this] { return startStream(); }, callDeadline(),
                [this] { endStream(takeStream()); });
}

int Device::startStream()
{
    if (streaming_)
        return 0;
    GError *error = nullptr;
    // What the camera will send, as it says itself.
    StreamGeometry geometry;
    gint x, y, width, height;
    arv_camera_get_region(camera_, &x, &y, &width, &height, &error);
    if (!ok(error, "reading the region"))
        return -1;
    geometry.width = uint32_t(std::max(width, 0));
    geometry.height = uint32_t(std::max(height, 0));
    geometry.pixelFormat = arv_camera_get_pixel_format(camera_, &error);
    if (!ok(error, "reading", "PixelFormat"))
        return -1;
    const char *name = arv_camera_get_pixel_format_as_string(camera_, &error);
    if (!ok(error, "reading", "PixelFormat"))
        return -1;
    if (!name || !sourceLayout(name, geometry.layout))
        return -1;
    geometry.bits = bits_;
    const size_t delivered
        = frameBytes(geometry.width, geometry.height, geometry.bits, geometry.layout.channels);
    if (!geometry.width || !geometry.height || delivered > memLength())
        return -1;
    const guint payload = arv_camera_get_payload(camera_, &error);
    if (!ok(error, "reading the payload size"))
        return -1;
    if (payload < geometry.width * geometry.height * geometry.layout.pixelBytes()) {
        std::fprintf(stderr, "tarnix genicam: \"%s\": payload %u too small for %ux%u %s\n",
                     id_.c_str(), payload, geometry.width, geometry.height, name);
        return -1;
    }

    if (!streamPayloadKnown())
        return -1;
    // A new stream for every run: buffers of an earlier payload would take frames of the
    // new one truncated, or not at all.
    ArvStream *stream = arv_camera_create_stream(camera_, nullptr, nullptr, &error);
    if (!stream) {
        if (!error)
            error = g_error_new_literal(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_UNKNOWN, "no stream");
        ok(error, "creating the stream");
        return -1;
    }
    // GigE Vision: a socket buffer of several frames. Aravis's own holds one payload, and a
    // stream thread slow to drain a frame's burst of packets (a small board; qemu) loses
    // most frames. The kernel caps it at net.core.rmem_max.
    gint64 staleUs = staleFrameUs;
    if (ARV_IS_GV_STREAM(stream)) {
        g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED,
                     "socket-buffer-size", gint(std::min<guint64>(8ull * payload, G_MAXINT)),
                     "packet-timeout", gvPacketTimeoutUs, "frame-retention", gvFrameRetentionUs,
                     "packet-request-ratio", gvPacketRequestRatio, nullptr);
        staleUs += gvFrameRetentionUs;
    }
    auto *given = new StreamBuffers; // the stream's own: let go with it
    g_object_set_data_full(G_OBJECT(stream), "tarnix-stream-buffers", given, streamGone);
    const size_t buffers = streamBufferCount(payload);
    for (size_t i = 0; i < buffers; ++i) {
        ArvBuffer *buffer = arv_buffer_new_allocate(payload);
        g_object_weak_ref(G_OBJECT(buffer), bufferGone, given);
        given->alive.insert(G_OBJECT(buffer));
        ++buffersAlive;
        arv_stream_push_buffer(stream, buffer);
    }
    arv_camera_start_acquisition(camera_, &error);
    if (!ok(error, "starting acquisition")) {
        g_object_unref(stream);
        return -1;
    }
    streaming_ = true;
    streamStarted_ = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> streamLock(streamLock_);
        stream_ = stream;
        geometry_ = geometry;
        staleUs_ = staleUs;
        dropReported_ = false;
    }
    live_ = true;
    return 0;
}

// On the camera's thread. Aravis 0.8 makes a USB3 Vision stream by dividing by the stream
// registers' required payload size, read without a check: a camera that gives 0 there
// would end the process (SIGFPE). It is read here first, and 0 refuses the start. (A read
// that fails only in Aravis's own turn, just after, is beyond this library's reach.)
bool Device::streamPayloadKnown()
{
    if (!arv_camera_is_uv_device(camera_))
        return true;
    // The bootstrap registers: ABRM names the SBRM, the SBRM the SIRM (little endian).
    const guint64 sbrmPointer = 0x01d8, sirmPointer = 0x20, requiredPayload = 0x08;
    ArvDevice *device = arv_camera_get_device(camera_);
    GError *error = nullptr;
    guint64 sbrm = 0, sirm = 0, payload = 0;
    arv_device_read_memory(device, sbrmPointer, sizeof sbrm, &sbrm, &error);
    if (!ok(error, "reading the SBRM address"))
        return false;
    arv_device_read_memory(device, GUINT64_FROM_LE(sbrm) + sirmPointer, sizeof sirm, &sirm,
                           &error);
    if (!ok(error, "reading the SIRM address"))
        return false;
    arv_device_read_memory(device, GUINT64_FROM_LE(sirm) + requiredPayload, sizeof payload,
                           &payload, &error);
    if (!ok(error, "reading the stream's payload size"))
        return false;
    if (payload == 0) {
        std::fprintf(stderr, "tarnix genicam: \"%s\": the stream registers give a payload size "
                             "of 0\n",
                     id_.c_str());
        return false;
    }
    return true;
}

ArvStream *Device::takeStream()
{
    live_ = false; // the frame path lets go of the lock within one frame wait
    std::lock_guard<std::mutex> streamLock(streamLock_);
    ArvStream *stream = stream_;
    stream_ = nullptr;
    return stream;
}

void Device::endStream(ArvStream *stream)
{
    guint64 completed = 0, failures = 0, underruns = 0;
    if (stream)
        arv_stream_get_statistics(stream, &completed, &failures, &underruns);
    // Over USB3 Vision the stream goes first, while the camera still sends: Aravis's
    // synchronous thread waits in a bulk transfer that only data or the camera's response
    // time (500 ms on the emulated camera, as much on many real ones) ends, and after
    // AcquisitionStop no data comes. A GigE Vision camera is stopped first, so that it
    // stops sending as soon as Stop is asked rather than after the stream thread's end.
    const bool streamFirst = !arv_camera_is_gv_device(camera_);
    if (stream && streamFirst)
        g_object_unref(stream);
    bool stopped = false;
    if (streaming_ && !lost()) {
        GError *error = nullptr;
        arv_camera_stop_acquisition(camera_, &error);
        stopped = ok(error, "stopping acquisition");
    }
    if (stream && !streamFirst)
        g_object_unref(stream);
    if (stream && stopped && streamEndpointDead(completed))
        markLost("its streaming endpoint sends nothing");
    streaming_ = false;
}

// On the camera's thread, at the end of a run whose AcquisitionStop the camera answered.
// A USB3 Vision camera's halted streaming endpoint gives no frame and no error, and Aravis
// 0.8 clears a halt only when it opens the device: the camera is reported lost, so that a
// new open (Connect) gets it streaming again, rather than every later run staying empty.
// Only a run long enough for a few frames at the exposure counts.
bool Device::streamEndpointDead(uint64_t completed)
{
    if (!arv_camera_is_uv_device(camera_))
        return false;
    const auto ran = std::chrono::steady_clock::now() - streamStarted_;
    if (completed > 0 || ran < std::chrono::seconds(2))
        return false;
    double exposureUs = 0;
    const Feature &exposure = controls_[featureSlot(CONTROL_EXPOSURE)];
    if (!exposure.name.empty()) {
        GError *error = nullptr;
        exposureUs = exposure.isFloat
            ? arv_camera_get_float(camera_, exposure.name.c_str(), &error)
            : double(arv_camera_get_integer(camera_, exposure.name.c_str(), &error));
        if (!ok(error, "reading", exposure.name))
            return false;
    }
    return ran > std::chrono::seconds(2) + std::chrono::microseconds(int64_t(3 * exposureUs));
}

int Device::stop()
{
    ArvStream *stream = takeStream();
    // In turn after a start still on its way, so that it ends too. A lost camera is not
    // waited for.
    const bool wait = !lost();
    const auto now = std::chrono::steady_clock::now();
    if (!post([this, stream] { endStream(stream); }, wait ? now + stopWait : now) && wait)
        ++lateStopCount;
    return 0;
}

namespace {

// A buffer the frame path may deliver: complete, of the geometry and format streaming
// started with, and holding all of its pixels.
bool complete(ArvBuffer *buffer, const StreamGeometry &geometry, const uint8_t *&data, size_t &size)
{
    if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS)
        return false;
    const ArvBufferPayloadType type = arv_buffer_get_payload_type(buffer);
    if (type != ARV_BUFFER_PAYLOAD_TYPE_IMAGE
        && type != ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA)
        return false;
    if (arv_buffer_get_image_width(buffer) != gint(geometry.width)
        || arv_buffer_get_image_height(buffer) != gint(geometry.height)
        || arv_buffer_get_image_pixel_format(buffer) != geometry.pixelFormat)
        return false;
    data = static_cast<const uint8_t *>(arv_buffer_get_image_data(buffer, &size));
    return data && size >= size_t(geometry.width) * geometry.height * geometry.layout.pixelBytes();
}

} // namespace

int Device::frame(uint8_t *dest, size_t destLength, uint32_t &width, uint32_t &height,
                  uint32_t &bits, uint32_t &channels)
{
    if (lost()) {
        // The capture loop calls again at once: pace it as a frame wait would.
        std::this_thread::sleep_for(frameWait);
        return 1;
    }
    if (!live_)
        return -1;
    std::lock_guard<std::mutex> lock(streamLock_);
    if (!stream_ || !live_)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + frameWait;
    ArvBuffer *taken = nullptr;
    const uint8_t *data = nullptr;
    size_t size = 0;
    while (!taken && !lost() && live_) {
        ArvBuffer *buffer = arv_stream_try_pop_buffer(stream_);
        if (!buffer) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            buffer = arv_stream_timeout_pop_buffer(stream_, guint64(std::max<int64_t>(micros, 1)));
            if (!buffer)
                break;
        }
        if (!complete(buffer, geometry_, data, size)) {
            reportDrop(buffer);
            arv_stream_push_buffer(stream_, buffer); // back to be filled again
            continue;
        }
        // The oldest waiting, unless it is stale and a newer one waits (a transport that
        // gives no host time stamp makes every frame stale: the newest, then). The queue is
        // asked only about a stale frame.
        const gint64 ageUs
            = g_get_real_time() - gint64(arv_buffer_get_system_timestamp(buffer) / 1000);
        if (ageUs > staleUs_) {
            gint input = 0, output = 0;
            arv_stream_get_n_buffers(stream_, &input, &output);
            if (output > 0) {
                arv_stream_push_buffer(stream_, buffer);
                continue;
            }
        }
        taken = buffer;
    }
    if (!taken)
        return 1;
    const size_t written = toSdkFrame(data, size, geometry_.width, geometry_.height,
                                      geometry_.layout, geometry_.bits, dest, destLength);
    arv_stream_push_buffer(stream_, taken);
    if (!written)
        return 1;
    width = geometry_.width;
    height = geometry_.height;
    bits = geometry_.bits;
    channels = geometry_.layout.channels;
    return 0;
}

// Under streamLock_. A camera whose frames do not match what it said streams on, dropped
// frame after frame: said once per run, not once per frame.
void Device::reportDrop(ArvBuffer *buffer)
{
    if (dropReported_)
        return;
    dropReported_ = true;
    const StreamGeometry &g = geometry_;
    if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS)
        std::fprintf(stderr, "tarnix genicam: \"%s\": incomplete frames dropped (Aravis buffer "
                             "status %d)\n",
                     id_.c_str(), int(arv_buffer_get_status(buffer)));
    else
        std::fprintf(stderr, "tarnix genicam: \"%s\": frames dropped: %dx%d, pixel format 0x%08x, "
                             "payload type %d, where streaming started at %ux%u, 0x%08x\n",
                     id_.c_str(), arv_buffer_get_image_width(buffer),
                     arv_buffer_get_image_height(buffer),
                     unsigned(arv_buffer_get_image_pixel_format(buffer)),
                     int(arv_buffer_get_payload_type(buffer)), g.width, g.height,
                     unsigned(g.pixelFormat));
}

bool Device::statistics(uint64_t &completed, uint64_t &failed, uint64_t &underruns)
{
    std::lock_guard<std::mutex> lock(streamLock_);
    if (!stream_)
        return false;
    guint64 c = 0, f = 0, u = 0;
    arv_stream_get_statistics(stream_, &c, &f, &u);
    completed = c;
    failed = f;
    underruns = u;
    return true;
}

} // namespace tarnixgenicam
