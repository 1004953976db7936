#pragma once

#include "patch/StageScope.h"

#include <cmath>
#include <cstddef>

namespace Zarvo
{

/** A band-limited pulse wave: high (+1) for the first `width` of each period and
    low (-1) for the rest, with a polynomial correction of the samples next to each
    edge, followed by a DC blocker and a factor of 0.5.

    Only the magnitude of the frequency counts. The width is held inside
    [0.01, 0.99]; a frequency of 0 stops the phase, and the output then decays
    towards 0 through the DC blocker.
*/
class PulseOscillator
{
public:
    static constexpr double dcBlockerPole = 0.9997;

    struct State
    {
        double phase = 0.0;           // position in the period, in [0, 1)
        double previousValue = 0.0;   // corrected pulse value of the last sample
        double blockerOutput = 0.0;
    };

    PulseOscillator() noexcept = default;

    /** Phase, previous value and DC blocker back to 0. */
    void reset() noexcept  { state = {}; }

    /** Renders n samples for a frequency signal in Hz. The width is read once for
        the block. The output may be the frequency buffer. */
    void process (const double* frequency, double* output, std::size_t n,
                  double width, double sampleRate) noexcept;

    /** The width actually used: [0.01, 0.99], and 0.01 for a NaN. */
    static inline double limitWidth (double width) noexcept
    {
        return width > 0.99 ? 0.99 : (width >= 0.01 ? width : 0.01);
    }

    /** One sample with a width already limited. */
    [[gnu::always_inline]] static inline double tick (State& s, double frequency, double w, double sampleRate) noexcept
    {
        const double dt = std::abs (frequency) / sampleRate;
        const double ph = s.phase;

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

            s.phase = wrapDown (ph + dt);
        }

        s.blockerOutput = (cur - s.previousValue) + dcBlockerPole * s.blockerOutput;
        s.previousValue = cur;
        return 0.5 * s.blockerOutput;
    }

    double getPhase() const noexcept          { return state.phase; }
    double getPreviousValue() const noexcept  { return state.previousValue; }
    double getBlockerOutput() const noexcept  { return state.blockerOutput; }

private:
    friend class StageScope<PulseOscillator>;

    // Brings a phase below 0 back into the period by whole cycles. The first cycle
    // is added as such; the rare rest (a step of more than a period) goes in one
    // operation, so no frequency, however large or infinite, can stall the loop.
    static inline double wrapUp (double p) noexcept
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
    static inline double wrapDown (double p) noexcept
    {
        if (p >= 1.0)
        {
            p -= 1.0;

            if (p >= 1.0)
                p -= std::floor (p);
        }

        return p;
    }

    State state;
};

} // namespace Zarvo
