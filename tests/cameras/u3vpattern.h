// The emulated camera's picture: a pure function of frame index, sensor position and
// pixel format, so that tests can compute every byte a frame should hold.
#ifndef U3VPATTERN_H
#define U3VPATTERN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace u3v {

// PFNC codes of the formats the camera offers.
enum PixelFormat : uint32_t {
    Mono8 = 0x01080001,
    Mono16 = 0x01100007,
    BayerRG8 = 0x01080009,
    RGB8 = 0x02180014,
};

inline uint32_t pixelBytes(uint32_t format)
{
    return format == Mono16 ? 2 : format == RGB8 ? 3 : 1;
}

inline const char *pixelFormatName(uint32_t format)
{
    switch (format) {
    case Mono8: return "Mono8";
    case Mono16: return "Mono16";
    case BayerRG8: return "BayerRG8";
    case RGB8: return "RGB8";
    default: return "";
    }
}

// One 8-bit sample (channel 0..2 of RGB8; 0 otherwise) at sensor position (sx, sy). Odd
// factors, so that neighbours, rows and frames all differ.
inline uint8_t sample8(uint64_t frame, uint32_t sx, uint32_t sy, uint32_t channel = 0)
{
    return uint8_t(sx * 7u + sy * 31u + uint32_t(frame) * 13u + channel * 85u);
}

// A 16-bit sample: high and low bytes follow different rules, so swapped bytes show.
inline uint16_t sample16(uint64_t frame, uint32_t sx, uint32_t sy)
{
    return uint16_t((sample8(frame, sx, sy) << 8) | uint8_t(sx * 3u + sy * 5u + uint32_t(frame)));
}

// The sensor position of output pixel (x, y): offsets are in binned pixels, and binning
// takes the first sensor pixel of each bin.
inline void sensorPosition(uint32_t x, uint32_t y, uint32_t offsetX, uint32_t offsetY,
                           uint32_t binX, uint32_t binY, uint32_t &sx, uint32_t &sy)
{
    sx = (offsetX + x) * binX;
    sy = (offsetY + y) * binY;
}

// The raw bytes of pixel (x, y) of frame `frame`, as the camera sends them (little endian).
inline void rawPixel(uint32_t format, uint64_t frame, uint32_t x, uint32_t y, uint32_t offsetX,
                     uint32_t offsetY, uint32_t binX, uint32_t binY, uint8_t *out)
{
    uint32_t sx, sy;
    sensorPosition(x, y, offsetX, offsetY, binX, binY, sx, sy);
    if (format == Mono16) {
        const uint16_t v = sample16(frame, sx, sy);
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
    } else if (format == RGB8) {
        for (uint32_t c = 0; c < 3; ++c)
            out[c] = sample8(frame, sx, sy, c);
    } else {
        out[0] = sample8(frame, sx, sy);
    }
}

// A whole frame's payload: width x height pixels, rows without padding.
inline void fillFrame(uint32_t format, uint64_t frame, uint32_t width, uint32_t height,
                      uint32_t offsetX, uint32_t offsetY, uint32_t binX, uint32_t binY,
                      uint8_t *out)
{
    const uint32_t bytes = pixelBytes(format);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x, out += bytes)
            rawPixel(format, frame, x, y, offsetX, offsetY, binX, binY, out);
}

} // namespace u3v

#endif
