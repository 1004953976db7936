/*
 * Builds the tracking_filters block from the shared six-section layout, its nine start-up values
 * and the paired tracking kernel.
 */
#include "patch/ZarvoSubpatcher_06.h"

#include "patch/SectionStartupValues.h"
#include "patch/TrackingFiltersKernel.h"

namespace Zarvo
{

namespace
{
    using namespace SectionStartupValues;
    using Field = FilterStartupValue::Field;

    // Bit k stands for section k of the layout (A to F).
    enum : std::uint32_t { a = 1u << 0, b = 1u << 1, c = 1u << 2, d = 1u << 3, e = 1u << 4, f = 1u << 5 };

    // Each series pair gets lowerQ on its first section and upperQ on its second (A then B, C then
    // D, E then F), and each gain message covers exactly one such pair.
    constexpr FilterStartupValue startupValues[] = {
        { loadMessage (unitGain, "tracking_filters/loadmess_obj-15", 0xce463d8b), Field::gain, c | d },
        { loadMessage (upperQ, "tracking_filters/loadmess_obj-13", 0x35360389), Field::q, d },
        { loadMessage (lowerQ, "tracking_filters/loadmess_obj-14", 0x01be208a), Field::q, c },
        { loadMessage (unitGain, "tracking_filters/loadmess_obj-6", 0x33de948e), Field::gain, e | f },
        { loadMessage (unitGain, "tracking_filters/loadmess_obj-116", 0x9976eb91), Field::gain, a | b },
        { loadMessage (upperQ, "tracking_filters/loadmess_obj-4", 0x9ace5a8c), Field::q, f },
        { loadMessage (lowerQ, "tracking_filters/loadmess_obj-5", 0x6756778d), Field::q, e },
        { loadMessage (upperQ, "tracking_filters/loadmess_obj-114", 0x0066b18f), Field::q, b },
        { loadMessage (lowerQ, "tracking_filters/loadmess_obj-115", 0xcceece90), Field::q, a },
    };

    // Where SSE2 is present, the kernel's static_assert ties it to this exact wiring, so changing
    // trackingFiltersSections means changing the kernel as well.
    constexpr FilterSubpatcherLayout blockLayout = filterSubpatcherLayout (
        "tracking_filters", trackingFiltersSections, startupValues, &TrackingFiltersKernel::run);
}

ZarvoSubpatcher_06::ZarvoSubpatcher_06() : FilterSubpatcher (blockLayout) {}

} // namespace Zarvo
