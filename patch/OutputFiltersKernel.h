#pragma once

#include "patch/BiquadCascade.h"

#include <cstddef>

namespace Zarvo
{

/** The wiring of the sub voice's low-pass (two sections, the second filling output 0)
    followed by its high-pass (one section on the low-pass's result, filling output 1),
    as FilterSubpatcher::processChainWithCutoffs runs the two blocks together. */
struct OutputFiltersTopology
{
    static constexpr std::size_t numSections = 3;
    static constexpr int source[numSections] = { -1, 0, 1 };
    static constexpr int output[numSections] = { -1, 0, 1 };
    static constexpr int scaled = 1;   // the low-pass's result, at the chain's gain
};

using OutputFiltersKernel = BiquadCascade<OutputFiltersTopology>;

} // namespace Zarvo
