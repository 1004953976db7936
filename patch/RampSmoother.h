#pragma once

#include "patch/StageScope.h"

#include <cstddef>

namespace Zarvo
{

/** Glides towards each new input value in a fixed number of equal steps.

    A new value held steady is reached after `rampLength` samples and passed
    through exactly from then on. An input that changes on every sample restarts
    the ramp each time, so the output then moves a hundredth of the remaining
    distance per sample.
*/
class RampSmoother
{
public:
    static constexpr double rampLength = 100.0;

    struct State
    {
        double current = 0.0;     // the output of the last sample
        double step = 0.0;        // increment per sample of the running ramp
        double remaining = 0.0;   // steps still to take: a whole number held as a double
        double lastInput = 0.0;
    };

    RampSmoother() noexcept = default;

    /** Every field back to its start value (0), not prepared. */
    void reset() noexcept;

    /** Forgets the last input when not yet prepared or when the sample rate or
        block size changed; the running ramp itself carries on. */
    void prepare (bool changed) noexcept;

    /** Smooths n samples. The output may be the input buffer. */
    void process (const double* input, double* output, std::size_t n) noexcept;

    /** One sample; process is made of these, so a loop that runs several stages
        together gets the same values. */
    [[gnu::always_inline]] static inline double tick (State& s, double x) noexcept
    {
        const double d = x - s.lastInput;
        s.lastInput = x;

        // d != 0 holds for a NaN difference; x > current || x < current does not hold for a NaN x.
        if (d != 0.0 && (x > s.current || x < s.current))
        {
            s.step = (x - s.current) / rampLength;
            s.current = s.current + s.step;
            s.remaining = rampLength - 1.0;
        }
        else if (s.remaining > 0.0)
        {
            s.current = s.current + s.step;
            s.remaining = s.remaining - 1.0;
        }
        else
        {
            s.current = x;
        }

        return s.current;
    }

    double getCurrentValue() const noexcept  { return state.current; }
    double getStep() const noexcept          { return state.step; }
    double getRemaining() const noexcept     { return state.remaining; }
    double getLastInput() const noexcept     { return state.lastInput; }
    bool isPrepared() const noexcept         { return prepared; }

private:
    friend class StageScope<RampSmoother>;

    State state;
    bool prepared = false;
};

} // namespace Zarvo
