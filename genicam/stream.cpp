// Streaming: a stream with buffers of the current payload per live run, and the newest
// complete frame out of it.
#include "device.h"

#include "mapping.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tarnixgenicam {

namespace {

// Enough to hold a frame while the caller copies one and the camera fills the next.
const int streamBuffers = 6;
// The SDK's frame call waits this long for a frame, as the simulated camera does.
const auto frameWait = std::chrono::milliseconds(10);

} // namespace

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
    if (ARV_IS_GV_STREAM(stream))
        g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED,
                     "socket-buffer-size", gint(std::min<guint64>(8ull * payload, G_MAXINT)),
                     nullptr);
    for (int i = 0; i < streamBuffers; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
    arv_camera_start_acquisition(camera_, &error);
    if (!ok(error, "starting acquisition")) {
        g_object_unref(stream);
        return -1;
    }
    streaming_ = true;
    {
        std::lock_guard<std::mutex> streamLock(streamLock_);
        stream_ = stream;
        geometry_ = geometry;
    }
    live_ = true;
    return 0;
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
    if (streaming_ && !lost()) {
        GError *error = nullptr;
        arv_camera_stop_acquisition(camera_, &error);
        ok(error, "stopping acquisition");
    }
    streaming_ = false;
    if (stream)
        g_object_unref(stream);
}

int Device::stop()
{
    ArvStream *stream = takeStream();
    // In turn after a start still on its way, so that it ends too.
    post([this, stream] { endStream(stream); },
         lost() ? std::chrono::steady_clock::now() : callDeadline());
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
    ArvBuffer *newest = nullptr;
    const uint8_t *data = nullptr;
    size_t size = 0;
    auto consider = [&](ArvBuffer *buffer) {
        const uint8_t *bufferData;
        size_t bufferSize;
        if (!complete(buffer, geometry_, bufferData, bufferSize)) {
            arv_stream_push_buffer(stream_, buffer); // back to be filled again
            return;
        }
        if (newest)
            arv_stream_push_buffer(stream_, newest);
        newest = buffer;
        data = bufferData;
        size = bufferSize;
    };
    for (;;) {
        // Everything already waiting, keeping the newest complete frame.
        while (ArvBuffer *buffer = arv_stream_try_pop_buffer(stream_))
            consider(buffer);
        if (newest || lost() || !live_)
            break;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        if (ArvBuffer *buffer
            = arv_stream_timeout_pop_buffer(stream_, guint64(std::max<int64_t>(micros, 1))))
            consider(buffer);
    }
    if (!newest)
        return 1;
    const size_t written = toSdkFrame(data, size, geometry_.width, geometry_.height,
                                      geometry_.layout, geometry_.bits, dest, destLength);
    arv_stream_push_buffer(stream_, newest);
    if (!written)
        return 1;
    width = geometry_.width;
    height = geometry_.height;
    bits = geometry_.bits;
    channels = geometry_.layout.channels;
    return 0;
}

} // namespace tarnixgenicam
