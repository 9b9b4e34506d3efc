// The choice of the display's kernels: one table for each instruction set, the widest the
// processor has unless MORAVEL_DISPLAY_SIMD holds them to fewer ("none", "sse4.1"), which
// the tests use to reach every table.
#include "displaykernels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace display {

namespace {

// The kernels of one instruction set, by sample layout.
struct KernelSet
{
    Unpack grey8, grey16, colour24, colour48;
    Box box;
    Rows rows;
};

const KernelSet plain {unpackGrey8Plain, unpackGrey16Plain, unpackColour24Plain,
                   unpackColour48Plain, boxRowPlain, scaleRowsPlain};
#ifdef MORAVEL_X86_KERNELS
const KernelSet sse41 {unpackGrey8Plain, unpackGrey16Ssse3, unpackColour24Ssse3,
                   unpackColour48Ssse3, boxRowSse41, scaleRowsSse41};
const KernelSet avx2 {unpackGrey8Plain, unpackGrey16Avx2, unpackColour24Avx2,
                  unpackColour48Ssse3, boxRowAvx2, scaleRowsAvx2};
#endif

enum class Simd { None, Sse41, Avx2 };

// The widest set MORAVEL_DISPLAY_SIMD allows; said on stderr when it is not understood.
Simd allowedSimd()
{
    const char *value = std::getenv("MORAVEL_DISPLAY_SIMD");
    if (!value || !*value)
        return Simd::Avx2;
    if (std::strcmp(value, "none") == 0)
        return Simd::None;
    if (std::strcmp(value, "sse4.1") == 0)
        return Simd::Sse41;
    std::fprintf(stderr,
                 "moravel: ignoring MORAVEL_DISPLAY_SIMD=\"%s\" (expected none or sse4.1)\n",
                 value);
    return Simd::Avx2;
}

const KernelSet &kernelSetFor(Simd allowed)
{
#ifdef MORAVEL_X86_KERNELS
    if (allowed >= Simd::Avx2 && __builtin_cpu_supports("avx2"))
        return avx2;
    if (allowed >= Simd::Sse41 && __builtin_cpu_supports("ssse3")
        && __builtin_cpu_supports("sse4.1"))
        return sse41;
#else
    (void)allowed;
#endif
    return plain;
}

} // namespace

Kernels kernelsFor(uint32_t bpp, uint32_t channels)
{
    static const KernelSet &set = kernelSetFor(allowedSimd());
    Kernels k;
    if (bpp == 8 && channels == 1)
        k.unpack = set.grey8;
    else if (bpp == 16 && channels == 1)
        k.unpack = set.grey16;
    else if (bpp == 8 && channels == 3)
        k.unpack = set.colour24;
    else if (bpp == 16 && channels == 3)
        k.unpack = set.colour48;
    else
        return k;
    k.box = set.box;
    k.rows = set.rows;
    k.planes = channels == 1 ? 1 : 3;
    return k;
}

} // namespace display
