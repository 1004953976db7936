#include "patch/ZarvoSubpatcher_05.h"

#include "patch/BiquadCascade.h"

namespace Zarvo
{

namespace
{
    constexpr double gainOne[] = { 1.0 };
    constexpr double butterworthQ[] = { 0.7071 };

    constexpr FilterSectionLayout sectionLayout[] = {
        { FilterType::highpass, false, 0.0, -1, 0 },
    };

    constexpr FilterStartupValue startupValues[] = {
        { { gainOne, 1, "instrument_tracking_filter/loadmess_obj-40", 0xc6cbb84c, clockIdFrom32 (0x01be208a) },
          FilterStartupValue::Field::gain, 0b1 },
        { { butterworthQ, 1, "instrument_tracking_filter/loadmess_obj-68", 0xc6cdb8d2, clockIdFrom32 (0x35360389) },
          FilterStartupValue::Field::q, 0b1 },
    };

    struct Topology
    {
        static constexpr std::size_t numSections = 1;
        static constexpr int source[numSections] = { -1 };
        static constexpr int output[numSections] = { 0 };
    };

    constexpr FilterSubpatcherLayout blockLayout { "instrument_tracking_filter", sectionLayout, 1, startupValues, 2, 1, &BiquadCascade<Topology>::run };
}

ZarvoSubpatcher_05::ZarvoSubpatcher_05() : FilterSubpatcher (blockLayout) {}

} // namespace Zarvo
