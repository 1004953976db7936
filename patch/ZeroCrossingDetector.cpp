/*
 * Runs the per-sample tick over a block, with StageScope carrying the previous sign between calls.
 */
#include "patch/ZeroCrossingDetector.h"

namespace Zarvo
{

void ZeroCrossingDetector::process (const double* input, double* output, std::size_t n) noexcept
{
    StageScope<ZeroCrossingDetector> s (*this);

    for (std::size_t i = 0; i < n; ++i)
        output[i] = s.tick (input[i]);
}

} // namespace Zarvo
