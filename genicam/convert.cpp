/*
 * Describes a camera format by name, then rewrites its pixels as the SDK delivers them. The
 * SourceLayout filled by sourceLayout() is what toSdkFrame() relies on to read the source.
 * Conversion checks sizes before writing, copies whole blocks where the bytes already match, and
 * otherwise works sample by sample. No state is kept between calls.
 */
#include "convert.h"

#include "mapping.h"

#include <cstring>

namespace tarnixgenicam {

bool sourceLayout(const std::string &format, SourceLayout &layout)
{
    const uint32_t depth = formatDepth(format);
    // A depth of 0 marks a format that is not handled; `layout` is then left unchanged.
    if (!depth)
        return false;
    layout.depth = depth;
    layout.sampleBytes = depth > 8 ? 2 : 1;
    layout.channels = isRgb(format) ? 3 : 1;
    layout.redFirst = format == "RGB8";
    return true;
}

size_t frameBytes(uint32_t width, uint32_t height, uint32_t bits, uint32_t channels)
{
    // The cast makes the whole product size_t rather than 32-bit. For 1920x1080, 3 channels at 16
    // bits: 1920 * 1080 * 3 * 2 = 12441600.
    return size_t(width) * height * channels * (bits / 8);
}

size_t toSdkFrame(const uint8_t *source, size_t sourceLength, uint32_t width, uint32_t height,
                  const SourceLayout &layout, uint32_t bits, uint8_t *dest, size_t destLength)
{
    if (!source || !dest || (bits != 8 && bits != 16) || !layout.depth || layout.depth > 16
        || (layout.sampleBytes != 1 && layout.sampleBytes != 2)
        || (layout.channels != 1 && layout.channels != 3))
        return 0;
    const size_t pixels = size_t(width) * height;
    const size_t samples = pixels * layout.channels;
    const size_t outBytes = frameBytes(width, height, bits, layout.channels);
    if (sourceLength < pixels * layout.pixelBytes() || outBytes > destLength || !pixels)
        return 0;

    // Whole pixels are reordered red-first to blue-first; samples within a pixel keep place.
    const bool swap = layout.channels == 3 && layout.redFirst;
    // Mirrors the index within its pixel when swapping: sample 3 (c = 0) reads 5, 4 stays, and 5
    // (c = 2) reads 3. Two-byte samples are put together byte by byte, so the host's byte order
    // does not matter.
    auto sampleAt = [&](size_t i) -> uint32_t {
        if (swap) {
            const size_t c = i % 3;
            i = i - c + (2 - c);
        }
        if (layout.sampleBytes == 1)
            return source[i];
        return uint32_t(source[2 * i]) | uint32_t(source[2 * i + 1]) << 8;
    };

    if (bits == 8) {
        if (layout.sampleBytes == 1 && !swap) {
            std::memcpy(dest, source, samples);
            return outBytes;
        }
        if (layout.sampleBytes == 1) {
            for (size_t p = 0; p < pixels; ++p) {
                dest[3 * p] = source[3 * p + 2];
                dest[3 * p + 1] = source[3 * p + 1];
                dest[3 * p + 2] = source[3 * p];
            }
            return outBytes;
        }
        // Keeps the top eight bits: 12-bit 0xABC shifted by 4 gives 0xAB. Only two-byte samples
        // get here, and sourceLayout() gives those a depth above 8, so the subtraction cannot
        // wrap.
        const uint32_t shift = layout.depth - 8;
        for (size_t i = 0; i < samples; ++i)
            dest[i] = uint8_t(sampleAt(i) >> shift);
        return outBytes;
    }
    // Full-depth samples are already little-endian and left-aligned, so they are copied as they
    // are. Red-first ones still need the loop below, with a shift of 0.
    if (layout.depth == 16 && !swap) {
        std::memcpy(dest, source, samples * 2);
        return outBytes;
    }
    // The common 8-bit cases without the general per-sample lookup.
    if (layout.sampleBytes == 1 && !swap) {
        for (size_t i = 0; i < samples; ++i) {
            dest[2 * i] = 0;
            dest[2 * i + 1] = source[i];
        }
        return outBytes;
    }
    // Left-aligned in 16 bits; the low bits the camera did not give stay zero.
    const uint32_t shift = 16 - layout.depth;
    for (size_t i = 0; i < samples; ++i) {
        // 12-bit 0xABC becomes 0xABC0, stored as 0xC0 then 0xAB. The mask drops stray bits above
        // the depth: 0x1ABC also ends as 0xABC0.
        const uint32_t value = (sampleAt(i) << shift) & 0xffff;
        dest[2 * i] = uint8_t(value);
        dest[2 * i + 1] = uint8_t(value >> 8);
    }
    return outBytes;
}

} // namespace tarnixgenicam
