/*
 * Defines the "HPF" block entirely from constant tables: a single high-pass section, two start-up
 * values that set its gain and q, and a BiquadCascade runner instantiated for that section layout.
 * The constructor only passes the assembled layout to FilterSubpatcher.
 */
#include "patch/ZarvoSubpatcher_07.h"

#include "patch/BiquadCascade.h"
#include "patch/SectionStartupValues.h"

namespace Zarvo
{

namespace
{
    using namespace SectionStartupValues;

    constexpr FilterSectionLayout sectionLayout[] = {
        { FilterType::highpass, false, 0.0, -1, 0 },
    };

    constexpr FilterStartupValue startupValues[] = {
        { loadMessage (unitGain, "HPF/loadmess_obj-40", 0x01be208a), FilterStartupValue::Field::gain, 0b1 },
        { loadMessage (butterworthQ, "HPF/loadmess_obj-68", 0x35360389), FilterStartupValue::Field::q, 0b1 },
    };

    constexpr FilterSubpatcherLayout blockLayout = filterSubpatcherLayout (
        "HPF", sectionLayout, startupValues, &BiquadCascade<SectionTopology<sectionLayout>>::run);
}

ZarvoSubpatcher_07::ZarvoSubpatcher_07() : FilterSubpatcher (blockLayout) {}

} // namespace Zarvo
