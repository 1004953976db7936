#include "patch/RampSmoother.h"

namespace Zarvo
{

void RampSmoother::reset() noexcept
{
    current = 0.0;
    step = 0.0;
    remaining = 0.0;
    lastInput = 0.0;
    prepared = false;
}

void RampSmoother::prepare (bool changed) noexcept
{
    if (! prepared || changed)
    {
        lastInput = 0.0;
        prepared = true;
    }
}

void RampSmoother::process (const double* input, double* output, std::size_t n) noexcept
{
    double cur = current, stp = step, rem = remaining, previousInput = lastInput;

    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = input[i];
        const double d = x - previousInput;
        previousInput = x;

        // d != 0 holds for a NaN difference; x > cur || x < cur does not hold for a NaN x.
        if (d != 0.0 && (x > cur || x < cur))
        {
            stp = (x - cur) / rampLength;
            cur = cur + stp;
            rem = rampLength - 1.0;
        }
        else if (rem > 0.0)
        {
            cur = cur + stp;
            rem = rem - 1.0;
        }
        else
        {
            cur = x;
        }

        output[i] = cur;
    }

    current = cur;
    step = stp;
    remaining = rem;
    lastInput = previousInput;
}

} // namespace Zarvo
