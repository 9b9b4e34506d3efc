// One open GenICam camera, shared by every SDK handle opened on its id. Its code is in one
// file per job: opening and finding its features (device.cpp), its settings
// (settings.cpp), streaming (stream.cpp), its loss and release (loss.cpp), and the thread
// its calls run on (worker.cpp).
#ifndef GENICAM_DEVICE_H
#define GENICAM_DEVICE_H

#include "convert.h"
#include "mapping.h"
#include "tarnix_genicam.h"

#include <arv.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

class Device
{
public:
    // --- Opening (device.cpp) ------------------------------------------------------------

    // Opens the camera and finds its features, waiting at most openWait; null (with a
    // message on stderr) when that fails or takes longer. `open` makes the Aravis device.
    static std::shared_ptr<Device> open(const std::string &id,
                                        std::function<ArvDevice *(GError **)> open);

    const std::string &id() const { return id_; }
    ArvCamera *camera() const { return gone() ? nullptr : camera_.load(); }

    // --- Settings (settings.cpp) ---------------------------------------------------------
    // Each returns the SDK status: -1 at once on a camera that is gone, and -1 after
    // callWait when the camera has not answered (see call()).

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

    // -1 on a camera that is gone or does not answer in time; 0 when it streams (or
    // already did).
    int begin();
    // 0, also on a lost camera: frames end at once, and the camera is told within stopWait
    // (or later, on its thread, when it does not answer by then).
    int stop();
    // 0: a frame in `dest` and its geometry in the out-values; 1: none within ~10 ms, or
    // the camera is lost (that answer also takes ~10 ms, pacing the caller's loop); -1: not
    // live.
    int frame(uint8_t *dest, size_t destLength, uint32_t &width, uint32_t &height, uint32_t &bits,
              uint32_t &channels);
    // Aravis's counts for the live stream (see streamStatistics()); false when not live.
    bool statistics(uint64_t &completed, uint64_t &failed, uint64_t &underruns);

    // --- Loss and release (loss.cpp) -----------------------------------------------------

    bool lost() const { return lost_.load(); }
    // Lost, or released: no call may reach the camera.
    bool gone() const { return lost_.load() || closed_.load(); }
    // Whether this connection still controls the camera, asked before a second handle
    // shares it: 1 yes; 0 the camera restarted and has no controller (marked lost); -1 no
    // answer in time.
    int controlState();
    // Stops and releases the camera. Waits for the camera until `deadline` at most; the
    // rest goes on on the camera's thread.
    static void release(std::shared_ptr<Device> device,
                        std::chrono::steady_clock::time_point deadline);

    ~Device();

private:
    Device();

    // Opening.
    bool connect(ArvDevice *device);
    bool setUp();
    bool readFormats();
    bool findControls();
    bool findBinning();
    bool findReadModes();
    bool readPixelSides();
    bool resetAcquisition();
    bool startingShape();
    bool setPacketSize();
    bool setFrameRate();

    // Settings: on the camera's thread; the writes are shared with opening.
    int readRange(const Feature &feature, double &min, double &max, double &step);
    bool setInteger(const char *feature, int64_t value);
    bool binningIs(uint32_t binX, uint32_t binY);
    bool enableThroughputLimit();
    // Traffic in the unit of its feature, whose maximum is `max`; false when it cannot say.
    bool trafficFeatureValue(const Feature &feature, double traffic, double max, double &value);
    bool writeRegion(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    bool readFullSize();
    // Writes the pixel format for bits, debayer; false (nothing changed) when none fits.
    bool applyFormat(uint32_t bits, bool debayer);

    // Streaming: on the camera's thread.
    int startStream();
    bool streamPayloadKnown();
    void endStream(ArvStream *stream);
    bool streamEndpointDead(uint64_t completed); // Aravis's count of the run's frames
    // Takes the stream away from the frame path, which stops delivering at once.
    ArvStream *takeStream();
    void reportDrop(ArvBuffer *buffer);

    // --- The camera's thread (worker.cpp) ------------------------------------------------
    // Everything that talks to the camera runs on one thread of its own, in the order
    // asked, so a camera that does not answer holds up no caller beyond its wait, and
    // nothing reaches Aravis after the camera has been let go.
    struct Job;
    // Runs `work` there and waits until `deadline` at most. -1 at once when the camera is
    // gone; -1 at the deadline when it has not finished: work that had not started is
    // dropped, work under way goes on, and `undo` runs after it if it succeeded (0): what
    // the caller was told failed must not take effect late (a start).
    int call(std::function<int()> work, std::chrono::steady_clock::time_point deadline,
             std::function<void()> undo = {});
    int call(std::function<int()> work) { return call(std::move(work), callDeadline()); }
    // Runs `work` there even when the camera is gone (stopping and releasing), and waits
    // until `deadline` at most; `last` ends the thread after it.
    // True when it finished by then.
    bool post(std::function<void()> work, std::chrono::steady_clock::time_point deadline,
              bool last = false);
    // True when the job finished by the deadline.
    bool enqueue(const std::shared_ptr<Job> &job, std::chrono::steady_clock::time_point deadline);
    void serve();
    static std::chrono::steady_clock::time_point callDeadline();

    // Loss.
    void watchControl();
    static void onControlLost(ArvDevice *device, gpointer self);
    // What the handler is given: the device while it lives. A handler under way on Aravis's
    // heartbeat thread when the device is let go then keeps it until it returns.
    std::weak_ptr<Device> self_;
    // A GError from the feature access named: reported, cleared, and Aravis's own timeout
    // or a lost connection marks the camera lost. True when there was no error.
    bool ok(GError *&error, const char *what, const std::string &feature = std::string());
    void markLost(const char *why);

    std::string id_;
    // Set on the camera's thread at open and nulled there at release; read elsewhere
    // only by camera().
    std::atomic<ArvCamera *> camera_ {nullptr};
    gulong lostHandler_ = 0;
    // Set on Aravis's own timeout or "control-lost" (its heartbeat thread); never cleared.
    std::atomic<bool> lost_ {false};
    // Aravis's heartbeat thread is inside onControlLost (see release()).
    std::atomic<int> inLostHandler_ {0};
    std::atomic<bool> closed_ {false}; // released: no call may start

    // Guards jobs_ and the state of every queued or running Job.
    std::mutex jobsLock_;
    std::condition_variable jobsChanged_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool lastQueued_ = false;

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
    // Settings: only on the camera's thread.
    bool streaming_ = false; // acquisition started on the camera
    std::chrono::steady_clock::time_point streamStarted_;
    uint32_t bits_ = 8;
    bool debayer_ = false;
    uint32_t fullWidth_ = 0, fullHeight_ = 0; // at the current bin
    // Streaming, as the frame path sees it: cleared first by a stop.
    std::atomic<bool> live_ {false};

    // Guards stream_, geometry_ and dropReported_: the frame path holds it while it pops
    // and copies (waiting at most one frame wait, and never once live_ is cleared), the
    // camera's thread and stop while they install or take away the stream.
    std::mutex streamLock_;
    ArvStream *stream_ = nullptr;
    StreamGeometry geometry_;
    gint64 staleUs_ = 0; // a waiting frame older than this is skipped for a newer one
    bool dropReported_ = false; // this run's dropped frames were reported
};

// How many stream buffers a live run of frames of `payload` bytes gets (stream.cpp).
size_t streamBufferCount(size_t payload);

// Released devices whose thread has not finished with the camera yet; pendingReleases()
// gives it to tests.
extern std::atomic<int> pendingReleaseCount;
// Stops that returned before the camera's thread had done them (stopsPastTheirBound()).
extern std::atomic<int> lateStopCount;
// Device objects alive, released or not (devicesAlive()).
extern std::atomic<int> deviceCount;

// How long a call waits for the camera to answer. Aravis waits 500 ms for a GigE Vision
// acknowledge before it sends a command again, and 0.8 has no way to shorten that, so this
// outlasts two lost packets in a row within one call (2 x 500 ms, with room for the call's
// own transactions); a call on a clean link answers in milliseconds. Aravis's own
// retries (2.5 s for a register access) go on past it on the camera's thread, and only
// their failure counts as a loss.
constexpr std::chrono::milliseconds callWait {1600};
// How long StopTARNIXLive, CloseTARNIX and ReleaseTARNIXResource wait: they succeed
// whatever the camera does, and what they ask goes on, in turn, on the camera's thread, so
// they need not wait out a retry; this keeps Stop and close on a dead camera quick.
constexpr std::chrono::milliseconds stopWait {400};
// How long OpenTARNIX waits for a camera to connect and give its description.
constexpr std::chrono::milliseconds openWait {3000};

} // namespace tarnixgenicam

#endif
