#pragma once

#include "patch/BiquadCoefficients.h"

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
    BiquadStage() noexcept = default;

    /** Clears the two remembered inputs and outputs. */
    void reset() noexcept  { x1 = x2 = y1 = y2 = 0.0; }

    /** Filters n samples. The output may be the input buffer. */
    void process (const double* input, double* output, std::size_t n,
                  const BiquadCoefficientBlock& coefficients) noexcept;

    double getX1() const noexcept  { return x1; }
    double getX2() const noexcept  { return x2; }
    double getY1() const noexcept  { return y1; }
    double getY2() const noexcept  { return y2; }

private:
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

} // namespace Zarvo
