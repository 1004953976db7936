#pragma once

#include "patch/FilterType.h"

#include <cstddef>
#include <iterator>
#include <utility>

namespace Zarvo
{

/** One second-order section of a filter block: its response, where its cutoff comes
    from, where its input comes from and where its result goes. */
struct FilterSectionLayout
{
    FilterType type;
    bool fixedFrequency;     // true: `frequency` in Hz; false: the block's cutoff
    double frequency;
    int source;              // -1: the block's input 0; else an earlier section's result
    int output;              // -1: kept for later sections; else the output channel it fills
};

/** The number of output channels a layout fills: one past the highest it names. */
template <std::size_t N>
constexpr std::size_t numOutputsOf (const FilterSectionLayout (&sections)[N]) noexcept
{
    std::size_t outputs = 0;

    for (const auto& s : sections)
        if (s.output >= 0 && (std::size_t) s.output + 1 > outputs)
            outputs = (std::size_t) s.output + 1;

    return outputs;
}

/** The wiring of a section layout in the form BiquadCascade takes, so the cascade
    runs exactly the network the layout describes. */
template <const auto& Sections, typename = std::make_index_sequence<std::size (Sections)>>
struct SectionTopology;

template <const auto& Sections, std::size_t... K>
struct SectionTopology<Sections, std::index_sequence<K...>>
{
    static constexpr std::size_t numSections = sizeof... (K);
    static constexpr int source[numSections] = { Sections[K].source... };
    static constexpr int output[numSections] = { Sections[K].output... };
};

} // namespace Zarvo
