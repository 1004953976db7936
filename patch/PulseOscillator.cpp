/*
 * Renders a block with one pulse tick per sample on state lent through a StageScope, which writes
 * it back when the scope ends.
 */
#include "patch/PulseOscillator.h"

namespace Zarvo
{

void PulseOscillator::process (const double* frequency, double* output, std::size_t n,
                               double width, double sampleRate) noexcept
{
    // The width is limited once for the block, so a NaN width becomes 0.01 for every sample.
    const double w = limitWidth (width);
    StageScope<PulseOscillator> s (*this);

    for (std::size_t i = 0; i < n; ++i)
        output[i] = s.tick (frequency[i], w, sampleRate);
}

} // namespace Zarvo
