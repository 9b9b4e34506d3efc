// The row driver: output rows from source rows with a set of kernels. Each kernel file
// builds it for its own instruction set (scaleRowsPlain, scaleRowsSse41, scaleRowsAvx2),
// so that the compiler vectorises its loops with that set: without SSE4.1 a 32-bit
// multiply takes several instructions.
#ifndef SCALEROWS_H
#define SCALEROWS_H

#include "displaykernels.h"

#include <algorithm>
#include <vector>

#if defined(__GNUC__)
#define MORAVEL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MORAVEL_ALWAYS_INLINE inline
#endif

namespace display {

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
// with 8-bit weights, truncating after each blend, vertically first. Always inlined, so
// that it takes the instruction set of the function it is built into; static, so that no
// file shares another's copy.
static MORAVEL_ALWAYS_INLINE void scaleRows(const Job &job, int y0, int y1)
{
    const Axis &x = job.x;
    const Axis &y = job.y;
    const int planes = job.kernels.planes;
    const size_t stride = size_t(job.sourceWidth) + planePadding;
    const size_t dw = size_t(job.pictureWidth);
    const size_t sw = size_t(job.sourceWidth);

    RowPair<uint16_t> samples(size_t(planes) * stride); // padding zeroed once
    RowPair<uint32_t> boxes(size_t(planes) * dw);
    // Enlarging across: a source row's samples after the vertical step.
    std::vector<uint32_t> columns(x.up ? size_t(planes) * sw : 0);
    std::vector<uint32_t> values(size_t(planes) * dw);

    const auto unpacked = [&](int row) -> const uint16_t * {
        row = std::min(row, job.sourceHeight - 1);
        bool filled;
        uint16_t *slot = samples.slot(row, filled);
        if (!filled) {
            const uint8_t *from = job.src + size_t(row) * job.rowBytes;
            job.kernels.unpack(from, sw, slot, stride);
#if defined(__GNUC__)
            if (row + prefetchRows < job.sourceHeight)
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

} // namespace display

#endif
