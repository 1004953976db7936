#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace Zarvo
{

/** The sample, or silence when it is not a finite number.

    A faulty client can hand over NaN or an infinity; every filter and stage that read
    it would hold NaN from then on. Finite samples, -0 included, pass unchanged. The
    test is a comparison of the magnitude, which a block loop vectorises. */
[[gnu::always_inline]] inline double finiteOrSilence (double x) noexcept
{
    return std::abs (x) <= std::numeric_limits<double>::max() ? x : 0.0;
}

/** Half the sum of the two inputs, with every sample that is not a finite number
    counted as silence before anything reads it. */
inline void sumToMono (const double* in0, const double* in1, double* mono, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        mono[i] = 0.5 * (finiteOrSilence (in0[i]) + finiteOrSilence (in1[i]));
}

} // namespace Zarvo
