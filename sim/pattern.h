// The synthetic scene: a star field on a sky gradient, drifting sideways. The sky is blue
// at the top and warm at the bottom, so colour channels can be told apart. It is rendered
// once per setting and each frame is a shifted copy, so a fast camera costs one block copy
// per frame.
#ifndef SIM_PATTERN_H
#define SIM_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnixsim {

// Everything a rendered pattern depends on; when it changes, the pattern is stale.
struct SceneParams
{
    uint32_t sensorWidth = 0, sensorHeight = 0; // binned sensor, the scene's extent
    uint32_t bin = 1;
    uint32_t x = 0, y = 0, width = 0, height = 0; // frame, in binned pixels
    uint32_t channels = 1; // 3: blue, green, red per pixel
    uint32_t bits = 8; // 8 or 16 per sample
    bool color = false; // a colour scene; with one channel, an RGGB mosaic of it
    double level = 1; // full scale per unit of scene brightness (exposure x gain)
    uint32_t pedestal = 0; // dark level, 16-bit units

    bool operator==(const SceneParams &other) const;
};

class Pattern
{
public:
    explicit Pattern(const SceneParams &params);

    const SceneParams &params() const { return params_; }
    size_t frameBytes() const;
    // Writes frame `sequence` of the scene, frameBytes() bytes, drifted by its number.
    void copyFrame(uint64_t sequence, uint8_t *frame) const;

private:
    SceneParams params_;
    // Pattern width: the binned sensor width rounded up to even, the scene's period, so
    // wrapping around and drifting by even steps keeps the mosaic's phase.
    uint32_t period_ = 0;
    size_t pixelBytes_ = 0;
    // period_ x height pixels, in one of the two according to the depth
    std::vector<uint16_t> wide_;
    std::vector<uint8_t> narrow_;
    const uint8_t *bytes_ = nullptr;
};

} // namespace tarnixsim

#endif
