// One open GenICam camera, shared by every SDK handle opened on its id. Its code is in one
// file per job: opening and finding its features (device.cpp), its settings
// (settings.cpp), streaming (stream.cpp), and its loss and release (loss.cpp).
#ifndef GENICAM_DEVICE_H
#define GENICAM_DEVICE_H

#include "convert.h"
#include "mapping.h"
#include "tarnix_genicam.h"

#include <arv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnixgenicam {

// A control's feature as found at open.
struct Feature
{
    std::string name; // empty: the camera has none
    bool isFloat = false;
};

// What the frame path needs of a live stream. Fixed from BeginTARNIXLive to StopTARNIXLive.
struct StreamGeometry
{
    uint32_t width = 0, height = 0;
    ArvPixelFormat pixelFormat = 0; // as the camera reported it when streaming started
    SourceLayout layout;
    uint32_t bits = 8; // delivered bits per sample
};

class Device : public std::enable_shared_from_this<Device>
{
public:
    // --- Opening (device.cpp) ------------------------------------------------------------

    // Opens the camera and finds its features; null (with a message on stderr) when that
    // fails.
    static std::shared_ptr<Device> open(const std::string &id);
    ~Device();

    const std::string &id() const { return id_; }
    ArvCamera *camera() const { return gone() ? nullptr : camera_; }

    // --- Settings (settings.cpp) ---------------------------------------------------------
    // Each returns the SDK status, and fails at once on a camera that is gone.

    int readModeCount(uint32_t &count);
    int readModeName(uint32_t index, std::string &name);
    int setReadMode(uint32_t index);
    bool hasControl(int controlId) const; // from what was found at open; no camera access
    int chipInfo(double *chipWidth, double *chipHeight, uint32_t *imageWidth, uint32_t *imageHeight,
                 double *pixelWidth, double *pixelHeight, uint32_t *bpp);
    int range(int controlId, double &min, double &max, double &step);
    int setParam(int controlId, double value);
    int setDebayer(bool on);
    int setBin(uint32_t binX, uint32_t binY);
    int setResolution(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    uint32_t memLength() const;

    // --- Streaming (stream.cpp) ----------------------------------------------------------

    // -1 on a camera that is gone; 0 when it streams (or already did).
    int begin();
    // 0, also on a lost camera: nothing streams any more, which is what was asked.
    int stop();
    // 0: a frame in `dest` and its geometry in the out-values; 1: none within ~10 ms, or
    // the camera is lost (that answer also takes ~10 ms, pacing the caller's loop); -1: not
    // live.
    int frame(uint8_t *dest, size_t destLength, uint32_t &width, uint32_t &height, uint32_t &bits,
              uint32_t &channels);

    // --- Loss and release (loss.cpp) -----------------------------------------------------

    bool lost() const { return lost_.load(); }
    // Lost, or released: no call may reach the camera.
    bool gone() const { return lost_.load() || closed_.load(); }
    // Releases the camera, waiting at most answerWait (Aravis blocks on a dead camera for
    // seconds).
    static void release(std::shared_ptr<Device> device);
    // Drops the library's reference to `object` (the camera or a stream) on a thread of its
    // own, waiting for that as finishesWithin does (not at all once the camera is lost).
    // `keep` lives until then, so the handler for "control-lost" never runs on a destroyed
    // device.
    static void letGo(std::shared_ptr<Device> keep, gpointer object);

private:
    Device() = default;

    // Opening.
    bool setUp();

    // Settings: writes shared with opening.
    bool setInteger(const char *feature, int64_t value);
    bool writeRegion(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    bool readFullSize();
    // Writes the pixel format for bits, debayer; false (nothing changed) when none fits.
    bool applyFormat(uint32_t bits, bool debayer);

    // Streaming.
    void stopAcquisition();

    // Loss.
    void watchControl();
    static void onControlLost(ArvDevice *device, gpointer self);
    // A GError from the feature access named: reported, cleared, and a timeout or lost
    // connection marks the camera lost. True when there was no error.
    bool ok(GError *&error, const char *what, const std::string &feature = std::string());
    void markLost(const char *why);

    std::string id_;
    ArvCamera *camera_ = nullptr;
    gulong lostHandler_ = 0;
    // Set on the first timeout or "control-lost" (Aravis's heartbeat thread); never cleared.
    std::atomic<bool> lost_ {false};
    std::atomic<bool> closed_ {false}; // released: camera_ is gone

    // Guards the camera's features and every setting below: held by the settings calls for
    // as long as they talk to the camera. The frame path never takes it, so a register
    // access blocked on a dead camera cannot hold up frame calls.
    std::mutex control_;
    // Found at open, then fixed (read without a lock).
    std::vector<std::string> formats_;
    bool colour_ = false;
    std::string bayerPattern_;
    Feature controls_[featureControlCount]; // by featureSlot
    bool binning_ = false;
    int64_t maxBin_ = 1;
    std::string readModeFeature_;
    std::vector<std::string> readModes_;
    uint32_t sensorWidth_ = 0, sensorHeight_ = 0; // full frame at 1x1
    uint32_t depthMax_ = 8;
    double pixelWidth_ = 0, pixelHeight_ = 0; // 0: the camera does not say
    // Settings.
    uint32_t bits_ = 8;
    bool debayer_ = false;
    uint32_t fullWidth_ = 0, fullHeight_ = 0; // at the current bin
    std::atomic<bool> live_ {false};

    // Guards stream_ and geometry_: the frame path holds it while it pops and copies,
    // begin and stop while they install or take away the stream.
    std::mutex streamLock_;
    ArvStream *stream_ = nullptr;
    StreamGeometry geometry_;
};

// Threads still letting go of a camera's objects or stopping it (pendingReleases()).
extern std::atomic<int> releasesRunning;

// How long a call that Aravis may block on waits for the camera to answer before taking
// it as lost; Aravis's own retries on one lost packet stay well inside it.
constexpr std::chrono::milliseconds answerWait {1000};

// Runs `work` on a thread of its own and waits up to `wait` for it: a camera that has gone
// without the library noticing yet makes Aravis block for seconds, and the caller's thread
// must not freeze that long. False when it did not finish in time; it then goes on alone.
bool finishesWithin(std::chrono::milliseconds wait, std::function<void()> work);

} // namespace tarnixgenicam

#endif
