#pragma once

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

    PulseOscillator() noexcept = default;

    /** Phase, previous value and DC blocker back to 0. */
    void reset() noexcept  { phase = previousValue = blockerOutput = 0.0; }

    /** Renders n samples for a frequency signal in Hz. The width is read once for
        the block. The output may be the frequency buffer. */
    void process (const double* frequency, double* output, std::size_t n,
                  double width, double sampleRate) noexcept;

    double getPhase() const noexcept          { return phase; }
    double getPreviousValue() const noexcept  { return previousValue; }
    double getBlockerOutput() const noexcept  { return blockerOutput; }

private:
    double phase = 0.0;           // position in the period, in [0, 1)
    double previousValue = 0.0;   // corrected pulse value of the last sample
    double blockerOutput = 0.0;
};

} // namespace Zarvo
