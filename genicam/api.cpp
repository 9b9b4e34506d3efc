// The SDK entry points: handle lookup and argument checks, then the device.
#include "registry.h"
#include "tarnix.h"

#include <algorithm>
#include <cstring>

using namespace tarnixgenicam;

namespace {

// `buffer` must have room for TARNIX_TEXT_LENGTH bytes. Longer text is cut to leave one byte for
// the terminator, and bytes after the terminator are left as they were.
void putText(const std::string &text, char *buffer)
{
    const size_t length = std::min<size_t>(text.size(), TARNIX_TEXT_LENGTH - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

} // namespace

// The pointer is borrowed: no GObject reference is added for the caller. It is null for an unknown
// handle and also once the camera is lost or released, so ask again rather than keep it.
ArvCamera *tarnixgenicam::cameraOf(TarnixHandle handle)
{
    const auto device = registry().find(handle);
    return device ? device->camera() : nullptr;
}

bool tarnixgenicam::streamStatistics(TarnixHandle handle, uint64_t &completed, uint64_t &failed,
                                     uint64_t &underruns)
{
    const auto device = registry().find(handle);
    // An unknown handle and a camera that is not live both give false. With an unknown handle the
    // three counts are not written.
    return device && device->statistics(completed, failed, underruns);
}

extern "C" {

int InitTARNIXResource(void)
{
    registry().startDiscovery();
    return 0;
}

// Closes every handle still open: the viewer opens a new handle over its current one (on
// choosing a camera, and again on Connect) and closes only the last.
int ReleaseTARNIXResource(void)
{
    registry().stopDiscovery();
    registry().closeAll();
    return 0;
}

uint32_t ScanTARNIX(void)
{
    return registry().scan();
}

int GetTARNIXId(uint32_t index, char *id)
{
    std::string listed;
    // A null `id` is refused before the registry is asked, and on failure the caller's buffer is
    // left untouched.
    if (!id || !registry().id(index, listed))
        return -1;
    putText(listed, id);
    return 0;
}

TarnixHandle OpenTARNIX(const char *id)
{
    if (!id)
        return nullptr;
    // strnlen stops after TARNIX_TEXT_LENGTH bytes, so text without a terminator is not read past
    // that. Ids written by GetTARNIXId are at least one byte shorter and pass through whole.
    return registry().open(std::string(id, strnlen(id, TARNIX_TEXT_LENGTH)));
}

int GetTARNIXNumberOfReadModes(TarnixHandle handle, uint32_t *count)
{
    const auto device = registry().find(handle);
    return device && count ? device->readModeCount(*count) : -1;
}

int GetTARNIXReadModeName(TarnixHandle handle, uint32_t index, char *name)
{
    const auto device = registry().find(handle);
    std::string text;
    // The name goes to a local string first, so `name` is written only once the device has
    // answered 0.
    if (!device || !name || device->readModeName(index, text) != 0)
        return -1;
    putText(text, name);
    return 0;
}

int SetTARNIXReadMode(TarnixHandle handle, uint32_t index)
{
    const auto device = registry().find(handle);
    return device ? device->setReadMode(index) : -1;
}

int SetTARNIXStreamMode(TarnixHandle handle, uint8_t mode)
{
    // Continuous acquisition is set when the camera opens; live is the only mode.
    const auto device = registry().find(handle);
    // && binds tighter than ?:, so the whole chain is the condition: known handle, camera not
    // gone, mode live. Nothing is written to the camera.
    return device && !device->gone() && mode == STREAM_MODE_LIVE ? 0 : -1;
}

// Does no setting up: opening has already put the camera in a known state. This only reports
// whether the handle is known and its camera neither lost nor released.
int InitTARNIX(TarnixHandle handle)
{
    const auto device = registry().find(handle);
    return device && !device->gone() ? 0 : -1;
}

int IsTARNIXControlAvailable(TarnixHandle handle, int controlId)
{
    const auto device = registry().find(handle);
    // The answer is an SDK status, so 0 means available. hasControl() looks only at what was found
    // at open and would still say yes for a lost camera, hence the separate gone() test.
    return device && !device->gone() && device->hasControl(controlId) ? 0 : -1;
}

int GetTARNIXChipInfo(TarnixHandle handle, double *chipWidth, double *chipHeight,
                      uint32_t *imageWidth, uint32_t *imageHeight, double *pixelWidth,
                      double *pixelHeight, uint32_t *bpp)
{
    // Null out-pointers are skipped, not an error.
    const auto device = registry().find(handle);
    return device ? device->chipInfo(chipWidth, chipHeight, imageWidth, imageHeight, pixelWidth,
                                     pixelHeight, bpp)
                  : -1;
}

int GetTARNIXParamMinMaxStep(TarnixHandle handle, int controlId, double *min, double *max,
                             double *step)
{
    const auto device = registry().find(handle);
    double low, high, increment;
    // `low`, `high` and `increment` hold nothing until range() returns 0, so this return must come
    // before the copies below. On failure the caller's values stay unchanged.
    if (!device || device->range(controlId, low, high, increment) != 0)
        return -1;
    if (min)
        *min = low;
    if (max)
        *max = high;
    if (step)
        *step = increment;
    return 0;
}

int SetTARNIXParam(TarnixHandle handle, int controlId, double value)
{
    const auto device = registry().find(handle);
    return device ? device->setParam(controlId, value) : -1;
}

int SetTARNIXDebayerOnOff(TarnixHandle handle, bool on)
{
    const auto device = registry().find(handle);
    return device ? device->setDebayer(on) : -1;
}

int SetTARNIXBinMode(TarnixHandle handle, uint32_t binX, uint32_t binY)
{
    const auto device = registry().find(handle);
    return device ? device->setBin(binX, binY) : -1;
}

int SetTARNIXResolution(TarnixHandle handle, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height)
{
    const auto device = registry().find(handle);
    return device ? device->setResolution(x, y, width, height) : -1;
}

uint32_t GetTARNIXMemLength(TarnixHandle handle)
{
    const auto device = registry().find(handle);
    // The result is unsigned and cannot carry -1, so 0 stands for an unknown handle.
    return device ? device->memLength() : 0;
}

int BeginTARNIXLive(TarnixHandle handle)
{
    const auto device = registry().find(handle);
    return device ? device->begin() : -1;
}

int StopTARNIXLive(TarnixHandle handle)
{
    const auto device = registry().find(handle);
    // -1 here means an unknown handle; stopping a lost camera still gives 0.
    return device ? device->stop() : -1;
}

int GetTARNIXLiveFrame(TarnixHandle handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                       uint32_t *channels, uint8_t *buffer)
{
    const auto device = registry().find(handle);
    if (!device || !buffer)
        return -1;
    uint32_t w, h, bits, c;
    // The caller does not pass its buffer's length. The limit is the device's current memLength(),
    // so the buffer must be at least as long as GetTARNIXMemLength reports for the settings in
    // force.
    const int result = device->frame(buffer, device->memLength(), w, h, bits, c);
    if (result == 0) {
        // Null geometry pointers are skipped, not an error.
        if (width)
            *width = w;
        if (height)
            *height = h;
        if (bpp)
            *bpp = bits;
        if (channels)
            *channels = c;
    }
    // 1 (no frame yet, or a lost camera) is passed on as it is, with the geometry unwritten, so
    // callers must tell it from -1.
    return result;
}

int CloseTARNIX(TarnixHandle handle)
{
    // Several handles can share one device, so closing goes through the registry, not straight to
    // the device.
    return registry().close(handle);
}

} // extern "C"
