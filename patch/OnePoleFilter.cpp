#include "patch/OnePoleFilter.h"

#include <cmath>

namespace Zarvo
{

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
}

void OnePoleFilter::reset() noexcept
{
    cutoff = 1000.0;
    lastCutoff = 0.0;
    needsRecompute = false;
    a = 0.0;
    complement = 0.0;
    y = 0.0;
    prepared = false;
}

void OnePoleFilter::prepare (bool changed) noexcept
{
    if (! prepared || changed)
    {
        y = 0.0;
        a = 0.0;
        complement = 0.0;
        needsRecompute = true;
        prepared = true;
    }
}

void OnePoleFilter::process (const double* input, double* output, std::size_t n, double sampleRate) noexcept
{
    if (n == 0)
        return;

    // The cutoff is fixed for the block, so testing it once stands for testing it at
    // every sample. A NaN cutoff counts as changed and ends at the lower limit.
    if (cutoff != lastCutoff || needsRecompute)
    {
        lastCutoff = cutoff;
        double coefficient = 1.0 - std::exp ((-twoPi * cutoff) / sampleRate);
        coefficient = coefficient > 0.00001 ? coefficient : 0.00001;
        coefficient = coefficient < 0.99999 ? coefficient : 0.99999;
        a = coefficient;
        complement = 1.0 - coefficient;
        needsRecompute = false;
    }

    const double weight = a, keep = complement;
    double state = y;

    for (std::size_t i = 0; i < n; ++i)
    {
        state = keep * state + input[i] * weight;
        output[i] = state;
    }

    y = state;
}

} // namespace Zarvo
