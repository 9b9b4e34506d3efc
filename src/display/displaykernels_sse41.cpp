// The display's kernels on 128-bit registers: SSSE3 for the unpacking (pshufb), SSE4.1 for
// the boxes and the row driver (pmulld). Each function carries its set (displaykernels.h
// says why).
#include "displaykernels.h"

#ifdef MORAVEL_X86_KERNELS
#include "scalerows.h"

#include <immintrin.h>

namespace display {

namespace {

constexpr ColourShuffles shuffles = colourShuffles();

__attribute__((target("ssse3"))) inline void loadShuffles(__m128i (&from)[3][2])
{
    for (int plane = 0; plane < 3; ++plane)
        for (int vector = 0; vector < 2; ++vector)
            from[plane][vector] = _mm_loadu_si128(
                reinterpret_cast<const __m128i *>(shuffles.order[plane][vector]));
}

// One plane's eight samples from the pair (a, b).
__attribute__((target("ssse3"))) inline __m128i planeOf(const __m128i (&from)[3][2], int plane,
                                                        __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_shuffle_epi8(a, from[plane][0]), _mm_shuffle_epi8(b, from[plane][1]));
}

// The high bytes of sixteen 16-bit samples.
__attribute__((target("ssse3"))) inline __m128i highBytes(const uint8_t *src)
{
    const auto *in = reinterpret_cast<const __m128i *>(src);
    return _mm_packus_epi16(_mm_srli_epi16(_mm_loadu_si128(in), 8),
                            _mm_srli_epi16(_mm_loadu_si128(in + 1), 8));
}

// Four boxes at a time: each box's 8 or 16 samples from its first one multiplied by its
// tap weights (pmaddwd), the four sums reduced together (phaddd). The reads past a row's
// end stay inside the plane's padding, with weight 0.
template<int taps>
__attribute__((target("sse4.1"))) inline __m128i boxProducts(const uint16_t *p, const int16_t *w)
{
    const auto *samples = reinterpret_cast<const __m128i *>(p);
    const auto *weights = reinterpret_cast<const __m128i *>(w);
    const __m128i products = _mm_madd_epi16(_mm_loadu_si128(samples), _mm_loadu_si128(weights));
    if (taps == 8)
        return products;
    return _mm_add_epi32(products, _mm_madd_epi16(_mm_loadu_si128(samples + 1),
                                                  _mm_loadu_si128(weights + 1)));
}

// The planes of a colour row share their boxes' weights, loaded once for all three.
template<int taps, int count>
__attribute__((target("sse4.1"))) void boxRowTaps(const uint16_t *planes, size_t stride,
                                                  const Axis &x, int shift, uint32_t *out)
{
    const __m128i by = _mm_cvtsi32_si128(shift);
    const size_t d = x.first.size();
    const int16_t *w = x.tapWeights.data();
    size_t i = 0;
    for (; i + 4 <= d; i += 4) {
        const int16_t *weights = w + i * taps;
        const int *first = x.first.data() + i;
        for (int plane = 0; plane < count; ++plane) {
            const uint16_t *p = planes + size_t(plane) * stride;
            const __m128i a = boxProducts<taps>(p + first[0], weights);
            const __m128i b = boxProducts<taps>(p + first[1], weights + taps);
            const __m128i c = boxProducts<taps>(p + first[2], weights + 2 * taps);
            const __m128i e = boxProducts<taps>(p + first[3], weights + 3 * taps);
            const __m128i sums = _mm_hadd_epi32(_mm_hadd_epi32(a, b), _mm_hadd_epi32(c, e));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + size_t(plane) * d + i),
                             _mm_srl_epi32(sums, by));
        }
    }
    boxRowFromPlain(i, planes, stride, count, x, shift, out);
}

} // namespace

__attribute__((target("ssse3"))) void unpackGrey16Ssse3(const uint8_t *src, size_t n,
                                                        uint16_t *planes, size_t stride)
{
    size_t p = 0;
    for (; p + 8 <= n; p += 8) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(planes + p), _mm_srli_epi16(samples, 8));
    }
    unpackGrey16Plain(src + 2 * p, n - p, planes + p, stride);
}

// Eight pixels at a time; the pair of vectors read reaches 8 bytes past their 24.
__attribute__((target("ssse3"))) void unpackColour24Ssse3(const uint8_t *src, size_t n,
                                                          uint16_t *planes, size_t stride)
{
    __m128i from[3][2];
    loadShuffles(from);
    size_t p = 0;
    for (; 3 * p + 32 <= 3 * n; p += 8) {
        const auto *in = reinterpret_cast<const __m128i *>(src + 3 * p);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        for (int plane = 0; plane < 3; ++plane)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(planes + size_t(plane) * stride + p),
                             planeOf(from, plane, a, b));
    }
    unpackColour24Plain(src + 3 * p, n - p, planes + p, stride);
}

__attribute__((target("ssse3"))) void unpackColour48Ssse3(const uint8_t *src, size_t n,
                                                          uint16_t *planes, size_t stride)
{
    __m128i from[3][2];
    loadShuffles(from);
    size_t p = 0;
    for (; p + 8 <= n; p += 8) {
        const uint8_t *in = src + 6 * p;
        const __m128i a = highBytes(in);
        const __m128i b = _mm_packus_epi16(
            _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32)), 8),
            _mm_setzero_si128());
        for (int plane = 0; plane < 3; ++plane)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(planes + size_t(plane) * stride + p),
                             planeOf(from, plane, a, b));
    }
    unpackColour48Plain(src + 6 * p, n - p, planes + p, stride);
}

__attribute__((target("sse4.1"))) void boxRowSse41(const uint16_t *planes, size_t stride,
                                                   int count, const Axis &x, int shift,
                                                   uint32_t *out)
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

__attribute__((target("sse4.1"))) void scaleRowsSse41(const Job &job, int y0, int y1)
{
    scaleRows(job, y0, y1);
}

} // namespace display
#endif
