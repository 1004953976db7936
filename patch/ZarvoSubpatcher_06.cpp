#include "patch/ZarvoSubpatcher_06.h"

#include "patch/TrackingFiltersKernel.h"

namespace Zarvo
{

namespace
{
    constexpr double gainOne[] = { 1.0 };
    constexpr double lowerQ[] = { 0.541196 };   // 1 / (2 cos (pi / 8))
    constexpr double upperQ[] = { 1.306563 };   // 1 / (2 cos (3 pi / 8))

    enum : std::uint32_t { a = 1u << 0, b = 1u << 1, c = 1u << 2, d = 1u << 3, e = 1u << 4, f = 1u << 5 };

    // A and B are shared; C (fixed at 1000 Hz) and D make the level band, E and F the pitch band.
    constexpr FilterSectionLayout sectionLayout[] = {
        { FilterType::lowpass, false, 0.0, -1, -1 },     // A
        { FilterType::lowpass, false, 0.0, 0, -1 },      // B
        { FilterType::lowpass, true, 1000.0, 1, -1 },    // C
        { FilterType::lowpass, false, 0.0, 2, 0 },       // D
        { FilterType::lowpass, false, 0.0, 1, -1 },      // E
        { FilterType::lowpass, false, 0.0, 4, 1 },       // F
    };

    using Field = FilterStartupValue::Field;

    constexpr FilterStartupValue startupValues[] = {
        { { gainOne, 1, "tracking_filters/loadmess_obj-15", 0x72650d5f, clockIdFrom32 (0xce463d8b) }, Field::gain, c | d },
        { { upperQ, 1, "tracking_filters/loadmess_obj-13", 0x72650d5d, clockIdFrom32 (0x35360389) }, Field::q, d },
        { { lowerQ, 1, "tracking_filters/loadmess_obj-14", 0x72650d5e, clockIdFrom32 (0x01be208a) }, Field::q, c },
        { { gainOne, 1, "tracking_filters/loadmess_obj-6", 0x42b3085b, clockIdFrom32 (0x33de948e) }, Field::gain, e | f },
        { { gainOne, 1, "tracking_filters/loadmess_obj-116", 0x3439499b, clockIdFrom32 (0x9976eb91) }, Field::gain, a | b },
        { { upperQ, 1, "tracking_filters/loadmess_obj-4", 0x42b30859, clockIdFrom32 (0x9ace5a8c) }, Field::q, f },
        { { lowerQ, 1, "tracking_filters/loadmess_obj-5", 0x42b3085a, clockIdFrom32 (0x6756778d) }, Field::q, e },
        { { upperQ, 1, "tracking_filters/loadmess_obj-114", 0x34394999, clockIdFrom32 (0x0066b18f) }, Field::q, b },
        { { lowerQ, 1, "tracking_filters/loadmess_obj-115", 0x3439499a, clockIdFrom32 (0xcceece90) }, Field::q, a },
    };

    constexpr FilterSubpatcherLayout blockLayout { "tracking_filters", sectionLayout, 6, startupValues, 9, 2, &TrackingFiltersKernel::run };
}

ZarvoSubpatcher_06::ZarvoSubpatcher_06() : FilterSubpatcher (blockLayout) {}

} // namespace Zarvo
