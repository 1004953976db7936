#pragma once

#include "patch/FilterSectionLayout.h"

namespace Zarvo
{

/** The sections of the tracking filters, A to F: A and B shared at the tracking
    cutoff; then C (fixed at 1000 Hz) and D make output 0, the level band, and E and F
    output 1, the pitch band. The block and its fused kernel both run this wiring. */
inline constexpr FilterSectionLayout trackingFiltersSections[] = {
    { FilterType::lowpass, false, 0.0, -1, -1 },     // A
    { FilterType::lowpass, false, 0.0, 0, -1 },      // B
    { FilterType::lowpass, true, 1000.0, 1, -1 },    // C
    { FilterType::lowpass, false, 0.0, 2, 0 },       // D
    { FilterType::lowpass, false, 0.0, 1, -1 },      // E
    { FilterType::lowpass, false, 0.0, 4, 1 },       // F
};

using TrackingFiltersTopology = SectionTopology<trackingFiltersSections>;

} // namespace Zarvo
