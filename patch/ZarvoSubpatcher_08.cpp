#include "patch/ZarvoSubpatcher_08.h"

#include "patch/BiquadCascade.h"

namespace Zarvo
{

namespace
{
    constexpr double gainOne[] = { 1.0 };
    constexpr double lowerQ[] = { 0.541196 };   // 1 / (2 cos (pi / 8))
    constexpr double upperQ[] = { 1.306563 };   // 1 / (2 cos (3 pi / 8))

    constexpr FilterSectionLayout sectionLayout[] = {
        { FilterType::lowpass, false, 0.0, -1, -1 },
        { FilterType::lowpass, false, 0.0, 0, 0 },
    };

    constexpr FilterStartupValue startupValues[] = {
        { { gainOne, 1, "LPF/loadmess_obj-81", 0xdf51dc63, clockIdFrom32 (0xce463d8b) },
          FilterStartupValue::Field::gain, 0b11 },
        { { upperQ, 1, "LPF/loadmess_obj-77", 0xdf50dc2a, clockIdFrom32 (0x35360389) },
          FilterStartupValue::Field::q, 0b10 },
        { { lowerQ, 1, "LPF/loadmess_obj-76", 0xdf50dc29, clockIdFrom32 (0x01be208a) },
          FilterStartupValue::Field::q, 0b01 },
    };

    struct Topology
    {
        static constexpr std::size_t numSections = 2;
        static constexpr int source[numSections] = { -1, 0 };
        static constexpr int output[numSections] = { -1, 0 };
    };

    constexpr FilterSubpatcherLayout blockLayout { "LPF", sectionLayout, 2, startupValues, 3, 1, &BiquadCascade<Topology>::run };
}

ZarvoSubpatcher_08::ZarvoSubpatcher_08() : FilterSubpatcher (blockLayout) {}

} // namespace Zarvo
