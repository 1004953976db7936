/*
 * Resets, prepares and runs the ramp smoother; process steps tick once per sample on state lent
 * through a StageScope.
 */
#include "patch/RampSmoother.h"

namespace Zarvo
{

void RampSmoother::reset() noexcept
{
    state = {};
    prepared = false;
}

void RampSmoother::prepare (bool changed) noexcept
{
    if (! prepared || changed)
    {
        // Only lastInput clears, so the next input that differs from both 0 and the output
        // restarts the ramp.
        state.lastInput = 0.0;
        prepared = true;
    }
}

void RampSmoother::process (const double* input, double* output, std::size_t n) noexcept
{
    StageScope<RampSmoother> s (*this);

    for (std::size_t i = 0; i < n; ++i)
        output[i] = s.tick (input[i]);
}

} // namespace Zarvo
