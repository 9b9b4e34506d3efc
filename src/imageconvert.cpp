#include "imageconvert.h"

#include <QElapsedTimer>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MORAVEL_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

// The weights of one axis as Qt 5's smooth scaling computes them, in 16.16 fixed point.
// Reducing, output sample i is a box over the source samples from first[i]: that one with
// weight firstWeight[i], then middle[i] samples with weight `whole` each, then one with
// lastWeight[i]; the weights of an output add up to 1 << 14. Enlarging (or keeping the
// length), output i blends source samples first[i] and first[i] + 1 with the weights
// 256 - firstWeight[i] and firstWeight[i]; at the ends firstWeight is 0.
struct Axis
{
    bool up = false;
    uint32_t whole = 0;
    std::vector<int> first;
    std::vector<uint32_t> firstWeight;
    std::vector<int> middle;
    std::vector<uint32_t> lastWeight;
    // Reducing, for the vector kernels: each output's weights from its first sample on,
    // `taps` of them (8 or 16, the rest 0); 0 taps when a box is longer than 16 samples.
    int taps = 0;
    std::vector<int16_t> tapWeights;
};

Axis axisWeights(int s, int d)
{
    Axis axis;
    axis.up = d >= s;
    axis.first.resize(size_t(d));
    axis.firstWeight.resize(size_t(d));
    const int64_t step = (int64_t(s) << 16) / d;
    if (axis.up) {
        // Sample centres: the first output centre lies half a step before the source's.
        int64_t pos = int64_t(0x8000) * s / d - 0x8000;
        for (int i = 0; i < d; ++i, pos += step) {
            const int64_t whole = pos >> 16; // rounds down, also below zero
            axis.first[size_t(i)] = int(std::max<int64_t>(whole, 0));
            axis.firstWeight[size_t(i)]
                = whole < 0 || whole >= s - 1 ? 0 : uint32_t(pos >> 8) & 0xffu;
        }
        return axis;
    }
    axis.middle.resize(size_t(d));
    axis.lastWeight.resize(size_t(d));
    axis.whole = uint32_t(((int64_t(d) << 14) + s - 1) / s);
    int64_t pos = 0;
    for (int i = 0; i < d; ++i, pos += step) {
        const uint32_t weight = uint32_t(((0x10000 - (pos & 0xffff)) * axis.whole) >> 16);
        uint32_t rest = (1u << 14) - weight;
        int middle = 0;
        for (; rest > axis.whole; rest -= axis.whole)
            ++middle;
        axis.first[size_t(i)] = int(pos >> 16);
        axis.firstWeight[size_t(i)] = weight;
        axis.middle[size_t(i)] = middle;
        axis.lastWeight[size_t(i)] = rest;
    }
    const int longest = *std::max_element(axis.middle.begin(), axis.middle.end()) + 2;
    axis.taps = longest <= 8 ? 8 : longest <= 16 ? 16 : 0;
    axis.tapWeights.assign(size_t(d) * size_t(axis.taps), 0);
    for (size_t i = 0; axis.taps && i < size_t(d); ++i) {
        int16_t *w = axis.tapWeights.data() + i * size_t(axis.taps);
        w[0] = int16_t(axis.firstWeight[i]);
        for (int k = 1; k <= axis.middle[i]; ++k)
            w[k] = int16_t(axis.whole);
        w[axis.middle[i] + 1] = int16_t(axis.lastWeight[i]);
    }
    return axis;
}

// A source row's shown samples at 8 bits, widened to 16 so that the box kernels multiply
// them as loaded, in planes `stride` samples apart: grey in plane 0; colour as RGB32
// stores it, blue (the camera's first sample) in plane 0, green, red. The planes have room
// after the row for the box kernels' whole-vector reads.
using Unpack = void (*)(const uint8_t *src, size_t n, uint16_t *planes, size_t stride);
// Horizontal boxes of a row's `count` planes: out[i] = the weighted sum of output sample
// i (up to 255 << 14) shifted right by `shift`, the planes' outputs one after the other.
using Box = void (*)(const uint16_t *planes, size_t stride, int count, const Axis &x, int shift,
                     uint32_t *out);

constexpr size_t planePadding = 32;

void unpackGrey8(const uint8_t *src, size_t n, uint16_t *planes, size_t)
{
    for (size_t p = 0; p < n; ++p)
        planes[p] = src[p];
}

void unpackGrey16(const uint8_t *src, size_t n, uint16_t *planes, size_t)
{
    for (size_t p = 0; p < n; ++p)
        planes[p] = src[2 * p + 1];
}

void unpackColour24(const uint8_t *src, size_t n, uint16_t *planes, size_t stride)
{
    for (size_t p = 0; p < n; ++p)
        for (size_t c = 0; c < 3; ++c)
            planes[c * stride + p] = src[3 * p + c];
}

void unpackColour48(const uint8_t *src, size_t n, uint16_t *planes, size_t stride)
{
    for (size_t p = 0; p < n; ++p)
        for (size_t c = 0; c < 3; ++c)
            planes[c * stride + p] = src[6 * p + 2 * c + 1];
}

// Boxes `from` on.
void boxRowFrom(size_t from, const uint16_t *planes, size_t stride, int count, const Axis &x,
                int shift, uint32_t *out)
{
    const size_t d = x.first.size();
    for (int plane = 0; plane < count; ++plane)
        for (size_t i = from; i < d; ++i) {
            const uint16_t *p = planes + size_t(plane) * stride + x.first[i];
            const int middle = x.middle[i];
            uint32_t sum = 0;
            for (int k = 1; k <= middle; ++k)
                sum += p[k];
            out[size_t(plane) * d + i]
                = (x.firstWeight[i] * p[0] + x.whole * sum + x.lastWeight[i] * p[middle + 1])
                >> shift;
        }
}

void boxRow(const uint16_t *planes, size_t stride, int count, const Axis &x, int shift,
            uint32_t *out)
{
    boxRowFrom(0, planes, stride, count, x, shift, out);
}

#ifdef MORAVEL_X86_KERNELS
// Byte shuffles for the colour kernels: of eight pixels whose 24 samples start a 32-byte
// pair of vectors, one plane's samples widened to 16 bits.
struct Deinterleave
{
    __m128i from[3][2]; // [plane][vector]
};

const Deinterleave &deinterleave()
{
    static const Deinterleave table = [] {
        Deinterleave d;
        for (int plane = 0; plane < 3; ++plane)
            for (int vector = 0; vector < 2; ++vector) {
                int8_t order[16];
                for (int p = 0; p < 8; ++p) {
                    const int byte = 3 * p + plane;
                    order[2 * p] = int8_t(byte / 16 == vector ? byte % 16 : -1);
                    order[2 * p + 1] = -1;
                }
                std::memcpy(&d.from[plane][vector], order, sizeof order);
            }
        return d;
    }();
    return table;
}

// One plane's eight samples from the pair (a, b).
__attribute__((target("ssse3"))) inline __m128i planeOf(const Deinterleave &d, int plane,
                                                        __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_shuffle_epi8(a, d.from[plane][0]),
                        _mm_shuffle_epi8(b, d.from[plane][1]));
}

__attribute__((target("ssse3"))) void unpackGrey16Ssse3(const uint8_t *src, size_t n,
                                                        uint16_t *planes, size_t stride)
{
    size_t p = 0;
    for (; p + 8 <= n; p += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(planes + p),
                         _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * p)), 8));
    unpackGrey16(src + 2 * p, n - p, planes + p, stride);
}

// Eight pixels at a time; the pair of vectors read reaches 8 bytes past their 24.
__attribute__((target("ssse3"))) void unpackColour24Ssse3(const uint8_t *src, size_t n,
                                                          uint16_t *planes, size_t stride)
{
    const Deinterleave &d = deinterleave();
    size_t p = 0;
    for (; 3 * p + 32 <= 3 * n; p += 8) {
        const auto *in = reinterpret_cast<const __m128i *>(src + 3 * p);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        for (int plane = 0; plane < 3; ++plane)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(planes + size_t(plane) * stride + p),
                             planeOf(d, plane, a, b));
    }
    unpackColour24(src + 3 * p, n - p, planes + p, stride);
}

// The high bytes of sixteen 16-bit samples.
__attribute__((target("ssse3"))) inline __m128i highBytes(const uint8_t *src)
{
    const auto *in = reinterpret_cast<const __m128i *>(src);
    return _mm_packus_epi16(_mm_srli_epi16(_mm_loadu_si128(in), 8),
                            _mm_srli_epi16(_mm_loadu_si128(in + 1), 8));
}

__attribute__((target("ssse3"))) void unpackColour48Ssse3(const uint8_t *src, size_t n,
                                                          uint16_t *planes, size_t stride)
{
    const Deinterleave &d = deinterleave();
    size_t p = 0;
    for (; p + 8 <= n; p += 8) {
        const uint8_t *in = src + 6 * p;
        const __m128i a = highBytes(in);
        const __m128i b = _mm_packus_epi16(
            _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32)), 8),
            _mm_setzero_si128());
        for (int plane = 0; plane < 3; ++plane)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(planes + size_t(plane) * stride + p),
                             planeOf(d, plane, a, b));
    }
    unpackColour48(src + 6 * p, n - p, planes + p, stride);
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
    return _mm_add_epi32(products,
                         _mm_madd_epi16(_mm_loadu_si128(samples + 1), _mm_loadu_si128(weights + 1)));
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
    boxRowFrom(i, planes, stride, count, x, shift, out);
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
        boxRow(planes, stride, count, x, shift, out);
}

// The same kernels on 256-bit registers. (MinGW-w64's g++ does not align the stack for
// 256-bit spills; its builds assemble aligned vector moves as unaligned ones, see
// CMakeLists.txt.)

__attribute__((target("avx2"))) void unpackGrey16Avx2(const uint8_t *src, size_t n,
                                                      uint16_t *planes, size_t stride)
{
    size_t p = 0;
    for (; p + 16 <= n; p += 16)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(planes + p),
            _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * p)), 8));
    unpackGrey16(src + 2 * p, n - p, planes + p, stride);
}

// Two 128-bit loads as the halves of one register.
__attribute__((target("avx2"))) inline __m256i pair(const void *high, const void *low)
{
    return _mm256_loadu2_m128i(static_cast<const __m128i *>(high), static_cast<const __m128i *>(low));
}

// Sixteen pixels at a time: the low halves hold the first eight, the high halves the next.
__attribute__((target("avx2"))) void unpackColour24Avx2(const uint8_t *src, size_t n,
                                                        uint16_t *planes, size_t stride)
{
    const Deinterleave &d = deinterleave();
    __m256i from[3][2];
    for (int plane = 0; plane < 3; ++plane)
        for (int vector = 0; vector < 2; ++vector)
            from[plane][vector] = _mm256_broadcastsi128_si256(d.from[plane][vector]);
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

// Reduces four vectors of eight 32-bit sums per half to [a, b, c, d] in each half.
__attribute__((target("avx2"))) inline __m256i sumsOf(__m256i a, __m256i b, __m256i c, __m256i d)
{
    return _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
}

// Eight boxes at a time. Of 8 taps: boxes i and i + 4 share a register, one per half. Of
// 16 taps: one box a register, the halves' sums added at the end.
template<int taps, int count>
__attribute__((target("avx2"))) void boxRowTapsAvx2(const uint16_t *planes, size_t stride,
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
    boxRowFrom(i, planes, stride, count, x, shift, out);
}

__attribute__((target("avx2"))) void boxRowAvx2(const uint16_t *planes, size_t stride, int count,
                                                const Axis &x, int shift, uint32_t *out)
{
    if (x.taps == 8 && count == 1)
        boxRowTapsAvx2<8, 1>(planes, stride, x, shift, out);
    else if (x.taps == 8 && count == 3)
        boxRowTapsAvx2<8, 3>(planes, stride, x, shift, out);
    else if (x.taps == 16 && count == 1)
        boxRowTapsAvx2<16, 1>(planes, stride, x, shift, out);
    else if (x.taps == 16 && count == 3)
        boxRowTapsAvx2<16, 3>(planes, stride, x, shift, out);
    else
        boxRow(planes, stride, count, x, shift, out);
}
#endif

struct Job;
// Output rows y0 to y1 of a job.
using Rows = void (*)(const Job &job, int y0, int y1);

struct Kernels
{
    Unpack unpack = nullptr;
    Box box = boxRow;
    Rows rows = nullptr;
    int planes = 1;
};

void scaleRowsPlain(const Job &job, int y0, int y1);
#ifdef MORAVEL_X86_KERNELS
void scaleRowsSse41(const Job &job, int y0, int y1);
void scaleRowsAvx2(const Job &job, int y0, int y1);

// The instruction sets the kernels may use: what the processor has, or less where
// MORAVEL_DISPLAY_SIMD says so ("none", "sse4.1"), which the tests use to reach every path.
enum class Simd { None, Sse41, Avx2 };

Simd simdLevel()
{
    Simd level = Simd::None;
    if (__builtin_cpu_supports("avx2"))
        level = Simd::Avx2;
    else if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1"))
        level = Simd::Sse41;
    const QByteArray cap = qgetenv("MORAVEL_DISPLAY_SIMD");
    if (cap == "none")
        level = Simd::None;
    else if (cap == "sse4.1")
        level = std::min(level, Simd::Sse41);
    return level;
}
#endif

Kernels kernelsFor(uint32_t bpp, uint32_t channels)
{
    Kernels k;
    k.planes = channels == 1 ? 1 : 3;
    k.rows = scaleRowsPlain;
    if (bpp == 8 && channels == 1)
        k.unpack = unpackGrey8;
    else if (bpp == 16 && channels == 1)
        k.unpack = unpackGrey16;
    else if (bpp == 8 && channels == 3)
        k.unpack = unpackColour24;
    else if (bpp == 16 && channels == 3)
        k.unpack = unpackColour48;
#ifdef MORAVEL_X86_KERNELS
    static const Simd simd = simdLevel();
    if (simd >= Simd::Sse41 && k.unpack) {
        k.box = boxRowSse41;
        k.rows = scaleRowsSse41;
        if (k.unpack == unpackGrey16)
            k.unpack = unpackGrey16Ssse3;
        else if (k.unpack == unpackColour24)
            k.unpack = unpackColour24Ssse3;
        else if (k.unpack == unpackColour48)
            k.unpack = unpackColour48Ssse3;
    }
    if (simd == Simd::Avx2 && k.unpack) {
        k.box = boxRowAvx2;
        k.rows = scaleRowsAvx2;
        if (k.unpack == unpackGrey16Ssse3)
            k.unpack = unpackGrey16Avx2;
        else if (k.unpack == unpackColour24Ssse3)
            k.unpack = unpackColour24Avx2;
    }
#endif
    return k;
}

struct Job
{
    const uint8_t *src;
    size_t rowBytes;
    int sw, sh, dw;
    Kernels kernels;
    Axis x, y;
    uint32_t *dst;
};

// The two source rows used last, keyed by row: neighbouring output rows share rows.
template<typename T> class RowPair
{
public:
    explicit RowPair(size_t length)
        : rows {std::vector<T>(length), std::vector<T>(length)}
    { }

    // The slot of `row`; `filled` tells whether it already holds it. The other row's slot
    // stays valid.
    T *slot(int row, bool &filled)
    {
        for (int i = 0; i < 2; ++i)
            if (index[i] == row) {
                recent = i;
                filled = true;
                return rows[i].data();
            }
        recent = 1 - recent;
        index[recent] = row;
        filled = false;
        return rows[recent].data();
    }

private:
    std::vector<T> rows[2];
    int index[2] = {-1, -1};
    int recent = 0;
};

// Rows this many ahead are fetched into the cache while a row is unpacked.
constexpr int prefetchRows = 4;

// Output rows y0 to y1: Qt 5's four cases by direction. Reducing across, each source row
// is boxed horizontally first; reducing down, those boxes are cut by 4 bits and summed
// with the row weights. Enlarging, the two rows (and then the two columns) are blended
// with 8-bit weights, truncating after each blend, vertically first.
#if defined(__GNUC__)
#define MORAVEL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MORAVEL_ALWAYS_INLINE inline
#endif
MORAVEL_ALWAYS_INLINE void scaleRows(const Job &job, int y0, int y1)
{
    const Axis &x = job.x;
    const Axis &y = job.y;
    const int planes = job.kernels.planes;
    const size_t stride = size_t(job.sw) + planePadding;
    const size_t dw = size_t(job.dw);
    const size_t sw = size_t(job.sw);

    RowPair<uint16_t> samples(size_t(planes) * stride); // padding zeroed once
    RowPair<uint32_t> boxes(size_t(planes) * dw);
    // Enlarging across: a source row's samples after the vertical step.
    std::vector<uint32_t> columns(x.up ? size_t(planes) * sw : 0);
    std::vector<uint32_t> values(size_t(planes) * dw);

    const auto unpacked = [&](int row) -> const uint16_t * {
        row = std::min(row, job.sh - 1);
        bool filled;
        uint16_t *slot = samples.slot(row, filled);
        if (!filled) {
            const uint8_t *from = job.src + size_t(row) * job.rowBytes;
            job.kernels.unpack(from, sw, slot, stride);
#if defined(__GNUC__)
            if (row + prefetchRows < job.sh)
                for (size_t offset = 0; offset < job.rowBytes; offset += 64)
                    __builtin_prefetch(from + prefetchRows * job.rowBytes + offset);
#endif
        }
        return slot;
    };
    // Reducing both ways, the boxes are only ever used cut by 4 bits.
    const int boxShift = y.up ? 0 : 4;
    const auto boxed = [&](int row) -> const uint32_t * {
        bool filled;
        uint32_t *slot = boxes.slot(row, filled);
        if (!filled)
            job.kernels.box(unpacked(row), stride, planes, x, boxShift, slot);
        return slot;
    };
    const size_t outputs = size_t(planes) * dw;

    for (int out = y0; out < y1; ++out) {
        const size_t o = size_t(out);
        const int row = y.first[o];
        const uint32_t weight = y.firstWeight[o];
        if (!x.up && !y.up) {
            // Rows in the order they come, so that the last stays cached as the next
            // output's first.
            const uint32_t *first = boxed(row);
            for (size_t i = 0; i < outputs; ++i)
                values[i] = first[i] * weight;
            const int middle = y.middle[o];
            const uint32_t whole = y.whole;
            for (int k = 1; k <= middle; ++k) {
                const uint32_t *box = boxed(row + k);
                for (size_t i = 0; i < outputs; ++i)
                    values[i] += box[i] * whole;
            }
            const uint32_t lastWeight = y.lastWeight[o];
            const uint32_t *last = boxed(lastWeight ? row + middle + 1 : row);
            for (size_t i = 0; i < outputs; ++i)
                values[i] = (values[i] + last[i] * lastWeight) >> 24;
        } else if (!x.up) {
            const uint32_t *top = boxed(row);
            const uint32_t *bottom = weight ? boxed(row + 1) : top;
            for (size_t i = 0; i < outputs; ++i)
                values[i] = ((top[i] * (256 - weight) + bottom[i] * weight) >> 8) >> 14;
        } else {
            // Enlarging across: the source row's samples, reduced or blended vertically.
            uint32_t *column = columns.data();
            if (!y.up) {
                std::fill(column, column + size_t(planes) * sw, 0u);
                const auto add = [&](int r, uint32_t w) {
                    const uint16_t *rowSamples = unpacked(r);
                    for (int p = 0; p < planes; ++p)
                        for (size_t i = 0; i < sw; ++i)
                            column[size_t(p) * sw + i] += w * rowSamples[size_t(p) * stride + i];
                };
                add(row, weight);
                for (int k = 1; k <= y.middle[o]; ++k)
                    add(row + k, y.whole);
                if (y.lastWeight[o])
                    add(row + y.middle[o] + 1, y.lastWeight[o]);
            } else {
                const uint16_t *top = unpacked(row);
                const uint16_t *bottom = weight ? unpacked(row + 1) : top;
                for (int p = 0; p < planes; ++p)
                    for (size_t i = 0; i < sw; ++i) {
                        const size_t s = size_t(p) * stride + i;
                        column[size_t(p) * sw + i]
                            = (top[s] * (256 - weight) + bottom[s] * weight) >> 8;
                    }
            }
            const int shift = y.up ? 0 : 14;
            for (int p = 0; p < planes; ++p) {
                const uint32_t *c = column + size_t(p) * sw;
                for (size_t i = 0; i < dw; ++i) {
                    const size_t left = size_t(x.first[i]);
                    const uint32_t w = x.firstWeight[i];
                    const size_t right = w ? left + 1 : left;
                    values[size_t(p) * dw + i]
                        = ((c[left] * (256 - w) + c[right] * w) >> 8) >> shift;
                }
            }
        }

        uint32_t *line = job.dst + o * dw;
        if (planes == 1) {
            for (size_t i = 0; i < dw; ++i)
                line[i] = 0xff000000u | values[i] * 0x010101u;
        } else {
            for (size_t i = 0; i < dw; ++i)
                line[i] = 0xff000000u | values[2 * dw + i] << 16 | values[dw + i] << 8 | values[i];
        }
    }
}

// The row loops once for each instruction set, so that the compiler vectorises them with
// it: 32-bit multiplies cost several instructions without SSE4.1.
void scaleRowsPlain(const Job &job, int y0, int y1)
{
    scaleRows(job, y0, y1);
}

#ifdef MORAVEL_X86_KERNELS
__attribute__((target("sse4.1"))) void scaleRowsSse41(const Job &job, int y0, int y1)
{
    scaleRows(job, y0, y1);
}

__attribute__((target("avx2"))) void scaleRowsAvx2(const Job &job, int y0, int y1)
{
    scaleRows(job, y0, y1);
}
#endif

// One core cannot move a big frame through memory as fast as several, so big frames are
// scaled on the global thread pool too: helpers and the caller take bands of output rows
// from one counter until none are left. A helper starts 0.1 to 0.3 ms after it is woken
// on the KVM guest this was measured on (waking them in a tree, each woken helper waking
// more, made them start later still), so ScalingThreads wakes them before the caller
// locks the frame.
constexpr size_t threadPixels = size_t(1) << 17;
constexpr int maxThreads = 16;
constexpr int bandsPerThread = 3;
constexpr qint64 pollNs = 2000000;

// Helpers the last big frame was scaled with; frames rarely change size while streaming.
std::atomic<int> lastHelpers {0};

class Helper : public QRunnable
{
public:
    Helper() { setAutoDelete(false); }
    void run() override;

    ScalingBands *bands = nullptr;
};

} // namespace

struct ScalingBands
{
    // The job, published once the caller has the frame, or never (closed).
    std::atomic<const Job *> job {nullptr};
    std::atomic<bool> closed {false};
    int rows = 0;
    int count = 0;
    std::atomic<int> next {0};
    // Helpers started so far (the caller's thread only); each releases `done` when it ends.
    int started = 0;
    QSemaphore done;
    Helper helper[maxThreads - 1];

    void wake(int helpers)
    {
        helpers = std::min({helpers, QThreadPool::globalInstance()->maxThreadCount() - 1,
                            maxThreads - 1});
        for (; started < helpers; ++started) {
            helper[started].bands = this;
            QThreadPool::globalInstance()->start(&helper[started]);
        }
    }

    void take(const Job &work)
    {
        for (int band; (band = next.fetch_add(1)) < count;)
            work.kernels.rows(work, int(int64_t(rows) * band / count),
                              int(int64_t(rows) * (band + 1) / count));
    }

    // Returns once every helper has ended or been taken back unstarted (the pool's threads
    // busy elsewhere): the bands are all done by then.
    void finish()
    {
        closed = true;
        for (int i = 0; i < started; ++i)
            if (QThreadPool::globalInstance()->tryTake(&helper[i]))
                done.release();
        // The helpers' last bands end within a band's time of the caller's, and a sleeping
        // thread takes as long again to be woken, so the caller polls for a while first.
        QElapsedTimer polled;
        polled.start();
        while (done.available() < started && polled.nsecsElapsed() < pollNs)
            QThread::yieldCurrentThread();
        done.acquire(started);
        started = 0;
    }
};

namespace {

void Helper::run()
{
    // Woken ahead: the job comes as soon as the caller has locked the frame.
    const Job *job;
    while (!(job = bands->job.load(std::memory_order_acquire)) && !bands->closed)
        QThread::yieldCurrentThread();
    if (job)
        bands->take(*job);
    bands->done.release();
}

// scaleFrame() with `bands`, whose helpers may have been woken already.
QImage scaleWith(ScalingBands &bands, const uint8_t *src, uint32_t width, uint32_t height,
                 uint32_t bpp, uint32_t channels, QSize size)
{
    const Kernels kernels = kernelsFor(bpp, channels);
    if (!kernels.unpack || !src || width == 0 || height == 0 || width > INT_MAX / 8
        || height > INT_MAX || size.isEmpty())
        return QImage();
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();

    const int dh = size.height();
    Job job {src, size_t(width) * bpp / 8 * channels, int(width), int(height), size.width(),
             kernels, axisWeights(int(width), size.width()), axisWeights(int(height), dh),
             // Format_RGB32 rows have no padding.
             reinterpret_cast<uint32_t *>(image.bits())};
#ifdef MORAVEL_TSAN
    // ThreadSanitizer sees neither QThreadPool's nor QSemaphore's synchronisation (inside
    // the uninstrumented Qt library) and reports the pool's own queue as a race, so its
    // builds scale on the calling thread.
    Q_UNUSED(bands)
    job.kernels.rows(job, 0, dh);
#else
    const size_t work = size_t(width) * height + size_t(job.dw) * size_t(dh);
    const int threads = int(std::min<size_t>(
        {work / threadPixels, size_t(QThreadPool::globalInstance()->maxThreadCount()),
         size_t(maxThreads), size_t(dh)}));
    lastHelpers = std::max(threads - 1, 0);
    if (threads <= 1) {
        job.kernels.rows(job, 0, dh);
        return image;
    }
    bands.rows = dh;
    bands.count = std::min(threads * bandsPerThread, dh);
    bands.job.store(&job, std::memory_order_release);
    bands.wake(threads - 1);
    bands.take(job);
    bands.finish();
#endif
    return image;
}

} // namespace

ScalingThreads::ScalingThreads()
    : bands(new ScalingBands)
{
#ifndef MORAVEL_TSAN
    bands->wake(lastHelpers);
#endif
}

ScalingThreads::~ScalingThreads()
{
    bands->finish();
}

QImage ScalingThreads::scale(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                             uint32_t channels, QSize size)
{
    return scaleWith(*bands, src, width, height, bpp, channels, size);
}

QImage scaleFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QSize size)
{
    ScalingBands bands;
    return scaleWith(bands, src, width, height, bpp, channels, size);
}
