#include "imageconvert.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <climits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MORAVEL_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t opaque = 0xff000000u;

using Kernel = void (*)(const uint8_t *, uint32_t *, size_t);

// The plain loops: the whole conversion where no vector kernel applies, and the tail of
// the kernels.
void grey8(const uint8_t *src, uint32_t *dst, size_t n)
{
    for (size_t p = 0; p < n; ++p)
        dst[p] = opaque | src[p] * 0x010101u;
}

void grey16(const uint8_t *src, uint32_t *dst, size_t n)
{
    for (size_t p = 0; p < n; ++p)
        dst[p] = opaque | src[2 * p + 1] * 0x010101u;
}

void colour24(const uint8_t *src, uint32_t *dst, size_t n)
{
    for (size_t p = 0; p < n; ++p)
        dst[p]
            = opaque | uint32_t(src[3 * p + 2]) << 16 | uint32_t(src[3 * p + 1]) << 8 | src[3 * p];
}

void colour48(const uint8_t *src, uint32_t *dst, size_t n)
{
    for (size_t p = 0; p < n; ++p)
        dst[p] = opaque | uint32_t(src[6 * p + 5]) << 16 | uint32_t(src[6 * p + 3]) << 8
            | src[6 * p + 1];
}

#ifdef MORAVEL_X86_KERNELS
// The compiler does not vectorise the three-sample loops (stride-3 byte loads), so they
// get byte-shuffle kernels. It does vectorise the grey loops, but these unpacking kernels
// take half the time while the data is in cache. In RGB32 memory order (blue, green, red,
// 0xff) a camera pixel keeps its sample order.

// Sixteen grey levels to sixteen RGB32 pixels: each level three times, then 0xff.
__attribute__((target("ssse3"))) inline void expandGrey(__m128i grey, uint32_t *dst)
{
    const __m128i alpha = _mm_set1_epi8(-1);
    const __m128i twiceLow = _mm_unpacklo_epi8(grey, grey);
    const __m128i twiceHigh = _mm_unpackhi_epi8(grey, grey);
    const __m128i opaqueLow = _mm_unpacklo_epi8(grey, alpha);
    const __m128i opaqueHigh = _mm_unpackhi_epi8(grey, alpha);
    auto *out = reinterpret_cast<__m128i *>(dst);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(twiceLow, opaqueLow));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(twiceLow, opaqueLow));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(twiceHigh, opaqueHigh));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(twiceHigh, opaqueHigh));
}

__attribute__((target("ssse3"))) void grey8Ssse3(const uint8_t *src, uint32_t *dst, size_t n)
{
    size_t p = 0;
    for (; p + 16 <= n; p += 16)
        expandGrey(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + p)), dst + p);
    grey8(src + p, dst + p, n - p);
}

__attribute__((target("ssse3"))) void grey16Ssse3(const uint8_t *src, uint32_t *dst, size_t n)
{
    size_t p = 0;
    for (; p + 16 <= n; p += 16) {
        const auto *in = reinterpret_cast<const __m128i *>(src + 2 * p);
        const __m128i low = _mm_srli_epi16(_mm_loadu_si128(in), 8);
        const __m128i high = _mm_srli_epi16(_mm_loadu_si128(in + 1), 8);
        expandGrey(_mm_packus_epi16(low, high), dst + p);
    }
    grey16(src + 2 * p, dst + p, n - p);
}

__attribute__((target("ssse3"))) void colour24Ssse3(const uint8_t *src, uint32_t *dst, size_t n)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int(opaque));
    size_t p = 0;
    // A 16-byte load holds four pixels and reads four bytes beyond them.
    for (; p + 6 <= n; p += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 3 * p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + p),
                         _mm_or_si128(_mm_shuffle_epi8(in, order), alpha));
    }
    colour24(src + 3 * p, dst + p, n - p);
}

__attribute__((target("ssse3"))) void colour48Ssse3(const uint8_t *src, uint32_t *dst, size_t n)
{
    // High bytes of two pixels into the low half, of the next two into the high half.
    const __m128i first = _mm_setr_epi8(1, 3, 5, -1, 7, 9, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 3, 5, -1, 7, 9, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int(opaque));
    size_t p = 0;
    // Four pixels are 24 bytes; the second load reads four bytes beyond them.
    for (; p + 5 <= n; p += 4) {
        const uint8_t *s = src + 6 * p;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 12));
        const __m128i out = _mm_or_si128(_mm_shuffle_epi8(a, first), _mm_shuffle_epi8(b, second));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + p), _mm_or_si128(out, alpha));
    }
    colour48(src + 6 * p, dst + p, n - p);
}
#endif

Kernel kernelFor(uint32_t bpp, uint32_t channels)
{
#ifdef MORAVEL_X86_KERNELS
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
#define MORAVEL_KERNEL(plain, vector) (ssse3 ? vector : plain)
#else
#define MORAVEL_KERNEL(plain, vector) plain
#endif
    Kernel kernel = nullptr;
    if (bpp == 8 && channels == 1)
        kernel = MORAVEL_KERNEL(grey8, grey8Ssse3);
    else if (bpp == 16 && channels == 1)
        kernel = MORAVEL_KERNEL(grey16, grey16Ssse3);
    else if (bpp == 8 && channels == 3)
        kernel = MORAVEL_KERNEL(colour24, colour24Ssse3);
    else if (bpp == 16 && channels == 3)
        kernel = MORAVEL_KERNEL(colour48, colour48Ssse3);
#undef MORAVEL_KERNEL
    return kernel;
}

// One core cannot move a big frame through memory as fast as several, so frames of two
// bands or more are converted in bands side by side on the global thread pool (the one
// Qt's smooth scaling uses too).
constexpr size_t bandPixels = size_t(1) << 17;
constexpr int maxBands = 16;

class Band : public QRunnable
{
public:
    Band() { setAutoDelete(false); }
    void run() override
    {
        convert(src, dst, n);
        done->release();
    }

    Kernel convert = nullptr;
    const uint8_t *src = nullptr;
    uint32_t *dst = nullptr;
    size_t n = 0;
    QSemaphore *done = nullptr;
};

void convertInBands(Kernel convert, const uint8_t *src, size_t bytesPerPixel, uint32_t *dst,
                    size_t n)
{
#ifdef MORAVEL_TSAN
    // ThreadSanitizer sees neither QThreadPool's nor QSemaphore's synchronisation (inside
    // the uninstrumented Qt library) and reports the pool's own queue as a race, so its
    // builds convert on the calling thread.
    Q_UNUSED(bytesPerPixel)
    convert(src, dst, n);
#else
    QThreadPool *pool = QThreadPool::globalInstance();
    const int bands
        = int(std::min<size_t>(n / bandPixels, size_t(std::min(pool->maxThreadCount(), maxBands))));
    if (bands <= 1) {
        convert(src, dst, n);
        return;
    }
    QSemaphore done;
    Band band[maxBands];
    size_t start = 0;
    for (int i = 0; i < bands; ++i) {
        const size_t end = n * size_t(i + 1) / size_t(bands);
        band[i].convert = convert;
        band[i].src = src + start * bytesPerPixel;
        band[i].dst = dst + start;
        band[i].n = end - start;
        band[i].done = &done;
        start = end;
    }
    // The last band on this thread, the others on the pool.
    for (int i = 0; i + 1 < bands; ++i)
        pool->start(&band[i]);
    band[bands - 1].convert(band[bands - 1].src, band[bands - 1].dst, band[bands - 1].n);
    done.acquire(bands - 1);
#endif
}

} // namespace

bool convertFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QImage &image)
{
    const Kernel convert = kernelFor(bpp, channels);
    if (!convert || !src || width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX)
        return false;

    const int w = int(width);
    const int h = int(height);
    if (image.width() != w || image.height() != h || image.format() != QImage::Format_RGB32) {
        QImage fresh(w, h, QImage::Format_RGB32);
        if (fresh.isNull())
            return false;
        image = fresh;
    }
    // Format_RGB32 rows have no padding, so the frame converts as one run of pixels.
    convertInBands(convert, src, bpp / 8 * channels, reinterpret_cast<uint32_t *>(image.bits()),
                   size_t(width) * height);
    return true;
}
