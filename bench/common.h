// What the benchmarks of moravel_bench share: the label's size, the frame sizes and
// layouts they run, random frames, and the text of their tables.
#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bench {

constexpr int labelWidth = 511;
constexpr int labelHeight = 321;

struct Layout
{
    const char *name;
    uint32_t bpp;
    uint32_t channels;
};
// RAW16 reaches the display as MONO16 does: 16-bit samples, one channel.
const Layout layouts[] = {{"MONO8", 8, 1}, {"MONO16", 16, 1}, {"RAW16", 16, 1}, {"RGB24", 8, 3}};

struct FrameSize
{
    uint32_t width;
    uint32_t height;
};
const FrameSize frameSizes[] = {{1920, 1080}, {4096, 2160}};

inline size_t frameBytes(FrameSize size, const Layout &layout)
{
    return size_t(size.width) * size.height * layout.bpp / 8 * layout.channels;
}

// Random frame bytes, made once per size and layout.
inline const std::vector<uint8_t> &frame(FrameSize size, const Layout &layout)
{
    static std::map<std::string, std::vector<uint8_t>> frames;
    const std::string key = std::to_string(size.width) + "x" + std::to_string(size.height) + "/"
        + std::to_string(layout.bpp * layout.channels);
    std::vector<uint8_t> &bytes = frames[key];
    if (bytes.empty()) {
        bytes.resize(frameBytes(size, layout));
        std::mt19937 random(1);
        for (uint8_t &byte : bytes)
            byte = uint8_t(random());
    }
    return bytes;
}

inline std::string sizeText(FrameSize size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

inline std::string msText(double ms)
{
    if (ms < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f" : "%.1f", ms);
    return text;
}

inline std::string ratioText(double numerator, double denominator)
{
    if (numerator < 0 || denominator <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fx", numerator / denominator);
    return text;
}

inline double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Each part's table, printed to stdout (moravel_bench.cpp runs them in turn).
// The display path against the literal one and OpenCV (Google Benchmark, best of five).
void runDisplayBenchmarks();
// The display slot against one memcpy of the same frame, in pairs.
void printSlotAgainstCopy(int pairs);
// The capture thread's run loop against the unpaced simulated camera.
void printPump(double seconds);
// The window end to end on the simulated camera.
void printEndToEnd(double seconds);

} // namespace bench

#endif
