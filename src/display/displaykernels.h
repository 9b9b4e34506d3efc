// The display's kernels, laid out as pixman and libyuv lay out theirs: one file for each
// instruction set, each function named with its set's suffix (displaykernels_plain.cpp,
// displaykernels_sse41.cpp for SSSE3 and SSE4.1, displaykernels_avx2.cpp), and one table
// for each set, from which displaykernels.cpp picks the processor's.
//
// The sets are given to each function (__attribute__((target(...)))), not to each file
// (-mssse3, -mavx2): a file compiled for AVX2 would compile every library template and
// inline function it uses (std::vector's, std::min, Qt's) for AVX2 too, and the linker
// keeps one copy of each for the whole program, which may be that one and fault on a
// processor without AVX2. So only the marked functions use the wider sets; what they
// call they inline, or call at the baseline. The AVX2 file still gets a file option of its
// own under MinGW, and it alone (see CMakeLists.txt).
#ifndef DISPLAYKERNELS_H
#define DISPLAYKERNELS_H

#include "scalingweights.h"

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MORAVEL_X86_KERNELS 1
#endif

namespace display {

// A source row's shown samples at 8 bits, widened to 16 so that the box kernels multiply
// them as loaded, in planes `stride` samples apart: grey in plane 0; colour as RGB32
// stores it, blue (the camera's first sample) in plane 0, green, red. The planes have room
// after the row for the box kernels' whole-vector reads.
using Unpack = void (*)(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
// Horizontal boxes of a row's `count` planes: out[i] = the weighted sum of output sample
// i (up to 255 << 14) shifted right by `shift`, the planes' outputs one after the other.
using Box = void (*)(const uint16_t *planes, size_t stride, int count, const Axis &x, int shift,
                     uint32_t *out);
struct Job;
// Output rows y0 to y1 of a job (the row driver, scalerows.h, built for one set).
using Rows = void (*)(const Job &job, int y0, int y1);

// Samples of room after each plane of a row.
constexpr size_t planePadding = 32;

struct Kernels
{
    Unpack unpack = nullptr;
    Box box = nullptr;
    Rows rows = nullptr;
    int planes = 1;
};

// One frame scaled into one picture.
struct Job
{
    const uint8_t *src;
    size_t rowBytes;
    int sourceWidth, sourceHeight, pictureWidth; // in pixels
    Kernels kernels;
    Axis x, y;
    uint32_t *dst; // Format_RGB32 rows, without padding
};

// The kernels for samples of `bpp` bits in `channels` channels on this processor, with no
// unpack for a layout they do not convert (8 or 16 bits, 1 or 3 channels).
Kernels kernelsFor(uint32_t bpp, uint32_t channels);

// Plain C++, for every processor; the vector kernels do their last few outputs with these.
void unpackGrey8Plain(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
void unpackGrey16Plain(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
void unpackColour24Plain(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
void unpackColour48Plain(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
// boxRowPlain from output `from` on.
void boxRowFromPlain(size_t from, const uint16_t *planes, size_t stride, int count,
                     const Axis &x, int shift, uint32_t *out);
void boxRowPlain(const uint16_t *planes, size_t stride, int count, const Axis &x, int shift,
                 uint32_t *out);
void scaleRowsPlain(const Job &job, int y0, int y1);

#ifdef MORAVEL_X86_KERNELS
// SSSE3 (pshufb) and SSE4.1 (pmulld in the row driver), which processors have together.
void unpackGrey16Ssse3(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
void unpackColour24Ssse3(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
void unpackColour48Ssse3(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
void boxRowSse41(const uint16_t *planes, size_t stride, int count, const Axis &x, int shift,
                 uint32_t *out);
void scaleRowsSse41(const Job &job, int y0, int y1);

void unpackGrey16Avx2(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
void unpackColour24Avx2(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
void boxRowAvx2(const uint16_t *planes, size_t stride, int count, const Axis &x, int shift,
                uint32_t *out);
void scaleRowsAvx2(const Job &job, int y0, int y1);

// Byte shuffles for the colour kernels: of eight pixels whose 24 samples start a 32-byte
// pair of vectors, one plane's samples widened to 16 bits.
struct ColourShuffles
{
    int8_t order[3][2][16]; // [plane][vector]: the source byte of each byte, -1 for zero
};

constexpr ColourShuffles colourShuffles()
{
    ColourShuffles d {};
    for (int plane = 0; plane < 3; ++plane)
        for (int vector = 0; vector < 2; ++vector)
            for (int p = 0; p < 8; ++p) {
                const int byte = 3 * p + plane;
                d.order[plane][vector][2 * p] = int8_t(byte / 16 == vector ? byte % 16 : -1);
                d.order[plane][vector][2 * p + 1] = -1;
            }
    return d;
}
#endif

} // namespace display

#endif
