#include "pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnixsim {

namespace {

const uint32_t driftPerFrame = 2; // pixels; even, to keep the mosaic's phase

struct Star
{
    double x, y; // binned pixels
    double peak; // scene brightness at the centre
    double sigma; // binned pixels
    const double *color; // red, green, blue
};

const double starColors[4][3]
    = {{0.65, 0.8, 1.0}, {1.0, 1.0, 1.0}, {1.0, 0.88, 0.62}, {1.0, 0.62, 0.4}};
const double white[3] = {1.0, 1.0, 1.0};

// Small deterministic generator: every pattern shows the same sky.
struct Random
{
    uint64_t state;
    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    }
};

// Fixed per-pixel noise: one hash per pixel, ten bits of it per colour channel.
uint32_t pixelHash(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x9e3779b1u ^ (y + 0x7f4a7c15u) * 0x85ebca77u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

uint16_t clip16(double v)
{
    return uint16_t(std::clamp(v, 0.0, 65535.0));
}

// Sky brightness per unit of level; channel 0 red, 1 green, 2 blue; t: 0 top .. 1 bottom.
double skyBrightness(int channel, double t)
{
    static const double top[3] = {0.05, 0.08, 0.20};
    static const double bottom[3] = {0.25, 0.12, 0.04};
    return top[channel] + (bottom[channel] - top[channel]) * t;
}

// Colour channel (0 red, 1 green, 2 blue) of mosaic pixel (x, y), RGGB.
int mosaicChannel(uint32_t x, uint32_t y)
{
    if ((x & 1) == (y & 1))
        return (x & 1) ? 2 : 0;
    return 1;
}

// Positions are fractions of the scene, so binning shows the same stars, smaller.
std::vector<Star> stars(const SceneParams &p, uint32_t period)
{
    const double area = double(period) * p.sensorHeight * p.bin * p.bin;
    const int count = int(std::clamp(area / 5000.0, 20.0, 4000.0));
    Random random {0x5eed5eedull};
    std::vector<Star> result;
    result.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Star s;
        s.x = random.next() * period;
        s.y = random.next() * p.sensorHeight;
        const double u = 0.02 + 0.98 * random.next();
        s.peak = std::min(4.0, 0.03 / std::pow(u, 1.5));
        s.sigma = std::max(0.5, (0.9 + 0.25 * std::sqrt(s.peak)) / p.bin);
        s.color = p.color ? starColors[int(random.next() * 4) & 3] : white;
        result.push_back(s);
    }
    return result;
}

} // namespace

bool SceneParams::operator==(const SceneParams &o) const
{
    return sensorWidth == o.sensorWidth && sensorHeight == o.sensorHeight && bin == o.bin
        && x == o.x && y == o.y && width == o.width && height == o.height && channels == o.channels
        && bits == o.bits && color == o.color && level == o.level && pedestal == o.pedestal;
}

Pattern::Pattern(const SceneParams &params)
    : params_(params)
    , period_(params.sensorWidth + (params.sensorWidth & 1))
    , pixelBytes_(params.channels * params.bits / 8)
{
    const SceneParams &p = params_;
    const uint32_t channels = p.channels;
    const bool mosaic = p.color && channels == 1;
    const double scale = p.level * 65535.0;

    // Rendered at 16 bits; reduced afterwards for 8-bit frames.
    std::vector<uint16_t> samples(size_t(period_) * p.height * channels);
    for (uint32_t row = 0; row < p.height; ++row) {
        const uint32_t sy = p.y + row;
        const double t = (sy + 0.5) / p.sensorHeight;
        double sky[3];
        for (int c = 0; c < 3; ++c)
            sky[c] = skyBrightness(c, t);
        if (!p.color)
            sky[0] = sky[1] = sky[2] = 0.3 * sky[0] + 0.59 * sky[1] + 0.11 * sky[2];
        // Integer arithmetic: this loop is most of a rebuild. The limits keep an overexposed
        // base above full scale even at the lowest noise.
        int32_t base[3], amplitude[3]; // amplitude: per 512 steps of noise
        for (int c = 0; c < 3; ++c) {
            base[c] = int32_t(std::min(4194304.0, p.pedestal + scale * sky[c]));
            amplitude[c] = int32_t(std::min(1048576.0, scale * (0.04 * sky[c] + 0.004)));
        }
        const auto sample = [&](uint32_t hash, int c) {
            const int32_t noise = int32_t((hash >> (10 * c)) & 1023u) - 512;
            return uint16_t(std::clamp(base[c] + amplitude[c] * noise / 512, 0, 65535));
        };
        const int evenColumn = (row & 1) ? 1 : 0; // RGGB
        const int oddColumn = (row & 1) ? 2 : 1;
        // The scene column runs from p.x and wraps once, at the pattern's period.
        const auto span = [&](uint16_t *out, uint32_t col, uint32_t end, uint32_t sx) {
            if (mosaic) {
                for (; col < end; ++col, ++sx)
                    *out++ = sample(pixelHash(sx, sy), (col & 1) ? oddColumn : evenColumn);
            } else if (channels == 3) {
                for (; col < end; ++col, ++sx) {
                    const uint32_t hash = pixelHash(sx, sy);
                    *out++ = sample(hash, 2); // stored blue, green, red
                    *out++ = sample(hash, 1);
                    *out++ = sample(hash, 0);
                }
            } else {
                for (; col < end; ++col, ++sx)
                    *out++ = sample(pixelHash(sx, sy), 1);
            }
        };
        uint16_t *out = samples.data() + size_t(row) * period_ * channels;
        const uint32_t wrap = period_ - p.x;
        span(out, 0, wrap, p.x);
        span(out + size_t(wrap) * channels, wrap, period_, 0);
    }

    for (const Star &s : stars(p, period_)) {
        const double reach = 3 * s.sigma;
        const int64_t top = std::max<int64_t>(p.y, int64_t(std::floor(s.y - reach)));
        const int64_t bottom
            = std::min<int64_t>(int64_t(p.y) + p.height - 1, int64_t(std::ceil(s.y + reach)));
        for (int64_t sy = top; sy <= bottom; ++sy) {
            const uint32_t row = uint32_t(sy - p.y);
            const double dy = sy - s.y;
            for (int64_t sx = int64_t(std::floor(s.x - reach));
                 sx <= int64_t(std::ceil(s.x + reach)); ++sx) {
                const double dx = sx - s.x;
                const double glow
                    = s.peak * std::exp(-(dx * dx + dy * dy) / (2 * s.sigma * s.sigma));
                const int64_t shifted = (sx - int64_t(p.x)) % int64_t(period_);
                const uint32_t col = uint32_t(shifted < 0 ? shifted + period_ : shifted);
                uint16_t *out = samples.data() + (size_t(row) * period_ + col) * channels;
                for (uint32_t slot = 0; slot < channels; ++slot) {
                    const int c = mosaic ? mosaicChannel(col, row)
                        : channels == 3  ? 2 - int(slot)
                                         : 1;
                    out[slot] = clip16(out[slot] + scale * glow * s.color[c]);
                }
            }
        }
    }

    if (p.bits == 16) {
        // Kept as rendered; frames are little-endian, so swap on a big-endian host.
        const uint16_t probe = 1;
        if (*reinterpret_cast<const uint8_t *>(&probe) == 0) {
            for (uint16_t &v : samples)
                v = uint16_t(v << 8 | v >> 8);
        }
        wide_ = std::move(samples);
        bytes_ = reinterpret_cast<const uint8_t *>(wide_.data());
    } else {
        narrow_.resize(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            narrow_[i] = uint8_t(samples[i] >> 8);
        bytes_ = narrow_.data();
    }
}

size_t Pattern::frameBytes() const
{
    return size_t(params_.width) * params_.height * pixelBytes_;
}

void Pattern::copyFrame(uint64_t sequence, uint8_t *frame) const
{
    if (period_ == 0)
        return;
    const uint32_t shift = uint32_t(sequence * driftPerFrame % period_);
    const size_t first = std::min<size_t>(params_.width, period_ - shift) * pixelBytes_;
    const size_t rest = size_t(params_.width) * pixelBytes_ - first;
    const size_t patternRow = size_t(period_) * pixelBytes_;
    for (uint32_t row = 0; row < params_.height; ++row) {
        const uint8_t *src = bytes_ + row * patternRow;
        std::memcpy(frame, src + shift * pixelBytes_, first);
        std::memcpy(frame + first, src, rest);
        frame += first + rest;
    }
}

} // namespace tarnixsim
