#pragma once

namespace Zarvo
{

/** The start-up lists the filter blocks share: unit gain and the Q of the
    Butterworth responses they build. */
namespace SectionStartupValues
{
    constexpr double unitGain[] = { 1.0 };
    constexpr double butterworthQ[] = { 0.7071 };   // 1 / sqrt (2): one second-order section
    constexpr double lowerQ[] = { 0.541196 };       // 1 / (2 cos (pi / 8)): first of a fourth-order pair
    constexpr double upperQ[] = { 1.306563 };       // 1 / (2 cos (3 pi / 8)): second of the pair
}

} // namespace Zarvo
