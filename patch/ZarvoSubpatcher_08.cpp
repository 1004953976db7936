/*
 * Defines the "LPF" block from constant tables: two cascaded low-pass sections, three start-up
 * values and a BiquadCascade runner instantiated for that section layout, all passed by the
 * constructor to FilterSubpatcher. The gain value carries the mask 0b11, while the two q values
 * carry the disjoint masks 0b10 and 0b01.
 */
#include "patch/ZarvoSubpatcher_08.h"

#include "patch/BiquadCascade.h"
#include "patch/SectionStartupValues.h"

namespace Zarvo
{

namespace
{
    using namespace SectionStartupValues;

    constexpr FilterSectionLayout sectionLayout[] = {
        { FilterType::lowpass, false, 0.0, -1, -1 },
        { FilterType::lowpass, false, 0.0, 0, 0 },
    };

    constexpr FilterStartupValue startupValues[] = {
        { loadMessage (unitGain, "LPF/loadmess_obj-81", 0xce463d8b), FilterStartupValue::Field::gain, 0b11 },
        { loadMessage (upperQ, "LPF/loadmess_obj-77", 0x35360389), FilterStartupValue::Field::q, 0b10 },
        { loadMessage (lowerQ, "LPF/loadmess_obj-76", 0x01be208a), FilterStartupValue::Field::q, 0b01 },
    };

    constexpr FilterSubpatcherLayout blockLayout = filterSubpatcherLayout (
        "LPF", sectionLayout, startupValues, &BiquadCascade<SectionTopology<sectionLayout>>::run);
}

ZarvoSubpatcher_08::ZarvoSubpatcher_08() : FilterSubpatcher (blockLayout) {}

} // namespace Zarvo
