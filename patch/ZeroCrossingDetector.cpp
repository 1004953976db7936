#include "patch/ZeroCrossingDetector.h"

namespace Zarvo
{

void ZeroCrossingDetector::process (const double* input, double* output, std::size_t n) noexcept
{
    bool previous = previousNegative;

    for (std::size_t i = 0; i < n; ++i)
        output[i] = tick (previous, input[i]);

    previousNegative = previous;
}

} // namespace Zarvo
