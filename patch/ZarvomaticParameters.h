#pragma once

#include <cstdint>

namespace Zarvo
{

/** One row of the effect's parameter table: everything a host or the patch needs
    to know about a parameter without touching the patch's running state. */
struct ZarvomaticParameterDescription
{
    const char* id;
    double minimum;
    double maximum;
    double initialValue;
    int steps;                      // 0 for continuous parameters
    const char* const* enumNames;   // one name per step, null when continuous
};

/** The nine parameters of the sub-octave effect, their ranges, the constraint
    and the normalised conversions.

    Everything here reads constant data only, so hosts may call it from any
    thread at any time. Every clamp maps a NaN to the lower end of its range so
    that no NaN ever reaches the patch's values or an integer conversion.
*/
struct ZarvomaticParameters
{
    enum Index : std::uint64_t
    {
        dry = 0,
        subMix,
        range,
        sub1,
        sub2,
        wave,
        lowPassFilter,
        highPassFilter,
        instrumentRange
    };

    static constexpr std::uint64_t count = 9;

    /** The row of a parameter, or null for an index outside the table. */
    static const ZarvomaticParameterDescription* find (std::uint64_t index) noexcept;

    /** Rounds halves away from zero (0.5 -> 1, 2.5 -> 3, -0.5 -> -1), never to even. */
    static double roundHalfAwayFromZero (double x) noexcept;

    /** lo for NaN and anything up to lo, hi for anything above hi, else x. */
    static double clamp (double x, double lo, double hi) noexcept;

    /** The value a setter stores: clamped to the range, enumerated ones rounded
        to a step. Indices outside the table return the value unchanged. */
    static double constrain (std::uint64_t index, double value) noexcept;

    /** Plain value to 0..1. Indices outside the table return the value unchanged. */
    static double toNormalized (std::uint64_t index, double value) noexcept;

    /** 0..1 to a plain value. Indices outside the table return the value clamped to 0..1. */
    static double fromNormalized (std::uint64_t index, double normalized) noexcept;

    /** Rounds a value to a table index, or -1 when the rounded value is not a
        number inside [0, tableSize); the range is checked before converting. */
    static std::int64_t toTableIndex (double value, std::uint64_t tableSize) noexcept;
};

} // namespace Zarvo
