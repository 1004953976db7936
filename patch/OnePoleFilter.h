#pragma once

#include "patch/StageScope.h"

#include <cstddef>

namespace Zarvo
{

/** A one-pole low-pass: y = (1 - a) y + a x, with a = 1 - exp (-2 pi cutoff / sr)
    held inside [0.00001, 0.99999]. The coefficient is recomputed only when the
    cutoff changed or after a prepare.
*/
class OnePoleFilter
{
public:
    /** The weight of the new input and of the previous output. */
    struct Coefficient
    {
        double a = 0.0;
        double complement = 0.0;
    };

    /** The output y of the last sample. */
    using State = double;

    OnePoleFilter() noexcept = default;

    /** Every field back to its start value: cutoff 1000 Hz, no coefficient, not prepared. */
    void reset() noexcept;

    /** Clears the output state and the coefficient and asks for a recomputation when
        not yet prepared or when the sample rate or block size changed. */
    void prepare (bool changed) noexcept;

    void setCutoff (double hz) noexcept  { cutoff = hz; }
    double getCutoff() const noexcept    { return cutoff; }

    /** Filters n samples at the given rate. The output may be the input buffer. */
    void process (const double* input, double* output, std::size_t n, double sampleRate) noexcept;

    /** What process does before its first sample: recomputes the coefficient when the
        cutoff changed or a prepare asked for it, and returns it. Call it only for a
        block that has samples. */
    Coefficient beginBlock (double sampleRate) noexcept;

    /** One sample, with the output y as the state. */
    [[gnu::always_inline]] static inline double tick (double& y, const Coefficient& c, double x) noexcept
    {
        y = c.complement * y + x * c.a;
        return y;
    }

    double getCoefficient() const noexcept  { return coefficient.a; }
    double getOutput() const noexcept       { return state; }
    bool isPrepared() const noexcept        { return prepared; }

private:
    friend class StageScope<OnePoleFilter>;

    double cutoff = 1000.0;
    double lastCutoff = 0.0;
    bool needsRecompute = false;
    Coefficient coefficient;
    State state = 0.0;
    bool prepared = false;
};

} // namespace Zarvo
