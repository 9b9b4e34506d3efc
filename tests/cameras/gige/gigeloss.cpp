/*
 * Decides packet by packet whether the link loses it: a running burst comes first, then the chance
 * of a new one, then the packet's own.
 */
#include "gigeloss.h"

namespace gige {

GigeLoss::GigeLoss(double random, double burstRate, uint32_t burstLength, uint32_t seed)
    : random_(random), burstRate_(burstRate), burstLength_(burstLength), generator_(seed)
{
}

double GigeLoss::uniform()
{
    return std::uniform_real_distribution<double>(0, 1)(generator_);
}

bool GigeLoss::drop()
{
    if (burstLeft_ > 0) {
        --burstLeft_;
        return true;
    }
    if (burstRate_ > 0 && burstLength_ > 0 && uniform() < burstRate_) {
        // This packet is the first lost: 10 leaves 9.
        burstLeft_ = burstLength_ - 1;
        return true;
    }
    return random_ > 0 && uniform() < random_;
}

} // namespace gige
