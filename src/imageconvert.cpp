#include "imageconvert.h"

#include <QRunnable>
#include <QSemaphore>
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

// A source row's shown samples, one byte each, in planes `stride` bytes apart: grey in
// plane 0; colour as RGB32 stores it, blue (the camera's first sample) in plane 0, green,
// red. The planes have room after the row for the box kernels' whole-vector reads.
using Unpack = void (*)(const uint8_t *src, size_t n, uint8_t *planes, size_t stride);
// Horizontal boxes of a row's `count` planes: out[i] = the weighted sum of output sample
// i (up to 255 << 14) shifted right by `shift`, the planes' outputs one after the other.
using Box = void (*)(const uint8_t *planes, size_t stride, int count, const Axis &x, int shift,
                     uint32_t *out);

constexpr size_t planePadding = 32;

void unpackGrey8(const uint8_t *src, size_t n, uint8_t *planes, size_t)
{
    std::memcpy(planes, src, n);
}

void unpackGrey16(const uint8_t *src, size_t n, uint8_t *planes, size_t)
{
    for (size_t p = 0; p < n; ++p)
        planes[p] = src[2 * p + 1];
}

void unpackColour24(const uint8_t *src, size_t n, uint8_t *planes, size_t stride)
{
    for (size_t p = 0; p < n; ++p)
        for (size_t c = 0; c < 3; ++c)
            planes[c * stride + p] = src[3 * p + c];
}

void unpackColour48(const uint8_t *src, size_t n, uint8_t *planes, size_t stride)
{
    for (size_t p = 0; p < n; ++p)
        for (size_t c = 0; c < 3; ++c)
            planes[c * stride + p] = src[6 * p + 2 * c + 1];
}

// Boxes `from` on.
void boxRowFrom(size_t from, const uint8_t *planes, size_t stride, int count, const Axis &x,
                int shift, uint32_t *out)
{
    const size_t d = x.first.size();
    for (int plane = 0; plane < count; ++plane)
        for (size_t i = from; i < d; ++i) {
            const uint8_t *p = planes + size_t(plane) * stride + x.first[i];
            const int middle = x.middle[i];
            uint32_t sum = 0;
            for (int k = 1; k <= middle; ++k)
                sum += p[k];
            out[size_t(plane) * d + i]
                = (x.firstWeight[i] * p[0] + x.whole * sum + x.lastWeight[i] * p[middle + 1])
                >> shift;
        }
}

void boxRow(const uint8_t *planes, size_t stride, int count, const Axis &x, int shift,
            uint32_t *out)
{
    boxRowFrom(0, planes, stride, count, x, shift, out);
}

#ifdef MORAVEL_X86_KERNELS
// Byte shuffles for the colour kernels: sixteen pixels' samples from three vectors, one
// plane at a time.
struct Deinterleave
{
    __m128i from[3][3]; // [plane][vector]
};

const Deinterleave &deinterleave()
{
    static const Deinterleave table = [] {
        Deinterleave d;
        for (int plane = 0; plane < 3; ++plane)
            for (int vector = 0; vector < 3; ++vector) {
                int8_t order[16];
                for (int p = 0; p < 16; ++p) {
                    const int byte = 3 * p + plane;
                    order[p] = int8_t(byte / 16 == vector ? byte % 16 : -1);
                }
                std::memcpy(&d.from[plane][vector], order, sizeof order);
            }
        return d;
    }();
    return table;
}

__attribute__((target("ssse3"))) inline void splitColour(__m128i a, __m128i b, __m128i c,
                                                         uint8_t *planes, size_t stride)
{
    const Deinterleave &d = deinterleave();
    for (int plane = 0; plane < 3; ++plane) {
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, d.from[plane][0]),
                                                      _mm_shuffle_epi8(b, d.from[plane][1])),
                                         _mm_shuffle_epi8(c, d.from[plane][2]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(planes + size_t(plane) * stride), out);
    }
}

// The high bytes of sixteen 16-bit samples.
__attribute__((target("ssse3"))) inline __m128i highBytes(const uint8_t *src)
{
    const auto *in = reinterpret_cast<const __m128i *>(src);
    return _mm_packus_epi16(_mm_srli_epi16(_mm_loadu_si128(in), 8),
                            _mm_srli_epi16(_mm_loadu_si128(in + 1), 8));
}

__attribute__((target("ssse3"))) void unpackGrey16Ssse3(const uint8_t *src, size_t n,
                                                        uint8_t *planes, size_t stride)
{
    size_t p = 0;
    for (; p + 16 <= n; p += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(planes + p), highBytes(src + 2 * p));
    unpackGrey16(src + 2 * p, n - p, planes + p, stride);
}

__attribute__((target("ssse3"))) void unpackColour24Ssse3(const uint8_t *src, size_t n,
                                                          uint8_t *planes, size_t stride)
{
    size_t p = 0;
    for (; p + 16 <= n; p += 16) {
        const auto *in = reinterpret_cast<const __m128i *>(src + 3 * p);
        splitColour(_mm_loadu_si128(in), _mm_loadu_si128(in + 1), _mm_loadu_si128(in + 2),
                    planes + p, stride);
    }
    unpackColour24(src + 3 * p, n - p, planes + p, stride);
}

__attribute__((target("ssse3"))) void unpackColour48Ssse3(const uint8_t *src, size_t n,
                                                          uint8_t *planes, size_t stride)
{
    size_t p = 0;
    for (; p + 16 <= n; p += 16) {
        const uint8_t *in = src + 6 * p;
        splitColour(highBytes(in), highBytes(in + 32), highBytes(in + 64), planes + p, stride);
    }
    unpackColour48(src + 6 * p, n - p, planes + p, stride);
}

// Four boxes at a time: each box's 8 or 16 samples from its first one, widened to 16 bits
// and multiplied by its tap weights (pmaddwd), the four sums reduced together (phaddd).
// The reads past a row's end stay inside the plane's padding, with weight 0.
template<int taps>
__attribute__((target("sse4.1"))) inline __m128i boxProducts(const uint8_t *p, const int16_t *w)
{
    const auto *weights = reinterpret_cast<const __m128i *>(w);
    if (taps == 8)
        return _mm_madd_epi16(
            _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))),
            _mm_loadu_si128(weights));
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return _mm_add_epi32(_mm_madd_epi16(_mm_cvtepu8_epi16(samples), _mm_loadu_si128(weights)),
                         _mm_madd_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(samples, 8)),
                                        _mm_loadu_si128(weights + 1)));
}

// The planes of a colour row share their boxes' weights, loaded once for all three.
template<int taps, int count>
__attribute__((target("sse4.1"))) void boxRowTaps(const uint8_t *planes, size_t stride,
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
            const uint8_t *p = planes + size_t(plane) * stride;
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

__attribute__((target("sse4.1"))) void boxRowSse41(const uint8_t *planes, size_t stride, int count,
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
        boxRow(planes, stride, count, x, shift, out);
}
#endif

struct Kernels
{
    Unpack unpack = nullptr;
    Box box = boxRow;
    int planes = 1;
};

Kernels kernelsFor(uint32_t bpp, uint32_t channels)
{
#ifdef MORAVEL_X86_KERNELS
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    static const bool sse41 = __builtin_cpu_supports("sse4.1");
#define MORAVEL_KERNEL(plain, vector) (ssse3 ? vector : plain)
#else
#define MORAVEL_KERNEL(plain, vector) plain
#endif
    Kernels k;
#ifdef MORAVEL_X86_KERNELS
    k.box = sse41 ? boxRowSse41 : boxRow;
#endif
    k.planes = channels == 1 ? 1 : 3;
    if (bpp == 8 && channels == 1)
        k.unpack = unpackGrey8;
    else if (bpp == 16 && channels == 1)
        k.unpack = MORAVEL_KERNEL(unpackGrey16, unpackGrey16Ssse3);
    else if (bpp == 8 && channels == 3)
        k.unpack = MORAVEL_KERNEL(unpackColour24, unpackColour24Ssse3);
    else if (bpp == 16 && channels == 3)
        k.unpack = MORAVEL_KERNEL(unpackColour48, unpackColour48Ssse3);
#undef MORAVEL_KERNEL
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
void scaleRows(const Job &job, int y0, int y1)
{
    const Axis &x = job.x;
    const Axis &y = job.y;
    const int planes = job.kernels.planes;
    const size_t stride = size_t(job.sw) + planePadding;
    const size_t dw = size_t(job.dw);
    const size_t sw = size_t(job.sw);

    RowPair<uint8_t> samples(size_t(planes) * stride); // padding zeroed once
    RowPair<uint32_t> boxes(size_t(planes) * dw);
    std::vector<uint32_t> sums(size_t(planes) * std::max(dw, sw));
    std::vector<uint32_t> values(size_t(planes) * dw);

    const auto unpacked = [&](int row) -> const uint8_t * {
        row = std::min(row, job.sh - 1);
        bool filled;
        uint8_t *slot = samples.slot(row, filled);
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
            // The middle rows share one weight: summed first, weighed once. Rows in the
            // order they come, so that the last stays cached as the next output's first.
            const uint32_t *first = boxed(row);
            for (size_t i = 0; i < outputs; ++i)
                values[i] = first[i] * weight;
            const int middle = y.middle[o];
            std::fill(sums.begin(), sums.begin() + std::ptrdiff_t(outputs), 0u);
            for (int k = 1; k <= middle; ++k) {
                const uint32_t *box = boxed(row + k);
                for (size_t i = 0; i < outputs; ++i)
                    sums[i] += box[i];
            }
            const uint32_t lastWeight = y.lastWeight[o];
            const uint32_t *last = boxed(lastWeight ? row + middle + 1 : row);
            for (size_t i = 0; i < outputs; ++i)
                values[i] = (values[i] + sums[i] * y.whole + last[i] * lastWeight) >> 24;
        } else if (!x.up) {
            const uint32_t *top = boxed(row);
            const uint32_t *bottom = weight ? boxed(row + 1) : top;
            for (size_t i = 0; i < outputs; ++i)
                values[i] = ((top[i] * (256 - weight) + bottom[i] * weight) >> 8) >> 14;
        } else {
            // Enlarging across: the source row's samples, reduced or blended vertically.
            uint32_t *column = sums.data();
            if (!y.up) {
                std::fill(column, column + size_t(planes) * sw, 0u);
                const auto add = [&](int r, uint32_t w) {
                    const uint8_t *rowSamples = unpacked(r);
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
                const uint8_t *top = unpacked(row);
                const uint8_t *bottom = weight ? unpacked(row + 1) : top;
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

// One core cannot move a big frame through memory as fast as several, so big frames are
// scaled on the global thread pool too. Waking a pool thread takes tens of microseconds
// here, so the GUI thread wakes two helpers and each helper two more, and all of them take
// bands of output rows from one counter until none are left.
constexpr size_t threadPixels = size_t(1) << 17;
constexpr int maxThreads = 16;
constexpr int bandsPerThread = 3;

struct Bands;

class Helper : public QRunnable
{
public:
    Helper() { setAutoDelete(false); }
    void run() override;

    Bands *bands = nullptr;
    int index = 0;
};

struct Bands
{
    const Job *job;
    int rows;
    int count;
    int helpers;
    std::atomic<int> next {0};
    QSemaphore done;
    Helper helper[maxThreads - 1];

    // Participant `index` (0 the caller) wakes its two helpers and scales bands.
    void take(int index)
    {
        for (int child = 2 * index + 1; child <= std::min(2 * index + 2, helpers); ++child)
            QThreadPool::globalInstance()->start(&helper[child - 1]);
        for (int band; (band = next.fetch_add(1)) < count;)
            scaleRows(*job, int(int64_t(rows) * band / count),
                      int(int64_t(rows) * (band + 1) / count));
    }
};

void Helper::run()
{
    bands->take(index);
    bands->done.release();
}

void scaleInBands(const Job &job, int dh)
{
#ifdef MORAVEL_TSAN
    // ThreadSanitizer sees neither QThreadPool's nor QSemaphore's synchronisation (inside
    // the uninstrumented Qt library) and reports the pool's own queue as a race, so its
    // builds scale on the calling thread.
    scaleRows(job, 0, dh);
#else
    const size_t work = size_t(job.sw) * size_t(job.sh) + size_t(job.dw) * size_t(dh);
    const int threads = int(std::min<size_t>(
        {work / threadPixels, size_t(QThreadPool::globalInstance()->maxThreadCount()),
         size_t(maxThreads), size_t(dh)}));
    if (threads <= 1) {
        scaleRows(job, 0, dh);
        return;
    }
    Bands bands;
    bands.job = &job;
    bands.rows = dh;
    bands.count = std::min(threads * bandsPerThread, dh);
    bands.helpers = threads - 1;
    for (int i = 0; i < bands.helpers; ++i) {
        bands.helper[i].bands = &bands;
        bands.helper[i].index = i + 1;
    }
    bands.take(0);
    bands.done.acquire(bands.helpers);
#endif
}

} // namespace

QImage scaleFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QSize size)
{
    const Kernels kernels = kernelsFor(bpp, channels);
    if (!kernels.unpack || !src || width == 0 || height == 0 || width > INT_MAX / 8
        || height > INT_MAX || size.isEmpty())
        return QImage();
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();

    Job job {src, size_t(width) * bpp / 8 * channels, int(width), int(height), size.width(),
             kernels, axisWeights(int(width), size.width()),
             axisWeights(int(height), size.height()),
             // Format_RGB32 rows have no padding.
             reinterpret_cast<uint32_t *>(image.bits())};
    scaleInBands(job, size.height());
    return image;
}
