/*
 * Works out, for one direction, which source samples make up each output sample and with what
 * weights, stepping through the source in 16.16 fixed point. Enlarging blends two neighbours by an
 * 8-bit weight; reducing gives each box weights that add up to exactly 1 << 14.
 */
#include "scalingweights.h"

#include <algorithm>

namespace display {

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
            // Two samples to four: positions -0.25, 0.25, 0.75 and 1.25 give weights 0, 64, 192
            // and 0. The 0 at either edge keeps scaleRows() from reading a neighbour outside the
            // source.
            axis.firstWeight[size_t(i)]
                = whole < 0 || whole >= s - 1 ? 0 : uint32_t(pos >> 8) & 0xffu;
        }
        return axis;
    }
    axis.middle.resize(size_t(d));
    axis.lastWeight.resize(size_t(d));
    // Rounded up: three samples to one weigh 5462, 5462 and 5460, where 5461 would leave 1 over
    // for a fourth sample.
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
    // With 0 taps, for boxes longer than 16 samples, the vector kernels fall back to
    // boxRowPlain().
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

} // namespace display
