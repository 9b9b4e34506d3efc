#include "imageconvert.h"

#include <climits>

namespace {

constexpr uint32_t opaque = 0xff000000u;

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
        dst[p] = opaque | uint32_t(src[3 * p + 2]) << 16 | uint32_t(src[3 * p + 1]) << 8
            | src[3 * p];
}

void colour48(const uint8_t *src, uint32_t *dst, size_t n)
{
    for (size_t p = 0; p < n; ++p)
        dst[p] = opaque | uint32_t(src[6 * p + 5]) << 16 | uint32_t(src[6 * p + 3]) << 8
            | src[6 * p + 1];
}

} // namespace

bool convertFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                  uint32_t channels, QImage &image)
{
    void (*convert)(const uint8_t *, uint32_t *, size_t) = nullptr;
    if (bpp == 8 && channels == 1)
        convert = grey8;
    else if (bpp == 16 && channels == 1)
        convert = grey16;
    else if (bpp == 8 && channels == 3)
        convert = colour24;
    else if (bpp == 16 && channels == 3)
        convert = colour48;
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
    // Format_RGB32 rows have no padding, so the frame converts in one pass.
    convert(src, reinterpret_cast<uint32_t *>(image.bits()), size_t(width) * height);
    return true;
}
