// Camera pixels to the SDK's frame layout: pure functions, no Aravis.
//
// Frames leave the library as the simulated camera's do: 8-bit samples, or 16-bit
// little-endian samples with the most significant bits in the high byte (the display
// shows that byte); colour as blue, green, red per pixel.
#ifndef GENICAM_CONVERT_H
#define GENICAM_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnixgenicam {

// How a camera pixel format lies in memory.
struct SourceLayout
{
    uint32_t depth = 0; // significant bits per sample
    uint32_t sampleBytes = 0; // 1 or 2 (little-endian, right-aligned)
    uint32_t channels = 0; // 1, or 3 for RGB8 / BGR8
    bool redFirst = false; // RGB8: red, green, blue

    size_t pixelBytes() const { return size_t(sampleBytes) * channels; }
};

// False for formats the library does not unpack (packed, YUV, ...).
bool sourceLayout(const std::string &format, SourceLayout &layout);

// Bytes of a frame of `channels` samples of `bits` per pixel.
size_t frameBytes(uint32_t width, uint32_t height, uint32_t bits, uint32_t channels);

// Converts width x height pixels of `source` (at least width*height*pixelBytes() bytes in
// `sourceLength`) to `bits` (8 or 16) per sample in `dest`. Returns the bytes written, or
// 0, writing nothing, when the source is short, the frame would not fit in `destLength`,
// or the request makes no sense.
size_t toSdkFrame(const uint8_t *source, size_t sourceLength, uint32_t width, uint32_t height,
                  const SourceLayout &layout, uint32_t bits, uint8_t *dest, size_t destLength);

} // namespace tarnixgenicam

#endif
