// The SDK entry points: fault lookup, handle lookup and argument checks, the journal line.
// Each call holds the global lock except while it waits or copies a frame.
#include "functions.h"
#include "simulator.h"
#include "tarnix.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

using namespace tarnixsim;

namespace {

using Lock = std::lock_guard<std::mutex>;
// A journal line's arguments.
using Args = std::vector<std::string>;

// OpenTARNIX adds 0x40 times a running count to this base. The count is raised before use, so
// count 1 gives 0x5a100040 and count 2 gives 0x5a100080, and no handle equals the base itself.
const uintptr_t firstHandle = 0x5a100000;

std::string str(int64_t value)
{
    return std::to_string(value);
}

// Reads through the caller's pointer, so callers first check that the call succeeded; otherwise
// they log "-" themselves. A null pointer also gives "-".
template<typename T> std::string written(const T *out)
{
    return out ? std::to_string(*out) : "-";
}

// Overload resolution prefers this non-template over the template above for double pointers, so
// doubles go through numberText and not std::to_string, which always prints six decimals.
std::string written(const double *out)
{
    return out ? numberText(*out) : "-";
}

// T is deduced from both arguments and they must agree exactly, which is why a literal needs a
// cast, as in uint32_t(16).
template<typename T> void put(T *out, T value)
{
    if (out)
        *out = value;
}

// Ids and mode names into the caller's 40-byte buffer; with unterminated text on, padded
// to fill all of it without a NUL.
void putText(const Simulator &g, const std::string &text, char *buffer)
{
    // At most 39 characters are copied, leaving at least one byte for the NUL or the padding. A
    // 45-character text is cut to 39, and byte 39 becomes the NUL, or '_' with unterminated text
    // on.
    const size_t length = std::min<size_t>(text.size(), TARNIX_TEXT_LENGTH - 1);
    std::memcpy(buffer, text.data(), length);
    if (g.unterminatedText)
        std::memset(buffer + length, '_', TARNIX_TEXT_LENGTH - length);
    else
        buffer[length] = '\0';
}

// The buffer may hold no NUL after putText, so its full length goes along as the limit.
std::string textWritten(const char *buffer, bool wasWritten)
{
    return wasWritten ? quotedText(buffer, TARNIX_TEXT_LENGTH) : "-";
}

// A frame into `buffer`; on 0 with `delivered` set, `reported` is the geometry to hand out.
int frame(Simulator &g, std::unique_lock<std::mutex> &lock, TarnixHandle handle, uint8_t *buffer,
          FrameShape &reported, bool &delivered)
{
    // A fault returns before `delivered` is set, so even a fault status of 0 leaves the buffer and
    // the caller's geometry untouched.
    if (const auto status = g.faults.take("GetTARNIXLiveFrame"))
        return *status;
    // This shared pointer keeps the session alive while the lock is given up below; CloseTARNIX
    // may erase it from the registry meanwhile.
    const std::shared_ptr<Session> session = g.find(handle);
    if (!session || !buffer)
        return -1;
    // Wait here with no time limit until the release count moves. Comparing the count and not the
    // hang flag lets this caller go even if hanging is switched on again before it wakes. It then
    // reports 1, no frame yet.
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
        // Checked again after each wait, because another thread may have stopped or closed the
        // camera while the lock was free. A session that was never started also ends here.
        if (!session->open || !session->live())
            return -1;
        const SteadyClock::time_point now = SteadyClock::now();
        // Unpaced, a frame is taken at once and the deadline plays no part.
        if (g.unpaced) {
            index = session->takeNext(now, g.counters);
            break;
        }
        session->advance(now, g.counters);
        if (const auto newest = session->takeNewest(g.counters)) {
            index = *newest;
            break;
        }
        // Tested only after trying for a frame, so one that falls due right at the deadline is
        // still delivered, and each call makes at least one attempt.
        if (now >= deadline)
            return 1;
        // Sleep to the earlier of the two times: with the next frame due in 3 ms it wakes after 3
        // ms, with one due in 50 ms it wakes at the 10 ms deadline and returns 1. A changed
        // parameter, a stop or a close wakes it sooner, and the loop then works out the due time
        // afresh.
        g.wake.wait_until(lock, std::min(session->nextDue(), deadline));
    }

    // Take copies of all that the unlocked part needs, since other calls may change the session or
    // the simulator once the lock is released.
    const FrameShape shape = session->shape();
    const SceneParams scene = session->scene();
    std::shared_ptr<const Pattern> pattern = session->pattern;
    const FrameShape forced = g.forcedShape;
    lock.unlock();
    // The cached pattern fits only the scene it was made for. A missing or outdated one is
    // replaced by a local one first, without the lock, so other calls can go on.
    const bool stale = !pattern || !(pattern->params() == scene);
    if (stale)
        pattern = std::make_shared<const Pattern>(scene);
    pattern->copyFrame(index, buffer);
    // The frame's first four bytes carry the low 32 bits of its index, lowest byte first: index
    // 258 is stored as 2, 1, 0, 0. A frame of fewer than four bytes gets only as many as it has.
    const size_t stamp = std::min<size_t>(4, shape.bytes());
    for (size_t i = 0; i < stamp; ++i)
        buffer[i] = uint8_t(index >> (8 * i));
    // The caller writes its journal line after this returns and relies on holding the lock again.
    lock.lock();
    // Keep the new pattern for later frames only if the scene is still the one it was built for; a
    // setting may have changed during the copy.
    if (stale && session->open && session->scene() == scene)
        session->pattern = pattern;
    // One nonzero field is enough to replace the whole reported geometry, so a forced width alone
    // reports height, bpp and channels as 0. The pixels in the buffer keep the real shape.
    const bool isForced = forced.width || forced.height || forced.bpp || forced.channels;
    reported = isForced ? forced : shape;
    delivered = true;
    return 0;
}

// The shape of most entry points: under the lock, a fault set for `function` (and
// `controlId`) answers in the call's place; otherwise `act` runs on the handle's session,
// and an unknown handle gives -1. The journal line takes `args(result)`.
template<typename Act, typename Args>
int sessionCall(const char *function, int controlId, TarnixHandle handle, Act act, Args args)
{
    Simulator &g = simulator();
    // Held until the journal line is added, so the lines stand in the order in which the calls
    // took effect.
    Lock lock(g.mutex);
    int result = -1;
    // Asked before the handle lookup, so a fault also answers for an unknown handle. Functions
    // without a control pass -1 as controlId.
    if (const auto status = g.faults.take(function, controlId))
        result = *status;
    else if (const auto session = g.find(handle))
        result = act(g, *session);
    // `args` runs after `act`, so it can log what `act` wrote through the caller's pointers.
    g.journal.add(callLine(function, args(result), str(result)));
    return result;
}

// Every name of the function list is one of the SDK's functions, defined below.
#define TARNIX_SIM_DECLARED(function) static_assert(std::is_function_v<decltype(function)>);
// Checks one direction only: a listed name must be a declared function, but a function left off
// the list goes unnoticed.
TARNIX_SIM_FUNCTIONS(TARNIX_SIM_DECLARED)
#undef TARNIX_SIM_DECLARED

} // namespace

extern "C" {

int InitTARNIXResource(void)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    // __func__ is both the key for faults and the name in the journal, so renaming an entry point
    // changes both.
    const int result = g.faults.take(__func__).value_or(0);
    g.journal.add(callLine(__func__, {}, str(result)));
    return result;
}

// Sessions are left as they are; open handles keep working afterwards.
int ReleaseTARNIXResource(void)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    const int result = g.faults.take(__func__).value_or(0);
    g.journal.add(callLine(__func__, {}, str(result)));
    return result;
}

uint32_t ScanTARNIX(void)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    // The result is a count and not a status, so a fault of any value, even 0, reads as no
    // cameras.
    const uint32_t result = g.faults.take(__func__) ? 0 : uint32_t(g.cameras.size());
    g.journal.add(callLine(__func__, {}, str(result)));
    return result;
}

int GetTARNIXId(uint32_t index, char *id)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    int result = -1;
    if (const auto status = g.faults.take(__func__)) {
        result = *status;
    } else if (id && index < g.cameras.size()) {
        putText(g, g.cameras[index].id, id);
        result = 0;
    }
    // The pointer is tested besides the result because a fault status of 0 can come with a null
    // `id`.
    g.journal.add(
        callLine(__func__, {str(index), textWritten(id, result == 0 && id)}, str(result)));
    return result;
}

// Failure shows only as a null handle, whatever status a fault carries. Opening the same id twice
// makes two independent sessions with different handles.
TarnixHandle OpenTARNIX(const char *id)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    TarnixHandle handle = nullptr;
    if (!g.faults.take(__func__) && id) {
        // The id may come from putText without a NUL, so no more than 40 bytes are read. Padding
        // counts as part of the id: "cam" followed by 37 underscores does not match a camera
        // called "cam".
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
    g.journal.add(callLine(__func__, {quotedText(id, TARNIX_TEXT_LENGTH)}, pointerText(handle)));
    return handle;
}

int GetTARNIXNumberOfReadModes(TarnixHandle handle, uint32_t *count)
{
    return sessionCall(
        __func__, -1, handle,
        [&](Simulator &, Session &session) {
            if (!count)
                return -1;
            *count = uint32_t(session.model().readModes.size());
            return 0;
        },
        [&](int result) -> Args {
            return {pointerText(handle), result == 0 && count ? written(count) : "-"};
        });
}

int GetTARNIXReadModeName(TarnixHandle handle, uint32_t index, char *name)
{
    return sessionCall(
        __func__, -1, handle,
        [&](Simulator &g, Session &session) {
            if (!name || index >= session.model().readModes.size())
                return -1;
            putText(g, session.model().readModes[index], name);
            return 0;
        },
        [&](int result) -> Args {
            return {pointerText(handle), str(index), textWritten(name, result == 0 && name)};
        });
}

int SetTARNIXReadMode(TarnixHandle handle, uint32_t index)
{
    return sessionCall(
        __func__, -1, handle,
        [&](Simulator &, Session &session) { return session.setReadMode(index); },
        [&](int) -> Args {
            return {pointerText(handle), str(index)};
        });
}

int SetTARNIXStreamMode(TarnixHandle handle, uint8_t mode)
{
    return sessionCall(
        __func__, -1, handle,
        [&](Simulator &, Session &session) { return session.setStreamMode(mode); },
        [&](int) -> Args {
            return {pointerText(handle), str(mode)};
        });
}

int InitTARNIX(TarnixHandle handle)
{
    return sessionCall(
        __func__, -1, handle,
        [](Simulator &, Session &session) {
            session.init();
            return 0;
        },
        [&](int) -> Args { return {pointerText(handle)}; });
}

int IsTARNIXControlAvailable(TarnixHandle handle, int controlId)
{
    // The controlId goes to the fault lookup too, so a fault can be set for one control.
    return sessionCall(
        __func__, controlId, handle,
        [&](Simulator &, Session &session) { return session.model().has(controlId) ? 0 : -1; },
        [&](int) -> Args {
            return {pointerText(handle), str(controlId)};
        });
}

int GetTARNIXChipInfo(TarnixHandle handle, double *chipWidth, double *chipHeight,
                      uint32_t *imageWidth, uint32_t *imageHeight, double *pixelWidth,
                      double *pixelHeight, uint32_t *bpp)
{
    return sessionCall(
        __func__, -1, handle,
        [&](Simulator &, Session &session) {
            // Null out-pointers are skipped, not an error.
            const CameraModel &m = session.model();
            // The chip size is pixels times pixel size, divided by 1000: 6000 pixels of size 4.0
            // give 24.
            put(chipWidth, m.width * m.pixelSize / 1000);
            put(chipHeight, m.height * m.pixelSize / 1000);
            put(imageWidth, m.width);
            put(imageHeight, m.height);
            put(pixelWidth, m.pixelSize);
            put(pixelHeight, m.pixelSize);
            put(bpp, uint32_t(16));
            return 0;
        },
        [&](int result) -> Args {
            const bool done = result == 0;
            return {pointerText(handle),
                    done ? written(chipWidth) : "-",
                    done ? written(chipHeight) : "-",
                    done ? written(imageWidth) : "-",
                    done ? written(imageHeight) : "-",
                    done ? written(pixelWidth) : "-",
                    done ? written(pixelHeight) : "-",
                    done ? written(bpp) : "-"};
        });
}

int GetTARNIXParamMinMaxStep(TarnixHandle handle, int controlId, double *min, double *max,
                             double *step)
{
    return sessionCall(
        __func__, controlId, handle,
        [&](Simulator &, Session &session) {
            const CameraModel &m = session.model();
            const auto range = m.controls.find(controlId);
            // The model must both have the control and hold a range for it. Otherwise the call
            // fails with the out-pointers untouched.
            if (!m.has(controlId) || range == m.controls.end())
                return -1;
            put(min, range->second.min);
            put(max, range->second.max);
            put(step, range->second.step);
            return 0;
        },
        [&](int result) -> Args {
            const bool done = result == 0;
            return {pointerText(handle), str(controlId), done ? written(min) : "-",
                    done ? written(max) : "-", done ? written(step) : "-"};
        });
}

int SetTARNIXParam(TarnixHandle handle, int controlId, double value)
{
    return sessionCall(
        __func__, controlId, handle,
        [&](Simulator &g, Session &session) {
            const SteadyClock::time_point now = SteadyClock::now();
            // Bring the session up to the present first, so that the time already passed is dealt
            // with under the old value.
            if (!g.unpaced)
                session.advance(now, g.counters);
            const int result = session.setParam(controlId, value, now);
            g.wake.notify_all(); // the next frame may be due at another time now
            return result;
        },
        [&](int) -> Args {
            return {pointerText(handle), str(controlId), numberText(value)};
        });
}

int SetTARNIXDebayerOnOff(TarnixHandle handle, bool on)
{
    return sessionCall(
        __func__, -1, handle, [&](Simulator &, Session &session) { return session.setDebayer(on); },
        [&](int) -> Args {
            return {pointerText(handle), on ? "true" : "false"};
        });
}

int SetTARNIXBinMode(TarnixHandle handle, uint32_t binX, uint32_t binY)
{
    return sessionCall(
        __func__, -1, handle,
        [&](Simulator &, Session &session) { return session.setBin(binX, binY); },
        [&](int) -> Args {
            return {pointerText(handle), str(binX), str(binY)};
        });
}

int SetTARNIXResolution(TarnixHandle handle, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height)
{
    return sessionCall(
        __func__, -1, handle,
        [&](Simulator &, Session &session) { return session.setResolution(x, y, width, height); },
        [&](int) -> Args {
            return {pointerText(handle), str(x), str(y), str(width), str(height)};
        });
}

uint32_t GetTARNIXMemLength(TarnixHandle handle)
{
    Simulator &g = simulator();
    Lock lock(g.mutex);
    uint32_t result = 0;
    // Failure is 0 here and not -1, which as an unsigned length would read as about 4 GB.
    if (g.faults.take(__func__))
        result = 0;
    else if (const auto session = g.find(handle))
        result = session->model().memLength();
    g.journal.add(callLine(__func__, {pointerText(handle)}, str(result)));
    return result;
}

int BeginTARNIXLive(TarnixHandle handle)
{
    return sessionCall(
        __func__, -1, handle,
        [](Simulator &, Session &session) { return session.begin(SteadyClock::now()); },
        [&](int) -> Args { return {pointerText(handle)}; });
}

int StopTARNIXLive(TarnixHandle handle)
{
    return sessionCall(
        __func__, -1, handle,
        [](Simulator &g, Session &session) {
            // Catch up to the present while the stream is still live; after stop() it would be too
            // late.
            if (!g.unpaced)
                session.advance(SteadyClock::now(), g.counters);
            session.stop();
            // A thread waiting in GetTARNIXLiveFrame wakes, finds the session no longer live and
            // returns -1 without sitting out its deadline.
            g.wake.notify_all();
            return 0;
        },
        [&](int) -> Args { return {pointerText(handle)}; });
}

int GetTARNIXLiveFrame(TarnixHandle handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                       uint32_t *channels, uint8_t *buffer)
{
    Simulator &g = simulator();
    // A unique_lock, unlike the lock_guard of the other entry points, because frame() releases it
    // while it waits and copies.
    std::unique_lock<std::mutex> lock(g.mutex);
    FrameShape reported;
    bool done = false;
    const int result = frame(g, lock, handle, buffer, reported, done);
    // `done` and not `result == 0` decides, because a fault may return 0 without any frame.
    if (done) {
        // Null geometry pointers are skipped, not an error.
        put(width, reported.width);
        put(height, reported.height);
        put(bpp, reported.bpp);
        put(channels, reported.channels);
    }
    // Added once the call is over, so calls that other threads finished during the wait come
    // earlier in the journal.
    g.journal.add(callLine(__func__,
                           {pointerText(handle), done ? written(width) : "-",
                            done ? written(height) : "-", done ? written(bpp) : "-",
                            done ? written(channels) : "-", buffer ? "buf" : "0x0"},
                           str(result)));
    return result;
}

int CloseTARNIX(TarnixHandle handle)
{
    return sessionCall(
        __func__, -1, handle,
        [&](Simulator &g, Session &session) {
            if (!g.unpaced)
                session.advance(SteadyClock::now(), g.counters);
            session.stop();
            // Erasing the handle is not enough: a thread inside frame() may still hold this
            // session, and it learns of the close from this flag.
            session.open = false;
            // `session` stays valid after this, as sessionCall still holds a shared pointer to it.
            // Closing the same handle again finds no session and gives -1.
            g.sessions.erase(handle);
            g.wake.notify_all();
            return 0;
        },
        [&](int) -> Args { return {pointerText(handle)}; });
}

} // extern "C"
