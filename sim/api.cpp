// The SDK entry points: fault lookup, handle lookup and argument checks, the journal line.
// Each call holds the global lock except while it waits or copies a frame.
#include "simulator.h"
#include "tarnix.h"

#include <algorithm>
#include <cstring>

using namespace tarnixsim;

namespace {

using Lock = std::lock_guard<std::mutex>;

const uintptr_t firstHandle = 0x5a100000;

std::string str(int64_t value)
{
    return std::to_string(value);
}

template<typename T> std::string written(const T *out)
{
    return out ? std::to_string(*out) : "-";
}

std::string written(const double *out)
{
    return out ? numberText(*out) : "-";
}

template<typename T> void put(T *out, T value)
{
    if (out)
        *out = value;
}

// Ids and mode names into the caller's 40-byte buffer; with unterminated text on, padded
// to fill all of it without a NUL.
void putText(const Simulator &g, const std::string &text, char *buffer)
{
    const size_t length = std::min<size_t>(text.size(), TARNIX_TEXT_LENGTH - 1);
    std::memcpy(buffer, text.data(), length);
    if (g.unterminatedText)
        std::memset(buffer + length, '_', TARNIX_TEXT_LENGTH - length);
    else
        buffer[length] = '\0';
}

std::string textWritten(const char *buffer, bool wasWritten)
{
    return wasWritten ? quotedText(buffer, TARNIX_TEXT_LENGTH) : "-";
}

// A frame into `buffer`; on 0 with `delivered` set, `reported` is the geometry to hand out.
int frame(Simulator &g, std::unique_lock<std::mutex> &lock, TarnixHandle handle, uint8_t *buffer,
          FrameShape &reported, bool &delivered)
{
    if (const auto status = g.faults.take("GetTARNIXLiveFrame"))
        return *status;
    const std::shared_ptr<Session> session = g.find(handle);
    if (!session || !buffer)
        return -1;
    if (g.hang) {
        const uint64_t releases = g.hangReleases;
        ++g.hungCallers;
        g.wake.wait(lock, [&] { return g.hangReleases != releases; });
        --g.hungCallers;
        return 1;
    }

    // Wait for the next frame, at most ~10 ms, releasing the lock meanwhile.
    const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(10);
    uint64_t index;
    for (;;) {
        if (!session->open || !session->live())
            return -1;
        const SteadyClock::time_point now = SteadyClock::now();
        if (g.unpaced) {
            index = session->takeNext(now, g.counters);
            break;
        }
        session->advance(now, g.counters);
        if (const auto newest = session->takeNewest(g.counters)) {
            index = *newest;
            break;
        }
        if (now >= deadline)
            return 1;
        g.wake.wait_until(lock, std::min(session->nextDue(), deadline));
    }

    const FrameShape shape = session->shape();
    const SceneParams scene = session->scene();
    std::shared_ptr<const Pattern> pattern = session->pattern;
    const FrameShape forced = g.forcedShape;
    lock.unlock();
    const bool stale = !pattern || !(pattern->params() == scene);
    if (stale)
        pattern = std::make_shared<const Pattern>(scene);
    pattern->copyFrame(index, buffer);
    const size_t stamp = std::min<size_t>(4, shape.bytes());
    for (size_t i = 0; i < stamp; ++i)
        buffer[i] = uint8_t(index >> (8 * i));
    lock.lock();
    if (stale && session->open && session->scene() == scene)
        session->pattern = pattern;
    const bool isForced = forced.width || forced.height || forced.bpp || forced.channels;
    reported = isForced ? forced : shape;
    delivered = true;
    return 0;
}

} // namespace

extern "C" {

int InitTARNIXResource(void)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    const int result = g.faults.take("InitTARNIXResource").value_or(0);
    g.journal.add(callLine("InitTARNIXResource", {}, str(result)));
    return result;
}

int ReleaseTARNIXResource(void)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    const int result = g.faults.take("ReleaseTARNIXResource").value_or(0);
    g.journal.add(callLine("ReleaseTARNIXResource", {}, str(result)));
    return result;
}

uint32_t ScanTARNIX(void)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    const uint32_t result = g.faults.take("ScanTARNIX") ? 0 : uint32_t(g.cameras.size());
    g.journal.add(callLine("ScanTARNIX", {}, str(result)));
    return result;
}

int GetTARNIXId(uint32_t index, char *id)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("GetTARNIXId")) {
        result = *status;
    } else if (id && index < g.cameras.size()) {
        putText(g, g.cameras[index].id, id);
        result = 0;
    }
    g.journal.add(
        callLine("GetTARNIXId", {str(index), textWritten(id, result == 0 && id)}, str(result)));
    return result;
}

TarnixHandle OpenTARNIX(const char *id)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    TarnixHandle handle = nullptr;
    if (!g.faults.take("OpenTARNIX") && id) {
        const std::string wanted(id, strnlen(id, TARNIX_TEXT_LENGTH));
        for (const CameraModel &camera : g.cameras) {
            if (camera.id == wanted) {
                // Made-up values, never dereferenced: only the registry gives them meaning.
                handle = reinterpret_cast<TarnixHandle>(firstHandle + 0x40 * ++g.handlesMade);
                g.sessions[handle] = std::make_shared<Session>(camera);
                break;
            }
        }
    }
    g.journal.add(
        callLine("OpenTARNIX", {quotedText(id, TARNIX_TEXT_LENGTH)}, pointerText(handle)));
    return handle;
}

int GetTARNIXNumberOfReadModes(TarnixHandle handle, uint32_t *count)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("GetTARNIXNumberOfReadModes")) {
        result = *status;
    } else if (const auto session = g.find(handle); session && count) {
        *count = uint32_t(session->model().readModes.size());
        result = 0;
    }
    const bool done = result == 0 && count;
    g.journal.add(callLine("GetTARNIXNumberOfReadModes",
                           {pointerText(handle), done ? written(count) : "-"}, str(result)));
    return result;
}

int GetTARNIXReadModeName(TarnixHandle handle, uint32_t index, char *name)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("GetTARNIXReadModeName")) {
        result = *status;
    } else if (const auto session = g.find(handle);
               session && name && index < session->model().readModes.size()) {
        putText(g, session->model().readModes[index], name);
        result = 0;
    }
    g.journal.add(callLine(
        "GetTARNIXReadModeName",
        {pointerText(handle), str(index), textWritten(name, result == 0 && name)}, str(result)));
    return result;
}

int SetTARNIXReadMode(TarnixHandle handle, uint32_t index)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("SetTARNIXReadMode"))
        result = *status;
    else if (const auto session = g.find(handle))
        result = session->setReadMode(index);
    g.journal.add(callLine("SetTARNIXReadMode", {pointerText(handle), str(index)}, str(result)));
    return result;
}

int SetTARNIXStreamMode(TarnixHandle handle, uint8_t mode)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("SetTARNIXStreamMode"))
        result = *status;
    else if (const auto session = g.find(handle))
        result = session->setStreamMode(mode);
    g.journal.add(callLine("SetTARNIXStreamMode", {pointerText(handle), str(mode)}, str(result)));
    return result;
}

int InitTARNIX(TarnixHandle handle)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("InitTARNIX")) {
        result = *status;
    } else if (const auto session = g.find(handle)) {
        session->init();
        result = 0;
    }
    g.journal.add(callLine("InitTARNIX", {pointerText(handle)}, str(result)));
    return result;
}

int IsTARNIXControlAvailable(TarnixHandle handle, int controlId)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("IsTARNIXControlAvailable", controlId))
        result = *status;
    else if (const auto session = g.find(handle))
        result = session->model().has(controlId) ? 0 : -1;
    g.journal.add(
        callLine("IsTARNIXControlAvailable", {pointerText(handle), str(controlId)}, str(result)));
    return result;
}

int GetTARNIXChipInfo(TarnixHandle handle, double *chipWidth, double *chipHeight,
                      uint32_t *imageWidth, uint32_t *imageHeight, double *pixelWidth,
                      double *pixelHeight, uint32_t *bpp)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("GetTARNIXChipInfo")) {
        result = *status;
    } else if (const auto session = g.find(handle)) {
        // Null out-pointers are skipped, not an error.
        const CameraModel &m = session->model();
        put(chipWidth, m.width * m.pixelSize / 1000);
        put(chipHeight, m.height * m.pixelSize / 1000);
        put(imageWidth, m.width);
        put(imageHeight, m.height);
        put(pixelWidth, m.pixelSize);
        put(pixelHeight, m.pixelSize);
        put(bpp, uint32_t(16));
        result = 0;
    }
    const bool done = result == 0;
    g.journal.add(callLine("GetTARNIXChipInfo",
                           {pointerText(handle), done ? written(chipWidth) : "-",
                            done ? written(chipHeight) : "-", done ? written(imageWidth) : "-",
                            done ? written(imageHeight) : "-", done ? written(pixelWidth) : "-",
                            done ? written(pixelHeight) : "-", done ? written(bpp) : "-"},
                           str(result)));
    return result;
}

int GetTARNIXParamMinMaxStep(TarnixHandle handle, int controlId, double *min, double *max,
                             double *step)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("GetTARNIXParamMinMaxStep", controlId)) {
        result = *status;
    } else if (const auto session = g.find(handle)) {
        const CameraModel &m = session->model();
        const auto range = m.controls.find(controlId);
        if (m.has(controlId) && range != m.controls.end()) {
            put(min, range->second.min);
            put(max, range->second.max);
            put(step, range->second.step);
            result = 0;
        }
    }
    const bool done = result == 0;
    g.journal.add(callLine("GetTARNIXParamMinMaxStep",
                           {pointerText(handle), str(controlId), done ? written(min) : "-",
                            done ? written(max) : "-", done ? written(step) : "-"},
                           str(result)));
    return result;
}

int SetTARNIXParam(TarnixHandle handle, int controlId, double value)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("SetTARNIXParam", controlId)) {
        result = *status;
    } else if (const auto session = g.find(handle)) {
        const SteadyClock::time_point now = SteadyClock::now();
        if (!g.unpaced)
            session->advance(now, g.counters);
        result = session->setParam(controlId, value, now);
        g.wake.notify_all(); // the next frame may be due at another time now
    }
    g.journal.add(callLine("SetTARNIXParam",
                           {pointerText(handle), str(controlId), numberText(value)}, str(result)));
    return result;
}

int SetTARNIXDebayerOnOff(TarnixHandle handle, bool on)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("SetTARNIXDebayerOnOff"))
        result = *status;
    else if (const auto session = g.find(handle))
        result = session->setDebayer(on);
    g.journal.add(callLine("SetTARNIXDebayerOnOff", {pointerText(handle), on ? "true" : "false"},
                           str(result)));
    return result;
}

int SetTARNIXBinMode(TarnixHandle handle, uint32_t binX, uint32_t binY)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("SetTARNIXBinMode"))
        result = *status;
    else if (const auto session = g.find(handle))
        result = session->setBin(binX, binY);
    g.journal.add(
        callLine("SetTARNIXBinMode", {pointerText(handle), str(binX), str(binY)}, str(result)));
    return result;
}

int SetTARNIXResolution(TarnixHandle handle, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("SetTARNIXResolution"))
        result = *status;
    else if (const auto session = g.find(handle))
        result = session->setResolution(x, y, width, height);
    g.journal.add(callLine("SetTARNIXResolution",
                           {pointerText(handle), str(x), str(y), str(width), str(height)},
                           str(result)));
    return result;
}

uint32_t GetTARNIXMemLength(TarnixHandle handle)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    uint32_t result = 0;
    if (g.faults.take("GetTARNIXMemLength"))
        result = 0;
    else if (const auto session = g.find(handle))
        result = session->model().memLength();
    g.journal.add(callLine("GetTARNIXMemLength", {pointerText(handle)}, str(result)));
    return result;
}

int BeginTARNIXLive(TarnixHandle handle)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("BeginTARNIXLive"))
        result = *status;
    else if (const auto session = g.find(handle))
        result = session->begin(SteadyClock::now());
    g.journal.add(callLine("BeginTARNIXLive", {pointerText(handle)}, str(result)));
    return result;
}

int StopTARNIXLive(TarnixHandle handle)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("StopTARNIXLive")) {
        result = *status;
    } else if (const auto session = g.find(handle)) {
        if (!g.unpaced)
            session->advance(SteadyClock::now(), g.counters);
        session->stop();
        g.wake.notify_all();
        result = 0;
    }
    g.journal.add(callLine("StopTARNIXLive", {pointerText(handle)}, str(result)));
    return result;
}

int GetTARNIXLiveFrame(TarnixHandle handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                       uint32_t *channels, uint8_t *buffer)
{
    Simulator &g = simulator();
    std::unique_lock<std::mutex> lock(g.mutex);
    FrameShape reported;
    bool done = false;
    const int result = frame(g, lock, handle, buffer, reported, done);
    if (done) {
        // Null geometry pointers are skipped, not an error.
        put(width, reported.width);
        put(height, reported.height);
        put(bpp, reported.bpp);
        put(channels, reported.channels);
    }
    g.journal.add(callLine("GetTARNIXLiveFrame",
                           {pointerText(handle), done ? written(width) : "-",
                            done ? written(height) : "-", done ? written(bpp) : "-",
                            done ? written(channels) : "-", buffer ? "buf" : "0x0"},
                           str(result)));
    return result;
}

int CloseTARNIX(TarnixHandle handle)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take("CloseTARNIX")) {
        result = *status;
    } else if (const auto session = g.find(handle)) {
        if (!g.unpaced)
            session->advance(SteadyClock::now(), g.counters);
        session->stop();
        session->open = false;
        g.sessions.erase(handle);
        g.wake.notify_all();
        result = 0;
    }
    g.journal.add(callLine("CloseTARNIX", {pointerText(handle)}, str(result)));
    return result;
}

} // extern "C"
