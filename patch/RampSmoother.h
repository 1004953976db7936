#pragma once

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

    RampSmoother() noexcept = default;

    /** Every field back to its start value (0), not prepared. */
    void reset() noexcept;

    /** Forgets the last input when not yet prepared or when the sample rate or
        block size changed; the running ramp itself carries on. */
    void prepare (bool changed) noexcept;

    /** Smooths n samples. The output may be the input buffer. */
    void process (const double* input, double* output, std::size_t n) noexcept;

    double getCurrentValue() const noexcept  { return current; }
    double getStep() const noexcept          { return step; }
    double getRemaining() const noexcept     { return remaining; }
    double getLastInput() const noexcept     { return lastInput; }
    bool isPrepared() const noexcept         { return prepared; }

private:
    double current = 0.0;
    double step = 0.0;
    double remaining = 0.0;   // a whole number of steps, held as a double
    double lastInput = 0.0;
    bool prepared = false;
};

} // namespace Zarvo
