// The display's kernels on 256-bit registers (AVX2). Each function carries its set
// (displaykernels.h says why). MinGW-w64's g++ does not align the stack for the 256-bit
// registers it spills, so its builds assemble this file's aligned vector moves as
// unaligned ones (CMakeLists.txt).
#include "displaykernels.h"

#ifdef MORAVEL_X86_KERNELS
#include "scalerows.h"

#include <immintrin.h>

namespace display {

namespace {

constexpr ColourShuffles shuffles = colourShuffles();

// Two 128-bit loads as the halves of one register.
__attribute__((target("avx2"))) inline __m256i pair(const void *high, const void *low)
{
    return _mm256_loadu2_m128i(static_cast<const __m128i *>(high),
                               static_cast<const __m128i *>(low));
}

// Reduces four vectors of eight 32-bit sums per half to [a, b, c, d] in each half.
__attribute__((target("avx2"))) inline __m256i sumsOf(__m256i a, __m256i b, __m256i c, __m256i d)
{
    return _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
}

// Eight boxes at a time. Of 8 taps: boxes i and i + 4 share a register, one per half. Of
// 16 taps: one box a register, the halves' sums added at the end.
template<int taps, int count>
__attribute__((target("avx2"))) void boxRowTaps(const uint16_t *planes, size_t stride,
                                                const Axis &x, int shift, uint32_t *out)
{
    const __m128i by = _mm_cvtsi32_si128(shift);
    const size_t d = x.first.size();
    const int16_t *w = x.tapWeights.data();
    size_t i = 0;
    for (; i + 8 <= d; i += 8) {
        const int *first = x.first.data() + i;
        const int16_t *weights = w + i * taps;
        __m256i weight[8];
        for (int k = 0; k < (taps == 8 ? 4 : 8); ++k)
            weight[k] = taps == 8 ? pair(weights + (k + 4) * 8, weights + k * 8)
                                  : _mm256_loadu_si256(
                                      reinterpret_cast<const __m256i *>(weights + k * 16));
        for (int plane = 0; plane < count; ++plane) {
            const uint16_t *p = planes + size_t(plane) * stride;
            __m256i sums;
            if (taps == 8) {
                __m256i m[4];
                for (int k = 0; k < 4; ++k)
                    m[k] = _mm256_madd_epi16(pair(p + first[k + 4], p + first[k]), weight[k]);
                sums = sumsOf(m[0], m[1], m[2], m[3]);
            } else {
                __m256i m[8];
                for (int k = 0; k < 8; ++k)
                    m[k] = _mm256_madd_epi16(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + first[k])),
                        weight[k]);
                const __m256i low = sumsOf(m[0], m[1], m[2], m[3]);
                const __m256i high = sumsOf(m[4], m[5], m[6], m[7]);
                sums = _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                                        _mm256_permute2x128_si256(low, high, 0x31));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + size_t(plane) * d + i),
                                _mm256_srl_epi32(sums, by));
        }
    }
    boxRowFromPlain(i, planes, stride, count, x, shift, out);
}

} // namespace

__attribute__((target("avx2"))) void unpackGrey16Avx2(const uint8_t *src, size_t n,
                                                      uint16_t *planes, size_t stride)
{
    size_t p = 0;
    for (; p + 16 <= n; p += 16) {
        const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * p));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(planes + p), _mm256_srli_epi16(samples, 8));
    }
    unpackGrey16Plain(src + 2 * p, n - p, planes + p, stride);
}

// Sixteen pixels at a time: the low halves hold the first eight, the high halves the next.
__attribute__((target("avx2"))) void unpackColour24Avx2(const uint8_t *src, size_t n,
                                                        uint16_t *planes, size_t stride)
{
    __m256i from[3][2];
    for (int plane = 0; plane < 3; ++plane)
        for (int vector = 0; vector < 2; ++vector)
            from[plane][vector] = _mm256_broadcastsi128_si256(_mm_loadu_si128(
                reinterpret_cast<const __m128i *>(shuffles.order[plane][vector])));
    size_t p = 0;
    for (; 3 * p + 56 <= 3 * n; p += 16) {
        const uint8_t *in = src + 3 * p;
        const __m256i a = pair(in + 24, in);
        const __m256i b = pair(in + 40, in + 16);
        for (int plane = 0; plane < 3; ++plane)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(planes + size_t(plane) * stride + p),
                                _mm256_or_si256(_mm256_shuffle_epi8(a, from[plane][0]),
                                                _mm256_shuffle_epi8(b, from[plane][1])));
    }
    unpackColour24Ssse3(src + 3 * p, n - p, planes + p, stride);
}

__attribute__((target("avx2"))) void boxRowAvx2(const uint16_t *planes, size_t stride, int count,
                                                const Axis &x, int shift, uint32_t *out)
{
    if (x.taps == 8 && count == 1)
        boxRowTaps<8, 1>(planes, stride, x, shift, out);
    else if (x.taps == 8 && count == 3)
        boxRowTaps<8, 3>(planes, stride, x, shift, out);
    else if (x.taps == 16 && count == 1)
        boxRowTaps<16, 1>(planes, stride, x, shift, out);
    else if (x.taps == 16 && count == 3)
        boxRowTaps<16, 3>(planes, stride, x, shift, out);
    else
        boxRowPlain(planes, stride, count, x, shift, out);
}

__attribute__((target("avx2"))) void scaleRowsAvx2(const Job &job, int y0, int y1)
{
    scaleRows(job, y0, y1);
}

} // namespace display
#endif
