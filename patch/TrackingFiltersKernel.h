#pragma once

#include "patch/BiquadCascade.h"
#include "patch/TrackingFiltersLayout.h"

#include <cstddef>

namespace Zarvo
{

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
