/*
 * Checks the static parameter table and its pure conversion helpers: rounding, clamping,
 * normalising in both directions and table-index checks. Every test calls static members of
 * ZarvomaticParameters directly, so no patch or engine is built. Indices past the table pass
 * through constrain and toNormalized unchanged, but fromNormalized still clamps to 0..1. NaN
 * always lands on the lower end.
 */
#include "patch/ZarvomaticParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using Zarvo::ZarvomaticParameters;
using P = ZarvomaticParameters;

namespace
{
// Non-finite inputs shared by the clamping, conversion and table-index cases below.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST (ZarvomaticParameterTable, RowsInIndexOrder)
{
    // One expected row per parameter index, in index order; steps of 0 marks a continuous
    // parameter.
    struct Row { const char* id; double min, max, initial; int steps; };
    const Row rows[] = {
        { "Dry", 0, 1, 0.5, 0 },           { "SubMix", 0, 1, 0.5, 0 },
        { "Range", 0, 1, 0.32, 0 },        { "Sub-1", 0, 1, 0.5, 0 },
        { "Sub-2", 0, 1, 0, 0 },           { "Wave", 0, 1, 0, 2 },
        { "LowPassFilter", 0, 1, 0, 0 },   { "HighPassFilter", 0, 1, 0.1, 0 },
        { "InstrumentRange", 0, 2, 0, 3 },
    };

    ASSERT_EQ (P::count, 9u);
    for (std::uint64_t i = 0; i < P::count; ++i)
    {
        const auto* d = P::find (i);
        ASSERT_NE (d, nullptr);
        EXPECT_STREQ (d->id, rows[i].id);
        EXPECT_EQ (d->minimum, rows[i].min);
        EXPECT_EQ (d->maximum, rows[i].max);
        EXPECT_EQ (d->initialValue, rows[i].initial);
        EXPECT_EQ (d->steps, rows[i].steps);
        // A positive step count must come with an enum name table, and a continuous parameter must
        // have none.
        EXPECT_EQ (d->enumNames != nullptr, rows[i].steps > 0);
    }

    EXPECT_STREQ (P::find (P::wave)->enumNames[0], "Half");
    EXPECT_STREQ (P::find (P::wave)->enumNames[1], "Full");
    EXPECT_STREQ (P::find (P::instrumentRange)->enumNames[0], "Standard");
    EXPECT_STREQ (P::find (P::instrumentRange)->enumNames[1], "Low");
    EXPECT_STREQ (P::find (P::instrumentRange)->enumNames[2], "High");
    // Both the first index past the table and the largest possible index give nullptr, so find
    // checks its bound rather than wrapping.
    EXPECT_EQ (P::find (9), nullptr);
    EXPECT_EQ (P::find (~0ull), nullptr);
}

// Halves round away from zero on both signs: 2.5 gives 3 and -2.5 gives -3, where
// round-half-to-even would give 2 and -2.
TEST (ZarvomaticParameterTable, RoundsHalvesAwayFromZero)
{
    const double cases[][2] = {
        { 0.5, 1 }, { 1.5, 2 }, { 2.5, 3 }, { -0.5, -1 }, { -2.5, -3 }, { 0.49, 0 },
        { 0.4999999999, 0 }, { 1.4, 1 }, { 0, 0 }, { 3, 3 }, { -1.2, -1 }, { 2.51, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (P::roundHalfAwayFromZero (c[0]), c[1]) << c[0];
}

struct ConversionCase { std::uint64_t index; double in; double expected; };

TEST (ZarvomaticParameterTable, Constrain)
{
    // Continuous parameters clamp to [minimum, maximum]. Enumerated ones round first and then
    // clamp: instrumentRange 1.49 gives 1, 1.5 gives 2, and 2.5 rounds to 3 before clamping to 2.
    // NaN gives the minimum, infinities give the nearer bound, and unknown indices keep their
    // input.
    const ConversionCase cases[] = {
        { P::range, 1.7, 1 }, { P::range, -0.2, 0 }, { P::range, 0.3, 0.3 },
        { P::instrumentRange, 1.5, 2 }, { P::instrumentRange, 1.49, 1 }, { P::instrumentRange, 2.5, 2 },
        { P::instrumentRange, -3, 0 }, { P::wave, 0.5, 1 }, { P::wave, 0.49, 0 }, { P::wave, 7, 1 },
        { P::dry, nan, 0 }, { P::wave, nan, 0 }, { P::instrumentRange, nan, 0 },
        { P::dry, inf, 1 }, { P::instrumentRange, inf, 2 }, { P::subMix, -inf, 0 },
        { 9, 1.7, 1.7 }, { 1000, -5, -5 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (P::constrain (c.index, c.in), c.expected) << c.index << " " << c.in;

    // Constraining -0.0 must give +0.0, so a stored zero never carries a sign bit.
    EXPECT_FALSE (std::signbit (P::constrain (P::dry, -0.0)));
}

TEST (ZarvomaticParameterTable, ToNormalized)
{
    // Enumerated values snap to a step before dividing by the maximum: instrumentRange 1.4 rounds
    // to 1, giving 0.5, and 1.5 rounds to 2, giving 1.
    const ConversionCase cases[] = {
        { P::instrumentRange, 1.4, 0.5 }, { P::instrumentRange, 1.5, 1.0 }, { P::instrumentRange, 2, 1 },
        { P::instrumentRange, 0, 0 }, { P::instrumentRange, 9, 1 }, { P::wave, 0.5, 1 }, { P::wave, 0.2, 0 },
        { P::sub1, -0.2, 0 }, { P::sub1, 1.7, 1 }, { P::highPassFilter, 0.1, 0.1 },
        { P::dry, nan, 0 }, { P::instrumentRange, nan, 0 },
        { 9, 1.7, 1.7 }, { 12, -3, -3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (P::toNormalized (c.index, c.in), c.expected) << c.index << " " << c.in;
}

TEST (ZarvomaticParameterTable, FromNormalized)
{
    // For instrumentRange the normalised value is scaled by the maximum of 2 and then rounded:
    // 0.25 gives 0.5, which rounds to 1; 0.24 gives 0.48, which rounds to 0; 0.75 gives 1.5, which
    // rounds to 2. Unknown indices still clamp to 0..1, and NaN gives 0.
    const ConversionCase cases[] = {
        { P::instrumentRange, 0.25, 1 }, { P::instrumentRange, 0.24, 0 }, { P::instrumentRange, 0.75, 2 },
        { P::instrumentRange, 1.5, 2 }, { P::instrumentRange, -1, 0 }, { P::wave, 0.5, 1 }, { P::wave, 0.49, 0 },
        { P::range, 0.32, 0.32 }, { P::range, 1.2, 1 }, { P::range, -0.1, 0 },
        { P::dry, nan, 0 }, { P::wave, nan, 0 }, { P::instrumentRange, nan, 0 },
        { 9, 1.7, 1 }, { 9, -1, 0 }, { 9, 0.3, 0.3 }, { 77, nan, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (P::fromNormalized (c.index, c.in), c.expected) << c.index << " " << c.in;
}

TEST (ZarvomaticParameterTable, NormalizedRoundTripOfEverySetterValue)
{
    // Steps of 0.125 are exact in binary, so the loop visits 25 values. Each value the setter
    // could store must survive normalising and back, bit for bit.
    for (std::uint64_t i = 0; i < P::count; ++i)
        for (double v = -0.5; v <= 2.5; v += 0.125)
        {
            const double stored = P::constrain (i, v);
            EXPECT_EQ (P::fromNormalized (i, P::toNormalized (i, stored)), stored) << i << " " << v;
        }
}

TEST (ZarvomaticParameterTable, TableIndexIsRangeCheckedBeforeConverting)
{
    // toTableIndex(value, size) rounds halves away from zero and returns -1 once the rounded index
    // leaves [0, size): 2.49 gives 2, but 2.5 gives 3, which is out of range; -0.4 gives 0, but
    // -0.5 gives -1. Non-finite and huge values give -1, and a size of 0 rejects every value.
    EXPECT_EQ (P::toTableIndex (0, 3), 0);
    EXPECT_EQ (P::toTableIndex (1.5, 3), 2);
    EXPECT_EQ (P::toTableIndex (2.49, 3), 2);
    EXPECT_EQ (P::toTableIndex (2.5, 3), -1);
    EXPECT_EQ (P::toTableIndex (-0.4, 3), 0);
    EXPECT_EQ (P::toTableIndex (-0.5, 3), -1);
    EXPECT_EQ (P::toTableIndex (nan, 3), -1);
    EXPECT_EQ (P::toTableIndex (inf, 3), -1);
    EXPECT_EQ (P::toTableIndex (-inf, 3), -1);
    EXPECT_EQ (P::toTableIndex (1e300, 3), -1);
    EXPECT_EQ (P::toTableIndex (0, 0), -1);
}
} // namespace
