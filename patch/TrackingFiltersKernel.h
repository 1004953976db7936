#pragma once

#include "patch/BiquadCascade.h"

#include <cstddef>

namespace Zarvo
{

/** The wiring of the tracking filters: A and B shared, then C (fixed at 1000 Hz) and D
    into output 0, the level band, and E and F into output 1, the pitch band. */
struct TrackingFiltersTopology
{
    static constexpr std::size_t numSections = 6;
    static constexpr int source[numSections] = { -1, 0, 1, 2, 1, 4 };
    static constexpr int output[numSections] = { -1, -1, -1, 0, -1, 1 };
};

/** The tracking filters' six sections for a block of steady coefficients.

    Run as BiquadCascade runs them, each section a few samples behind its source,
    with the three pairs (A, B), (C, E) and (D, F) each in the two lanes of a vector
    register where the processor has them. Lanes compute exactly what the scalar
    expression computes, in the same order, so the samples are identical to
    BiquadCascade<TrackingFiltersTopology>. */
struct TrackingFiltersKernel
{
    static void run (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                     const double* input, double* const* outputs, std::size_t n) noexcept;
};

} // namespace Zarvo
