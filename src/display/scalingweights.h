// The weights of smooth scaling along one axis, as Qt 5's QImage::scaled() computes them.
#ifndef SCALINGWEIGHTS_H
#define SCALINGWEIGHTS_H

#include <cstdint>
#include <vector>

namespace display {

// In 16.16 fixed point. Reducing, output sample i is a box over the source samples from
// first[i]: that one with weight firstWeight[i], then middle[i] samples with weight `whole`
// each, then one with lastWeight[i]; the weights of an output add up to 1 << 14. Enlarging
// (or keeping the length), output i blends source samples first[i] and first[i] + 1 with
// the weights 256 - firstWeight[i] and firstWeight[i]; at the ends firstWeight is 0.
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

// The weights from `s` source samples to `d` outputs (both at least 1).
Axis axisWeights(int s, int d);

} // namespace display

#endif
