#pragma once

#include "patch/BiquadCoefficients.h"
#include "patch/StageScope.h"

#include <cstddef>

namespace Zarvo
{

/** A second-order section in direct form I, driven by the per-sample coefficients
    of its FilterCoefficientStage:
    y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
*/
class BiquadStage
{
public:
    /** The two remembered inputs and outputs. */
    struct State
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    BiquadStage() noexcept = default;

    /** Clears the two remembered inputs and outputs. */
    void reset() noexcept  { state = {}; }

    /** One sample. Every path through a section computes with this, so a sample
        takes the same value whichever loop it is filtered in. */
    [[gnu::always_inline]] static inline double tick (State& s, const BiquadCoefficients& c, double x) noexcept
    {
        const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        return y;
    }

    /** Filters n samples. The output may be the input buffer. */
    void process (const double* input, double* output, std::size_t n,
                  const BiquadCoefficientBlock& coefficients) noexcept;

    double getX1() const noexcept  { return state.x1; }
    double getX2() const noexcept  { return state.x2; }
    double getY1() const noexcept  { return state.y1; }
    double getY2() const noexcept  { return state.y2; }

private:
    friend class StageScope<BiquadStage>;

    State state;
};

} // namespace Zarvo
