/*
 * Builds the instrument_tracking_filter block as a one-section FilterSubpatcher from a layout, its
 * start-up values and the generic cascade kernel, all fixed at compile time.
 */
#include "patch/ZarvoSubpatcher_05.h"

#include "patch/BiquadCascade.h"
#include "patch/SectionStartupValues.h"

namespace Zarvo
{

namespace
{
    using namespace SectionStartupValues;

    // A single high-pass section with no source, so it reads the block input and fills output 0,
    // with its cutoff not fixed.
    constexpr FilterSectionLayout sectionLayout[] = {
        { FilterType::highpass, false, 0.0, -1, 0 },
    };

    // Mask 0b1 sends both values to section 0 only: unit gain and Q 0.7071.
    constexpr FilterStartupValue startupValues[] = {
        { loadMessage (unitGain, "instrument_tracking_filter/loadmess_obj-40", 0x01be208a), FilterStartupValue::Field::gain, 0b1 },
        { loadMessage (butterworthQ, "instrument_tracking_filter/loadmess_obj-68", 0x35360389), FilterStartupValue::Field::q, 0b1 },
    };

    constexpr FilterSubpatcherLayout blockLayout = filterSubpatcherLayout (
        "instrument_tracking_filter", sectionLayout, startupValues, &BiquadCascade<SectionTopology<sectionLayout>>::run);
}

ZarvoSubpatcher_05::ZarvoSubpatcher_05() : FilterSubpatcher (blockLayout) {}

} // namespace Zarvo
