#include "patch/BiquadStage.h"

namespace Zarvo
{

void BiquadStage::process (const double* input, double* output, std::size_t n,
                           const BiquadCoefficientBlock& coefficients) noexcept
{
    double sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;

    // Both loops evaluate the same expression in the same order, so a block takes
    // the same values whichever form its coefficients come in.
    if (coefficients.uniform)
    {
        const BiquadCoefficients c = coefficients.uniformValue;

        for (std::size_t i = 0; i < n; ++i)
        {
            const double x = input[i];
            const double y = c.b0 * x + c.b1 * sx1 + c.b2 * sx2 - c.a1 * sy1 - c.a2 * sy2;
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = y;
            output[i] = y;
        }
    }
    else
    {
        const BiquadCoefficientSignals& s = coefficients.signals;

        for (std::size_t i = 0; i < n; ++i)
        {
            const double x = input[i];
            const double y = s.b0[i] * x + s.b1[i] * sx1 + s.b2[i] * sx2 - s.a1[i] * sy1 - s.a2[i] * sy2;
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = y;
            output[i] = y;
        }
    }

    x1 = sx1;
    x2 = sx2;
    y1 = sy1;
    y2 = sy2;
}

} // namespace Zarvo
