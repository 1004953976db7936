#include "patch/ZeroCrossingDetector.h"

namespace Zarvo
{

void ZeroCrossingDetector::process (const double* input, double* output, std::size_t n) noexcept
{
    bool previous = previousNegative;

    for (std::size_t i = 0; i < n; ++i)
    {
        const bool negative = input[i] < 0.0;
        output[i] = negative != previous ? 1.0 : 0.0;
        previous = negative;
    }

    previousNegative = previous;
}

} // namespace Zarvo
