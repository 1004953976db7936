#include "patch/OnePoleFilter.h"

#include "patch/MathConstants.h"

#include <cmath>

namespace Zarvo
{

void OnePoleFilter::reset() noexcept
{
    cutoff = 1000.0;
    lastCutoff = 0.0;
    needsRecompute = false;
    coefficient = {};
    state = 0.0;
    prepared = false;
}

void OnePoleFilter::prepare (bool changed) noexcept
{
    if (! prepared || changed)
    {
        state = 0.0;
        coefficient = {};
        needsRecompute = true;
        prepared = true;
    }
}

OnePoleFilter::Coefficient OnePoleFilter::beginBlock (double sampleRate) noexcept
{
    // The cutoff is fixed for the block, so testing it once stands for testing it at
    // every sample. A NaN cutoff counts as changed and ends at the lower limit.
    if (cutoff != lastCutoff || needsRecompute)
    {
        lastCutoff = cutoff;
        double a = 1.0 - std::exp ((-twoPi * cutoff) / sampleRate);
        a = a > 0.00001 ? a : 0.00001;
        a = a < 0.99999 ? a : 0.99999;
        coefficient.a = a;
        coefficient.complement = 1.0 - a;
        needsRecompute = false;
    }

    return coefficient;
}

void OnePoleFilter::process (const double* input, double* output, std::size_t n, double sampleRate) noexcept
{
    if (n == 0)
        return;

    const Coefficient c = beginBlock (sampleRate);
    StageScope<OnePoleFilter> s (*this);

    for (std::size_t i = 0; i < n; ++i)
        output[i] = s.tick (c, input[i]);
}

} // namespace Zarvo
