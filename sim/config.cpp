// Environment settings, read once when the library is first used.
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnixsim {

namespace {

void ignoring(const char *name, const char *value, const char *expected)
{
    std::fprintf(stderr, "tarnix sim: ignoring %s=\"%s\" (expected %s)\n", name, value, expected);
}

} // namespace

void applyEnvironment(Simulator &g)
{
    if (const char *value = std::getenv("TARNIX_SIM_CAMERAS")) {
        if (!parseCameraList(value, g.cameras))
            ignoring("TARNIX_SIM_CAMERAS", value, "e.g. color:1920x1080,mono:2048x1536");
    }
    if (const char *value = std::getenv("TARNIX_SIM_FAIL")) {
        if (!parseFaultList(value, g.faults))
            ignoring("TARNIX_SIM_FAIL", value, "e.g. SetTARNIXBinMode,SetTARNIXParam:8");
    }
    if (const char *value = std::getenv("TARNIX_SIM_TRACE")) {
        if (*value) {
            if (std::FILE *file = std::fopen(value, "a"))
                g.journal.setTrace(file);
            else
                ignoring("TARNIX_SIM_TRACE", value, "a file that can be written");
        }
    }
    if (const char *value = std::getenv("TARNIX_SIM_UNPACED")) {
        const std::string text = value;
        if (text == "1")
            g.unpaced = true;
        else if (!text.empty() && text != "0")
            ignoring("TARNIX_SIM_UNPACED", value, "1 or 0");
    }
}

} // namespace tarnixsim
