// The emulated GigE Vision camera for other processes, on 127.0.0.1:3956 of the network
// namespace it runs in (run it in one of its own with only lo up: discovery broadcasts).
// Prints "ready" once it answers, then takes commands on stdin, one a line: restart,
// silent, answer, stall MS, counters, quit (or end of input).
//
//   fake-gige-camera [--layout float-noinc|float-inc|integer|converter] [--size WxH]
//                    [--fps RATE (0: as fast as it can)] [--serial TEXT] [--mono]
//                    [--loss RATIO] [--bursts RATE] [--burst-length K] [--seed N]
//                    [--no-resend] [--resend-ratio RATIO] [--resend-max-age FRAMES]
//                    [--resend-delay MS] [--duplicate RATIO] [--reorder WINDOW]
//                    [--start-delay MS] [--ring MIB]
#include "gigecamera.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The counters come as one snapshot taken by counters(), so the numbers on a line belong together.
// The casts give printf the exact type %llu needs, whatever the fields' own type. Nothing is
// flushed here: the command loop's "ok" does that, or the end of the program.
void printCounters(const gige::GigeCamera &camera)
{
    const gige::GigeCounters c = camera.counters();
    std::printf("frames_sent=%llu packets_sent=%llu packets_lost=%llu resend_requests=%llu "
                "packets_resent=%llu resends_refused=%llu heartbeat_lapses=%llu\n",
                (unsigned long long)c.framesSent, (unsigned long long)c.packetsSent,
                (unsigned long long)c.packetsLost, (unsigned long long)c.resendRequests,
                (unsigned long long)c.packetsResent, (unsigned long long)c.resendsRefused,
                (unsigned long long)c.heartbeatLapses);
}

// Accepts text that is a number from first to last character and lies in [low, high]: "0.5" passes
// for a ratio, "0.5x" stops at the x and fails. Null (an option with no argument after it) and
// empty text fail too, as does NaN, which fails both comparisons. value may be overwritten even
// when the result is false.
bool number(const char *text, double low, double high, double &value)
{
    char *end = nullptr;
    value = text ? std::strtod(text, &end) : 0;
    return text && end != text && *end == '\0' && value >= low && value <= high;
}

} // namespace

int main(int argc, char **argv)
{
    gige::GigeOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null after the last argument, which makes the options that need a value fall through to
        // the usage text.
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        double v = 0;
        bool ok = true;
        if (arg == "--layout" && next && u3v::parseLayout(next, o.layout))
            ++i;
        else if (arg == "--size" && next
                 && std::sscanf(next, "%ux%u", &o.sensorWidth, &o.sensorHeight) == 2)
            ++i;
        else if (arg == "--fps" && number(next, 0, 1e6, v))
            o.framesPerSecond = v, ++i;
        else if (arg == "--mono")
            o.colour = false;
        else if (arg == "--serial" && next)
            o.identity.serial = argv[++i];
        else if (arg == "--loss" && number(next, 0, 1, v))
            o.loss = v, ++i;
        else if (arg == "--bursts" && number(next, 0, 1, v))
            o.burstRate = v, ++i;
        else if (arg == "--burst-length" && number(next, 1, 1e6, v))
            o.burstLength = uint32_t(v), ++i;
        else if (arg == "--seed" && number(next, 0, 4e9, v))
            o.seed = uint32_t(v), ++i;
        else if (arg == "--no-resend")
            o.resend = false;
        else if (arg == "--resend-ratio" && number(next, 0, 100, v))
            o.resendRatio = v, ++i;
        else if (arg == "--resend-max-age" && number(next, 1, 1e6, v))
            o.resendMaxAge = uint32_t(v), ++i;
        else if (arg == "--resend-delay" && number(next, 0, 60000, v))
            o.resendDelayMs = uint32_t(v), ++i;
        else if (arg == "--duplicate" && number(next, 0, 1, v))
            o.duplicate = v, ++i;
        else if (arg == "--reorder" && number(next, 0, 1e6, v))
            o.reorderWindow = uint32_t(v), ++i;
        else if (arg == "--start-delay" && number(next, 0, 60000, v))
            o.startDelayMs = uint32_t(v), ++i;
        else if (arg == "--ring" && number(next, 1, 1e5, v))
            o.ringMiB = uint32_t(v), ++i;
        else
            ok = false;
        // A bad value ends here like an unknown option: "--loss 1.5" fails its own test, matches
        // no later branch and reaches the last else.
        if (!ok) {
            std::fprintf(stderr,
                         "usage: %s [--layout float-noinc|float-inc|integer|converter] "
                         "[--size WxH] [--fps RATE] [--serial TEXT] [--mono] [--loss RATIO] "
                         "[--bursts RATE] [--burst-length K] [--seed N] [--no-resend] "
                         "[--resend-ratio RATIO] [--resend-max-age FRAMES] [--resend-delay MS] "
                         "[--duplicate RATIO] [--reorder WINDOW] [--start-delay MS] "
                         "[--ring MIB]\n",
                         argv[0]);
            // 2 stands for a wrong command line, 1 below for a camera that could not start.
            return 2;
        }
    }
    gige::GigeCamera camera(o);
    std::string error;
    if (!camera.start(&error)) {
        std::fprintf(stderr, "fake-gige-camera: %s\n", error.c_str());
        return 1;
    }
    // Printed after start() has bound the sockets and launched the threads, so a parent that waits
    // for this line can send at once. Without the flush it would sit in the buffer when stdout is
    // a pipe.
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    // End of input ends the loop like quit, so the camera goes away when its parent closes the
    // pipe.
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "restart") {
            camera.restart();
        } else if (command == "silent") {
            camera.setSilent(true);
        } else if (command == "answer") {
            camera.setSilent(false);
        } else if (command == "stall") {
            int ms = 0;
            // A missing, non-numeric or negative time is reported on stderr, and continue skips
            // the "ok" reply.
            if (!(words >> ms) || ms < 0) {
                std::fprintf(stderr, "fake-gige-camera: stall needs milliseconds\n");
                continue;
            }
            camera.stall(ms);
        } else if (command == "counters") {
            printCounters(camera);
        } else if (command == "quit") {
            // Leaves before the "ok" below: the answer to quit is the final counters line.
            break;
        } else if (!command.empty()) {
            std::fprintf(stderr, "fake-gige-camera: unknown command \"%s\"\n", command.c_str());
            continue;
        }
        // Sent once the command has taken effect, so the parent can use it to keep in step. A
        // blank line gets no reply, and the output of counters comes before its "ok".
        if (!command.empty()) {
            std::printf("ok %s\n", command.c_str());
            std::fflush(stdout);
        }
    }
    // The camera still runs here; its destructor stops the threads when main returns.
    printCounters(camera);
    return 0;
}
