// The display's kernels in plain C++, for every processor and compiler.
#include "displaykernels.h"
#include "scalerows.h"

namespace display {

void unpackGrey8Plain(const uint8_t *src, size_t n, uint16_t *planes, size_t)
{
    for (size_t p = 0; p < n; ++p)
        planes[p] = src[p];
}

void unpackGrey16Plain(const uint8_t *src, size_t n, uint16_t *planes, size_t)
{
    // Bytes 0x34 0x12 hold the sample 0x1234; the second byte, 0x12, is kept.
    for (size_t p = 0; p < n; ++p)
        planes[p] = src[2 * p + 1];
}

void unpackColour24Plain(const uint8_t *src, size_t n, uint16_t *planes, size_t stride)
{
    // Sample c of pixel p goes to plane c: with a stride of 100, byte 5 (pixel 1, sample 2) lands
    // at planes[201].
    for (size_t p = 0; p < n; ++p)
        for (size_t c = 0; c < 3; ++c)
            planes[c * stride + p] = src[3 * p + c];
}

void unpackColour48Plain(const uint8_t *src, size_t n, uint16_t *planes, size_t stride)
{
    for (size_t p = 0; p < n; ++p)
        for (size_t c = 0; c < 3; ++c)
            planes[c * stride + p] = src[6 * p + 2 * c + 1];
}

// The vector kernels pass as `from` the first box left over after their full groups; 0 does the
// whole row.
void boxRowFromPlain(size_t from, const uint16_t *planes, size_t stride, int count,
                     const Axis &x, int shift, uint32_t *out)
{
    const size_t d = x.first.size();
    for (int plane = 0; plane < count; ++plane)
        for (size_t i = from; i < d; ++i) {
            const uint16_t *p = planes + size_t(plane) * stride + x.first[i];
            const int middle = x.middle[i];
            uint32_t sum = 0;
            for (int k = 1; k <= middle; ++k)
                sum += p[k];
            // A box's weights add up to 1 << 14, so samples of 255 give 4177920 at most. Shifted
            // by 4 that is 261120, which times another 1 << 14 of row weights still fits 32 bits,
            // as 4278190080.
            out[size_t(plane) * d + i]
                = (x.firstWeight[i] * p[0] + x.whole * sum + x.lastWeight[i] * p[middle + 1])
                >> shift;
        }
}

void boxRowPlain(const uint16_t *planes, size_t stride, int count, const Axis &x, int shift,
                 uint32_t *out)
{
    boxRowFromPlain(0, planes, stride, count, x, shift, out);
}

void scaleRowsPlain(const Job &job, int y0, int y1)
{
    scaleRows(job, y0, y1);
}

} // namespace display
