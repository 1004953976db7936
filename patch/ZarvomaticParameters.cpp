/*
 * Holds the nine-row parameter table and the pure conversions that hosts and the patcher share.
 * constrain gives the value a setter stores, toNormalized and fromNormalized map to and from 0..1,
 * and toTableIndex turns a stored enumerated value into a lookup index. Each of them goes through
 * clamp and, for stepped values, roundHalfAwayFromZero.
 */
#include "patch/ZarvomaticParameters.h"

#include <cmath>

namespace Zarvo
{

namespace
{
    const char* const waveNames[] = { "Half", "Full" };
    const char* const instrumentRangeNames[] = { "Standard", "Low", "High" };

    // Rows follow the order of the Index enum, since find indexes this table directly.
    const ZarvomaticParameterDescription table[ZarvomaticParameters::count] = {
        { "Dry",             0.0, 1.0, 0.5,  0, nullptr },
        { "SubMix",          0.0, 1.0, 0.5,  0, nullptr },
        { "Range",           0.0, 1.0, 0.32, 0, nullptr },
        { "Sub-1",           0.0, 1.0, 0.5,  0, nullptr },
        { "Sub-2",           0.0, 1.0, 0.0,  0, nullptr },
        { "Wave",            0.0, 1.0, 0.0,  2, waveNames },
        { "LowPassFilter",   0.0, 1.0, 0.0,  0, nullptr },
        { "HighPassFilter",  0.0, 1.0, 0.1,  0, nullptr },
        { "InstrumentRange", 0.0, 2.0, 0.0,  3, instrumentRangeNames },
    };
}

const ZarvomaticParameterDescription* ZarvomaticParameters::find (std::uint64_t index) noexcept
{
    return index < count ? &table[index] : nullptr;
}

double ZarvomaticParameters::roundHalfAwayFromZero (double x) noexcept
{
    // Negatives mirror the positive case, so -2.5 gives -3.
    if (x < 0.0)
        return -roundHalfAwayFromZero (-x);

    const double c = std::ceil (x);
    // Example: for 2.5 the ceiling is 3 and the gap of 0.5 is not above 0.5, giving 3; for 2.4 the
    // gap is 0.6, giving 2.
    return (c - x > 0.5) ? c - 1.0 : c;
}

double ZarvomaticParameters::clamp (double x, double lo, double hi) noexcept
{
    if (! (x > lo))   // also catches NaN, and turns -0 into lo
        return lo;

    return x > hi ? hi : x;
}

double ZarvomaticParameters::constrain (std::uint64_t index, double value) noexcept
{
    switch (index)
    {
        case wave:            return roundHalfAwayFromZero (clamp (value, 0.0, 1.0));
        case instrumentRange: return roundHalfAwayFromZero (clamp (value, 0.0, 2.0));
        default:              return index < count ? clamp (value, 0.0, 1.0) : value;
    }
}

double ZarvomaticParameters::toNormalized (std::uint64_t index, double value) noexcept
{
    switch (index)
    {
        case wave:            return roundHalfAwayFromZero (clamp (value, 0.0, 1.0));
        // The three steps 0, 1 and 2 map to 0, 0.5 and 1.
        case instrumentRange: return roundHalfAwayFromZero (clamp (value, 0.0, 2.0)) * 0.5;
        default:              return index < count ? clamp (value, 0.0, 1.0) : value;
    }
}

double ZarvomaticParameters::fromNormalized (std::uint64_t index, double normalized) noexcept
{
    const double n = clamp (normalized, 0.0, 1.0);

    switch (index)
    {
        case wave:            return roundHalfAwayFromZero (n);
        // Example: 0.3 doubles to 0.6 and rounds to 1, the "Low" step.
        case instrumentRange: return roundHalfAwayFromZero (2.0 * n);
        default:              return n;
    }
}

std::int64_t ZarvomaticParameters::toTableIndex (double value, std::uint64_t tableSize) noexcept
{
    const double rounded = roundHalfAwayFromZero (value);

    // NaN fails both comparisons and returns -1; checking the range before the cast means no
    // out-of-range double is ever converted to an integer.
    if (! (rounded >= 0.0 && rounded < static_cast<double> (tableSize)))
        return -1;

    return static_cast<std::int64_t> (rounded);
}

} // namespace Zarvo
