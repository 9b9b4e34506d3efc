// The emulated USB3 Vision camera for other processes: prints UMOCKDEV_DIR=<dir> once it is
// plugged in, then takes commands on stdin, one a line: unplug, replug, stall MS, halt,
// quit (or end of input). Run it, and the programs that use the camera, with
// LD_PRELOAD=libumockdev-preload.so.0; give those programs the printed UMOCKDEV_DIR.
//
//   fake-u3v-camera [--layout float-noinc|float-inc|integer|converter]
//                   [--size WIDTHxHEIGHT] [--fps RATE] [--serial TEXT] [--mono]
//                   [--link BYTES_PER_SECOND]
#include "u3vcamera.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char **argv)
{
    u3v::CameraOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--layout" && next && u3v::parseLayout(next, options.layout)) {
            ++i;
        } else if (arg == "--size" && next
                   && std::sscanf(next, "%ux%u", &options.sensorWidth, &options.sensorHeight) == 2) {
            ++i;
        } else if (arg == "--fps" && next && std::atof(next) > 0) {
            options.framesPerSecond = std::atof(argv[++i]);
        } else if (arg == "--link" && next && std::atof(next) >= 1e7 && std::atof(next) <= 4e9) {
            options.linkBytesPerSecond = uint32_t(std::atof(argv[++i]));
        } else if (arg == "--mono") {
            options.colour = false;
        } else if (arg == "--serial" && next) {
            options.identity.serial = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--layout float-noinc|float-inc|integer|converter] "
                         "[--size WxH] [--fps RATE] [--serial TEXT] [--mono] [--link BYTES/S]\n",
                         argv[0]);
            return 2;
        }
    }
    u3v::U3vCamera camera(options);
    std::string error;
    if (!camera.start(&error)) {
        std::fprintf(stderr, "fake-u3v-camera: %s\n", error.c_str());
        return 1;
    }
    std::printf("UMOCKDEV_DIR=%s\n", camera.umockdevDir().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "unplug") {
            camera.unplug();
        } else if (command == "replug") {
            camera.replug();
        } else if (command == "stall") {
            int ms = 0;
            if (words >> ms && ms >= 0)
                camera.stall(ms);
            else
                std::fprintf(stderr, "fake-u3v-camera: stall needs milliseconds\n");
        } else if (command == "halt") {
            camera.haltStream();
        } else if (command == "quit") {
            break;
        } else if (!command.empty()) {
            std::fprintf(stderr, "fake-u3v-camera: unknown command \"%s\"\n", command.c_str());
            continue;
        }
        if (!command.empty()) {
            std::printf("ok %s\n", command.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
