// The display path written step by step as the conversion table states it: a scratch
// block of one byte per sample, a Grayscale8 or RGB888 image over it, smooth scaling to
// the label's size, a pixmap. The identity test holds the window's fast path to it and
// the benchmark measures against it.
#ifndef LITERALPATH_H
#define LITERALPATH_H

#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <cstdlib>

namespace literal {

// Fills the scratch block (n pixels, one byte per sample) by the conversion table; false
// for a pair the table has no row for.
inline bool convertToScratch(const uint8_t *src, size_t n, uint32_t bpp, uint32_t channels,
                             uint8_t *dst)
{
    if (bpp == 8 && channels == 1) {
        for (size_t p = 0; p < n; ++p)
            dst[p] = src[p];
    } else if (bpp == 16 && channels == 1) {
        for (size_t p = 0; p < n; ++p)
            dst[p] = src[2 * p + 1];
    } else if (bpp == 8 && channels == 3) {
        for (size_t p = 0; p < n; ++p) {
            dst[3 * p] = src[3 * p + 2];
            dst[3 * p + 1] = src[3 * p + 1];
            dst[3 * p + 2] = src[3 * p];
        }
    } else if (bpp == 16 && channels == 3) {
        for (size_t p = 0; p < n; ++p) {
            dst[3 * p] = src[6 * p + 5];
            dst[3 * p + 1] = src[6 * p + 3];
            dst[3 * p + 2] = src[6 * p + 1];
        }
    } else {
        return false;
    }
    return true;
}

// The image over a filled scratch block, scaled smoothly to the label's size.
inline QImage scaleScratch(const uint8_t *scratch, uint32_t width, uint32_t height,
                           uint32_t channels, int labelWidth, int labelHeight)
{
    const QImage image(scratch, int(width), int(height), int(width * channels),
                       channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    QImage scaled
        = image.scaled(labelWidth, labelHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // At the label's own size scaled() shares the scratch block; keep a copy.
    if (scaled.constBits() == image.constBits())
        scaled = image.copy();
    return scaled;
}

// The scaled image the literal path shows for a frame; a null image for a depth and
// channel pair the table has no row for, an empty frame or a failed allocation.
inline QImage scaledFrame(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                          uint32_t channels, int labelWidth, int labelHeight)
{
    if (!src || width == 0 || height == 0)
        return QImage();
    const size_t n = size_t(width) * height;
    auto *scratch = static_cast<uint8_t *>(std::malloc(n * channels));
    if (!scratch)
        return QImage();
    QImage scaled;
    if (convertToScratch(src, n, bpp, channels, scratch))
        scaled = scaleScratch(scratch, width, height, channels, labelWidth, labelHeight);
    std::free(scratch);
    return scaled;
}

// The whole literal path, pixmap included.
inline QPixmap pixmap(const uint8_t *src, uint32_t width, uint32_t height, uint32_t bpp,
                      uint32_t channels, int labelWidth, int labelHeight)
{
    return QPixmap::fromImage(
        scaledFrame(src, width, height, bpp, channels, labelWidth, labelHeight), Qt::AutoColor);
}

} // namespace literal

#endif
