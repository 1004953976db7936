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

/** A one-section block followed by the tracking filters, as
    FilterSubpatcher::processChainWithCutoffs runs the two: section 0 is the block's
    (its result times the gain fills output 0 and feeds A) and sections 1 to 6 are A
    to F, filling outputs 1 and 2. The section runs in the same step as A takes its
    sample, with the same operations as the two blocks' own kernels. */
struct SectionAndTrackingFiltersKernel
{
    static constexpr std::size_t numSections = 1 + std::size (trackingFiltersSections);

    static void run (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                     const double* input, double gain, double* const* outputs, std::size_t n) noexcept;
};

} // namespace Zarvo
