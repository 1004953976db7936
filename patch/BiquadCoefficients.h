#pragma once

#include <cstddef>

namespace Zarvo
{

/** One set of normalised biquad coefficients: b0, b1, b2 weigh the input and its
    two predecessors, a1 and a2 the two previous outputs (subtracted).
*/
struct BiquadCoefficients
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** The five per-sample coefficient signals of one section, each a buffer of at
    least one block.
*/
struct BiquadCoefficientSignals
{
    double* b0 = nullptr;
    double* b1 = nullptr;
    double* b2 = nullptr;
    double* a1 = nullptr;
    double* a2 = nullptr;
};

/** What a coefficient stage hands to its biquad for one block.

    Coefficients only change when a computation happens, so most blocks use one
    set for every sample. Such a block is `uniform` and carries that set in
    `uniformValue`; the signals are then not written. Otherwise `signals` holds
    the coefficients of every sample.
*/
struct BiquadCoefficientBlock
{
    bool uniform = true;
    BiquadCoefficients uniformValue;
    BiquadCoefficientSignals signals;
};

} // namespace Zarvo
