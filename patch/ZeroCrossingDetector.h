#pragma once

#include "patch/StageScope.h"

#include <cstddef>

namespace Zarvo
{

/** Marks each sample whose sign differs from the previous sample's with 1, every
    other sample with 0. Only values strictly below zero count as negative, so 0,
    -0 and NaN all read as non-negative.
*/
class ZeroCrossingDetector
{
public:
    /** Whether the previous sample was negative. */
    using State = bool;

    ZeroCrossingDetector() noexcept = default;

    /** Forgets the previous sign (it reads as non-negative again). */
    void reset() noexcept  { state = false; }

    /** Detects over n samples. The output may be the input buffer. */
    void process (const double* input, double* output, std::size_t n) noexcept;

    /** One sample, with the previous sign as the state. */
    [[gnu::always_inline]] static inline double tick (bool& wasNegative, double x) noexcept
    {
        const bool negative = x < 0.0;
        const double crossing = negative != wasNegative ? 1.0 : 0.0;
        wasNegative = negative;
        return crossing;
    }

    bool wasPreviousNegative() const noexcept  { return state; }

private:
    friend class StageScope<ZeroCrossingDetector>;

    State state = false;
};

} // namespace Zarvo
