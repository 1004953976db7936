#include "patch/PulseOscillator.h"

#include <cmath>

namespace Zarvo
{

namespace
{
    // Brings a phase below 0 back into the period by whole cycles. The first cycle
    // is added as such; the rare rest (a step of more than a period) goes in one
    // operation, so no frequency, however large or infinite, can stall the loop.
    inline double wrapUp (double p) noexcept
    {
        if (p < 0.0)
        {
            p += 1.0;

            if (p < 0.0)
                p -= std::floor (p);
        }

        return p;
    }

    // Takes whole cycles off a phase of 1 or more. Subtracting 1 from such a phase
    // is exact, so taking the integer part off at once gives the same value.
    inline double wrapDown (double p) noexcept
    {
        if (p >= 1.0)
        {
            p -= 1.0;

            if (p >= 1.0)
                p -= std::floor (p);
        }

        return p;
    }
}

void PulseOscillator::process (const double* frequency, double* output, std::size_t n,
                               double width, double sampleRate) noexcept
{
    // A NaN width takes the lower limit, like a width below it.
    const double w = width > 0.99 ? 0.99 : (width >= 0.01 ? width : 0.01);

    double ph = phase, previous = previousValue, blocker = blockerOutput;

    for (std::size_t i = 0; i < n; ++i)
    {
        const double dt = std::abs (frequency[i]) / sampleRate;

        const double previousPhase = wrapUp (ph - dt);

        double nextPhase = ph + dt;
        if (nextPhase > 1.0)
            nextPhase = wrapDown (nextPhase);   // exactly 1 stays 1

        double cur = w > ph ? 1.0 : -1.0;
        const double prev = w > previousPhase ? 1.0 : -1.0;
        const double next = w > nextPhase ? 1.0 : -1.0;

        if (dt != 0.0)
        {
            if (cur > prev)
            {
                const double t = ph / dt;
                cur = cur + (t - t * t / 2.0 - 0.5);
            }
            else if (next > cur)
            {
                const double u = (1.0 - ph) / dt;
                cur = cur + (u * u / 2.0 + u + 0.5);
            }
            else if (prev > cur)
            {
                const double t = (ph - w) / dt;
                cur = cur - (t - t * t / 2.0 - 0.5);
            }
            else if (cur > next)
            {
                const double u = (w - ph) / dt;
                cur = cur - (u * u / 2.0 + u + 0.5);
            }

            ph = wrapDown (ph + dt);
        }

        blocker = (cur - previous) + dcBlockerPole * blocker;
        previous = cur;
        output[i] = 0.5 * blocker;
    }

    phase = ph;
    previousValue = previous;
    blockerOutput = blocker;
}

} // namespace Zarvo
