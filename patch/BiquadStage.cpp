/*
 * Filters a block through the section's remembered state with either one coefficient set or
 * per-sample signals; each input sample is read before the output of its index is written.
 */
#include "patch/BiquadStage.h"

namespace Zarvo
{

void BiquadStage::process (const double* input, double* output, std::size_t n,
                           const BiquadCoefficientBlock& coefficients) noexcept
{
    StageScope<BiquadStage> s (*this);

    // A uniform block leaves the signals unwritten, so they are not read here.
    if (coefficients.uniform)
    {
        const BiquadCoefficients c = coefficients.uniformValue;

        for (std::size_t i = 0; i < n; ++i)
            output[i] = s.tick (c, input[i]);
    }
    else
    {
        const BiquadCoefficientSignals& sig = coefficients.signals;

        for (std::size_t i = 0; i < n; ++i)
            output[i] = s.tick (BiquadCoefficients { sig.b0[i], sig.b1[i], sig.b2[i], sig.a1[i], sig.a2[i] }, input[i]);
    }
}

} // namespace Zarvo
