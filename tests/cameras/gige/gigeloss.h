// The emulated GigE Vision camera's lossy link, seeded so that a run can be repeated: every
// packet is lost with a probability of its own, and a burst of `burstLength` packets in a
// row starts with another (a busy switch's queue overflowing). Not locked: its owner's
// stream thread is its only user.
#ifndef GIGELOSS_H
#define GIGELOSS_H

#include <cstdint>
#include <random>

namespace gige {

class GigeLoss
{
public:
    GigeLoss(double random, double burstRate, uint32_t burstLength, uint32_t seed);

    bool drop(); // the next packet: lost or not
    // A number in [0, 1) from the same seeded generator, for the link's other faults.
    double uniform();

private:
    double random_, burstRate_;
    uint32_t burstLength_, burstLeft_ = 0;
    std::mt19937 generator_;
};

} // namespace gige

#endif
