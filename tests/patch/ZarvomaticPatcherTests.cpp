// The top patcher on its own, against a recording engine: parameters, start-up,
// messages and tags, MIDI control, presets and transport.

#include "tests/patch/ZarvomaticTestSupport.h"

#include "engine/vocabulary/BadVariantAccess.h"
#include "engine/vocabulary/MessageTag.h"
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace VornaskTest;
using Zarvo::ParameterIndex;
using Zarvo::tagHash;
using P = Zarvo::ZarvomaticParameters;

namespace
{
// NaN input shared by the conversion, number-box format and valin cases below.
const double nan = std::numeric_limits<double>::quiet_NaN();

// getEventTarget is called through a non-const reference, so const is cast away here. Clock
// targets can then be compared against subpatchers held through const pointers.
Zarvo::EventTarget* targetOf (const Zarvo::PatcherInterface& p)
{
    return const_cast<Zarvo::PatcherInterface&> (p).getEventTarget();
}

//==============================================================================
TEST (ZarvomaticParameters, CountNamesAndIds)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;

    // The top patcher answers for nine parameters.
    EXPECT_EQ (patch.getNumParameters(), 9u);

    // The displayed name is the same string as the id for every parameter.
    const char* ids[] = { "Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter", "InstrumentRange" };
    for (ParameterIndex i = 0; i < 9; ++i)
    {
        EXPECT_STREQ (patch.getParameterId (i), ids[i]);
        EXPECT_STREQ (patch.getParameterName (i), ids[i]);
    }

    // Index 9, index 10 and the all-ones index all give "bogus" for id and name and 0 for the
    // value, so an out-of-range index is caught at any width.
    for (ParameterIndex i : { ParameterIndex (9), ParameterIndex (10), ParameterIndex (~0ull) })
    {
        EXPECT_STREQ (patch.getParameterId (i), "bogus");
        EXPECT_STREQ (patch.getParameterName (i), "bogus");
        EXPECT_EQ (patch.getParameterValue (i), 0);
    }
}

TEST (ZarvomaticParameters, DescriptionRecords)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;

    for (ParameterIndex i = 0; i < 9; ++i)
    {
        // Fields are pre-filled with values the patch must overwrite (exponent 7 becomes 1,
        // signalIndex 12 becomes -1, displayName "x" becomes empty). Each assertion therefore
        // shows the field was written rather than left as it was.
        Zarvo::ParameterInfo info;
        info.exponent = 7;
        info.signalIndex = 12;
        info.displayName = "x";
        patch.getParameterInfo (i, &info);

        const auto* d = P::find (i);
        // Every parameter reports type 0 and ioType 2, with no unit or display name of its own.
        EXPECT_EQ (info.type, 0);
        EXPECT_EQ (info.ioType, 2);
        EXPECT_EQ (info.min, d->minimum);
        EXPECT_EQ (info.max, d->maximum);
        EXPECT_EQ (info.initialValue, d->initialValue);
        EXPECT_EQ (info.exponent, 1);
        EXPECT_EQ (info.steps, d->steps);
        EXPECT_FALSE (info.debug);
        EXPECT_TRUE (info.saveable && info.transmittable && info.initialized);
        EXPECT_TRUE (info.visible);
        EXPECT_STREQ (info.displayName, "");
        EXPECT_STREQ (info.unit, "");
        EXPECT_EQ (info.signalIndex, -1);

        // Enumerated parameters point enumValues at the table's names in step order; continuous
        // ones leave it null.
        if (d->steps == 0)
            EXPECT_EQ (info.enumValues, nullptr);
        else
            for (int s = 0; s < d->steps; ++s)
                EXPECT_STREQ (info.enumValues[s], d->enumNames[s]);
    }

    // For an index past the table the record stays as given. min keeps 42, and the other fields
    // keep what a fresh ParameterInfo holds: max 1, not visible, signalIndex -1.
    Zarvo::ParameterInfo untouched;
    untouched.min = 42;
    patch.getParameterInfo (9, &untouched);
    EXPECT_EQ (untouched.min, 42);
    EXPECT_EQ (untouched.max, 1);
    EXPECT_FALSE (untouched.visible);
    EXPECT_EQ (untouched.signalIndex, -1);

    // A null record pointer is accepted and ignored.
    patch.getParameterInfo (0, nullptr);   // must not crash
}

TEST (ZarvomaticParameters, ConstraintAndConversionsThroughThePatch)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;

    // The patch forwards to the table. For example, instrumentRange 1.4 rounds to step 1 and
    // normalises to 1/2 = 0.5, while normalised 0.25 scales to 0.5 and rounds back to 1.
    EXPECT_EQ (patch.constrainParameterValue (P::range, 1.7), 1);
    EXPECT_EQ (patch.constrainParameterValue (P::instrumentRange, 1.5), 2);
    EXPECT_EQ (patch.convertToNormalizedParameterValue (P::instrumentRange, 1.4), 0.5);
    EXPECT_EQ (patch.convertFromNormalizedParameterValue (P::instrumentRange, 0.25), 1);
    EXPECT_EQ (patch.convertFromNormalizedParameterValue (P::wave, 0.5), 1);
    // For unknown index 9, constraining and normalising pass 1.7 through. Converting from
    // normalised clamps 1.7 to 1 and NaN to 0, as the table does.
    EXPECT_EQ (patch.constrainParameterValue (9, 1.7), 1.7);
    EXPECT_EQ (patch.convertToNormalizedParameterValue (9, 1.7), 1.7);
    EXPECT_EQ (patch.convertFromNormalizedParameterValue (9, 1.7), 1);
    EXPECT_EQ (patch.convertFromNormalizedParameterValue (9, nan), 0);
}

TEST (ZarvomaticParameters, ValuesStartAtTheirInitialValuesAndCopiesAtTheirDefaults)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;
    const auto& path = patch.getSignalPath();

    // Construction sets every stored parameter to its table initial value.
    for (ParameterIndex i = 0; i < 9; ++i)
        EXPECT_EQ (patch.getParameterValue (i), P::find (i)->initialValue);

    // Until the start-up bangs arrive the copies hold their own defaults.
    EXPECT_EQ (path.settings.sub2Gain, 1.0);
    // Until start-up is delivered, the signal path keeps its own member defaults. These can
    // disagree with the parameters, as sub2Gain 1 does against Sub-2's initial value of 0.
    EXPECT_EQ (path.settings.inputFilterFactor, 0.0);
    EXPECT_EQ (path.settings.trackingFactor, 0.0);
    EXPECT_EQ (path.settings.pulseWidthA, 0.5);
    EXPECT_EQ (path.settings.pulseWidthB, 0.5);
    EXPECT_EQ (path.settings.dryGain, 0.0);

    // After start-up the copies follow the parameters. Wave 0 selects a pulse width of 0.75 on
    // both paths, and InstrumentRange 0 selects factor 1 for both the input filter and tracking.
    lp.engine.deliverStartup (patch);

    EXPECT_EQ (path.settings.dryGain, 0.5);
    EXPECT_EQ (path.settings.subMixGain, 0.5);
    EXPECT_EQ (path.settings.rangeAmount, 0.32);
    EXPECT_EQ (path.settings.sub1Gain, 0.5);
    EXPECT_EQ (path.settings.sub2Gain, 0.0);
    EXPECT_EQ (path.settings.lowPassAmount, 0.0);
    EXPECT_EQ (path.settings.highPassAmount, 0.1);
    EXPECT_EQ (path.settings.pulseWidthA, 0.75);
    EXPECT_EQ (path.settings.pulseWidthB, 0.75);
    EXPECT_EQ (path.settings.inputFilterFactor, 1.0);
    EXPECT_EQ (path.settings.trackingFactor, 1.0);
}

TEST (ZarvomaticParameters, SettersReportEveryCallAndMarkOnlyChanges)
{
    auto lp = LinkedPatch::started();
    auto& patch = *lp->patch;
    auto& engine = lp->engine;

    // Every setter call reports, even when the value is unchanged. Marking compares against the
    // last marked value, which the start-up bang already set to 0.5, so neither call marks. The
    // last event time follows the latest call, 4.0.
    patch.setParameterValue (P::dry, 0.5, 3.0);
    patch.setParameterValue (P::dry, 0.5, 4.0);
    ASSERT_EQ (engine.reports.size(), 2u);
    for (const auto& r : engine.reports)
    {
        EXPECT_EQ (r.index, P::dry);
        EXPECT_EQ (r.value, 0.5);
        EXPECT_FALSE (r.ignoreValue);
    }
    EXPECT_EQ (engine.dirtyMarks, 0);   // the start-up bang already marked 0.5
    EXPECT_EQ (patch.getLastEventTime(), 4.0);

    // 0.7 differs from the mark of 0.5, so the first call marks and moves the mark to 0.7; the
    // second finds no change. That leaves one mark and four reports in all.
    patch.setParameterValue (P::dry, 0.7, 5.0);
    patch.setParameterValue (P::dry, 0.7, 5.0);
    EXPECT_EQ (engine.dirtyMarks, 1);
    EXPECT_EQ (engine.reports.size(), 4u);

    // A clamped value that lands where the last mark was is no change.
    patch.setParameterValue (P::subMix, 3.0, 6.0);
    // The 3.0 above was clamped to 1.0 and marked, so this 1.0 equals the mark. The count reaches
    // two only because of the clamped call.
    patch.setParameterValue (P::subMix, 1.0, 6.0);
    EXPECT_EQ (patch.getParameterValue (P::subMix), 1.0);
    EXPECT_EQ (engine.reports.back().value, 1.0);
    EXPECT_EQ (engine.dirtyMarks, 2);

    engine.clear();
    // An unknown index neither reports nor marks, but its time is still taken.
    patch.setParameterValue (9, 0.3, 7.0);
    EXPECT_TRUE (engine.reports.empty());
    EXPECT_EQ (engine.dirtyMarks, 0);
    EXPECT_EQ (patch.getLastEventTime(), 7.0);
}

TEST (ZarvomaticParameters, BangsReportTheUnchangedValueAndMarkAgainstTheLastMark)
{
    LinkedPatch lp;   // start-up not delivered: every last mark is 0
    auto& patch = *lp.patch;
    auto& engine = lp.engine;
    engine.clear();

    // A bang reports the current value (0.5) without changing it. It marks because 0.5 differs
    // from a last mark of 0 while start-up has not run.
    patch.processParameterBangEvent (P::dry, 1.0);
    ASSERT_EQ (engine.reports.size(), 1u);
    EXPECT_EQ (engine.reports[0].value, 0.5);
    EXPECT_EQ (engine.dirtyMarks, 1);

    patch.processParameterBangEvent (P::sub2, 1.0);   // initial 0 equals the last mark
    EXPECT_EQ (engine.reports.size(), 2u);
    EXPECT_EQ (engine.dirtyMarks, 1);

    // The first dry bang moved the mark to 0.5, so a second bang reports again but marks nothing.
    patch.processParameterBangEvent (P::dry, 2.0);
    EXPECT_EQ (engine.reports.size(), 3u);
    EXPECT_EQ (engine.dirtyMarks, 1);

    // A bang for an index past the table is dropped without a report.
    patch.processParameterBangEvent (42, 3.0);
    EXPECT_EQ (engine.reports.size(), 3u);
}

TEST (ZarvomaticParameters, NanIsClampedToTheLowerEnd)
{
    auto lp = LinkedPatch::started();
    auto& patch = *lp->patch;

    for (ParameterIndex i = 0; i < 9; ++i)
    {
        // NaN clamps to each parameter's minimum, which is 0 for all nine. For Wave and
        // InstrumentRange, 0 selects the first table entries, so the copies below match their
        // start-up values.
        patch.setParameterValue (i, nan, 0);
        EXPECT_EQ (patch.getParameterValue (i), 0.0) << i;
    }

    EXPECT_EQ (patch.getSignalPath().settings.pulseWidthA, 0.75);
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 1.0);
}

// in is the value given to the setter, stored is what the parameter keeps, and copy is what the
// signal path receives from the table.
struct EnumCase { ParameterIndex index; double in; double stored; double copy; };

TEST (ZarvomaticParameters, EnumeratedSettersPickTheirTableEntry)
{
    // Wave 0.5 rounds to 1 (width 0.5) and 0.49 to 0 (width 0.75); 7 and -1 clamp to 1 and 0.
    // InstrumentRange 2.5 rounds to 3 and clamps to 2 (factor 1.5); -3 clamps to 0 (factor 1); 0.5
    // and 1.49 both give 1 (factor 0.5).
    const EnumCase cases[] = {
        { P::wave, 0.5, 1, 0.5 }, { P::wave, 0.49, 0, 0.75 }, { P::wave, 7, 1, 0.5 }, { P::wave, -1, 0, 0.75 },
        { P::instrumentRange, 2.5, 2, 1.5 }, { P::instrumentRange, -3, 0, 1 }, { P::instrumentRange, 0.5, 1, 0.5 },
        { P::instrumentRange, 1.49, 1, 0.5 }, { P::instrumentRange, 1.5, 2, 1.5 },
    };

    for (const auto& c : cases)
    {
        // A freshly started patch for each case, so no earlier case can leave a copy or mark
        // behind.
        auto lp = LinkedPatch::started();
        auto& patch = *lp->patch;
        patch.setParameterValue (c.index, c.in, 0);

        EXPECT_EQ (patch.getParameterValue (c.index), c.stored) << c.index << " " << c.in;

        const auto& path = patch.getSignalPath();
        if (c.index == P::wave)
        {
            EXPECT_EQ (path.settings.pulseWidthA, c.copy);
            EXPECT_EQ (path.settings.pulseWidthB, c.copy);
        }
        else
        {
            EXPECT_EQ (path.settings.inputFilterFactor, c.copy);
            EXPECT_EQ (path.settings.trackingFactor, c.copy);
            // The number box receives the same factor that goes to both filters.
            EXPECT_EQ (patch.getNumberBox().value, c.copy);
        }
    }
}

TEST (ZarvomaticParameters, NormalisedSetAndEvents)
{
    auto lp = LinkedPatch::started();
    auto& patch = *lp->patch;

    // 0.25 times the maximum of 2 is 0.5, which rounds to step 1. Reading it back normalised gives
    // 1/2 = 0.5, not the 0.25 that was set.
    patch.setNormalizedParameterValue (P::instrumentRange, 0.25, 1.0);
    EXPECT_EQ (patch.getParameterValue (P::instrumentRange), 1);
    EXPECT_EQ (patch.getNormalizedParameterValue (P::instrumentRange), 0.5);

    // The normalised event path converts the same way: 0.75 times 2 is 1.5, which rounds to 2.
    patch.processNormalizedParameterEvent (P::instrumentRange, 0.75, 2.0);
    EXPECT_EQ (patch.getParameterValue (P::instrumentRange), 2);

    // A plain parameter event stores the value as given, updates the copy and takes the event's
    // time.
    patch.processParameterEvent (P::range, 0.25, 3.0);
    EXPECT_EQ (patch.getParameterValue (P::range), 0.25);
    EXPECT_EQ (patch.getSignalPath().settings.rangeAmount, 0.25);
    EXPECT_EQ (patch.getLastEventTime(), 3.0);
}

TEST (ZarvomaticParameters, LookUpsUseTheFirstElementThatIndexesTheTable)
{
    auto lp = LinkedPatch::started();
    auto& patch = *lp->patch;

    // Each look-up takes a list. 7 is beyond the three-entry table and NaN is no index, so the
    // factor stays at 1. In { -5, 2, 1 } the out-of-range -5 is passed over and 2 selects factor
    // 1.5. An empty list leaves the width unchanged, and 0.5 rounds to entry 1, setting both
    // widths to 0.5.
    patch.lookUpInstrumentRangeFactor (Zarvo::listbase<double, 1> { 7.0 });
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 1.0);   // outside the table: unchanged
    patch.lookUpInstrumentRangeFactor (Zarvo::listbase<double, 1> { nan });
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 1.0);
    patch.lookUpInstrumentRangeFactor (Zarvo::listbase<double, 1> { -5.0, 2.0, 1.0 });
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 1.5);
    patch.lookUpWaveWidth (Zarvo::listbase<double, 1> {});
    EXPECT_EQ (patch.getSignalPath().settings.pulseWidthB, 0.75);
    patch.lookUpWaveWidth (Zarvo::listbase<double, 1> { 0.5 });
    EXPECT_EQ (patch.getSignalPath().settings.pulseWidthB, 0.5);
    EXPECT_EQ (patch.getSignalPath().settings.pulseWidthA, 0.5);
}

//==============================================================================
TEST (ZarvomaticStartup, SchedulesSubpatcherValuesThenItsOwnThenNineBangs)
{
    // Built at time 12.5: initialising schedules every start-up clock at that time.
    LinkedPatch lp (12.5);
    auto& patch = *lp.patch;
    const auto& clocks = lp.engine.clocks;

    // The subpatchers in the order their clocks must appear.
    const Zarvo::PatcherInterface* subs[] = {
        &patch.getInstrumentTrackingFilter(), &patch.getTrackingFilters(), &patch.getHighPassFilter(), &patch.getLowPassFilter(),
    };
    // Clock ids for each subpatcher in scheduling order: 2 + 9 + 2 + 3 = 16, followed by the top
    // patcher's six.
    const std::vector<std::vector<std::uint32_t>> subIds = {
        { 0x01be208a, 0x35360389 },
        { 0xce463d8b, 0x35360389, 0x01be208a, 0x33de948e, 0x9976eb91, 0x9ace5a8c, 0x6756778d, 0x0066b18f, 0xcceece90 },
        { 0x01be208a, 0x35360389 },
        { 0xce463d8b, 0x35360389, 0x01be208a },
    };
    const std::uint32_t topIds[] = { 0xce463d8b, 0x01be208a, 0x35360389, 0x9ace5a8c, 0x33de948e, 0x6756778d };

    ASSERT_EQ (clocks.size(), 16u + 6u);

    std::size_t k = 0;
    // The list is walked in order, so the scheduling order itself is checked: each subpatcher's
    // clocks form one run, and the top patcher's come last.
    for (std::size_t s = 0; s < 4; ++s)
        for (auto id : subIds[s])
        {
            EXPECT_EQ (clocks[k].target, targetOf (*subs[s])) << k;
            EXPECT_EQ (clocks[k].id, Zarvo::clockIdFrom32 (id)) << k;
            EXPECT_EQ (clocks[k].time, 12.5);
            ++k;
        }

    for (auto id : topIds)
    {
        EXPECT_EQ (clocks[k].target, patch.getEventTarget()) << k;
        EXPECT_EQ (clocks[k].id, Zarvo::clockIdFrom32 (id)) << k;
        EXPECT_EQ (clocks[k].time, 12.5);
        ++k;
    }

    // High ids are sign-extended into the 64-bit clock id.
    EXPECT_EQ (Zarvo::clockIdFrom32 (0xce463d8b), -834257525);
    // Another id with its top bit set, converted to the negative 64-bit value it must match.
    EXPECT_EQ (Zarvo::clockIdFrom32 (0x9ace5a8c), -1697752436);

    // Start-up also queues nine parameter bangs, one per index in index order, all at offset 0.
    ASSERT_EQ (lp.engine.bangs.size(), 9u);
    for (ParameterIndex i = 0; i < 9; ++i)
    {
        EXPECT_EQ (lp.engine.bangs[i].index, i);
        EXPECT_EQ (lp.engine.bangs[i].offset, 0);
    }

    EXPECT_EQ (patch.getLastEventTime(), 12.5);
    // Initialising leaves the number box at format 6.
    EXPECT_EQ (patch.getNumberBox().format, 6);
}

TEST (ZarvomaticStartup, StartupValuesReachTheirMembers)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;
    const auto& path = patch.getSignalPath();

    // Before start-up, levelGainA is 0 and the smoothing cutoff is 1000; delivery replaces both.
    EXPECT_EQ (path.settings.levelGainA, 0);
    EXPECT_EQ (path.settings.smoothingCutoff, 1000);

    lp.engine.deliverStartup (patch);

    EXPECT_EQ (path.settings.levelGainA, 5);
    EXPECT_EQ (path.settings.levelGainB, 5);
    EXPECT_EQ (path.settings.levelLimit, 0.5);
    EXPECT_EQ (path.settings.frequencyFactorA, 0.25);
    EXPECT_EQ (path.settings.frequencyFactorB, 0.5);
    EXPECT_EQ (path.settings.instrumentBaseCutoff, 80);
    EXPECT_EQ (path.settings.smoothingCutoff, 10);

    // Section Q values after delivery; a section with no start-up value keeps 1.0, as the message
    // tests below show.
    EXPECT_EQ (patch.getInstrumentTrackingFilter().getSection (0).coefficients.getQ(), 0.7071);
    EXPECT_EQ (patch.getHighPassFilter().getSection (0).coefficients.getQ(), 0.7071);
    EXPECT_EQ (patch.getLowPassFilter().getSection (0).coefficients.getQ(), 0.541196);
    EXPECT_EQ (patch.getLowPassFilter().getSection (1).coefficients.getQ(), 1.306563);

    // The six tracking sections alternate between the two Q values.
    const double trackingQs[] = { 0.541196, 1.306563, 0.541196, 1.306563, 0.541196, 1.306563 };
    for (std::size_t s = 0; s < 6; ++s)
        EXPECT_EQ (patch.getTrackingFilters().getSection (s).coefficients.getQ(), trackingQs[s]) << s;
}

TEST (ZarvomaticStartup, SortKeepsEqualKeysInOrderAndSortsOthers)
{
    Zarvo::list keys { 0, 0, 0, 0 };
    Zarvo::indexlist indices { 0, 1, 2, 3 };
    // The range bounds are inclusive, so 0..3 covers all four entries and the indices move along
    // with the keys.
    Patch::sortParameterInitOrder (keys, indices, 0, 3);
    for (std::int64_t i = 0; i < 4; ++i)
        EXPECT_EQ (indices[static_cast<std::uint64_t> (i)], i);

    // Key 0 came from index 4, key 2 from index 2 and key 3 from index 0. The two keys of 1 came
    // from indices 1 and 3 and may come out in either order, so both orders are accepted.
    Zarvo::list keys2 { 3, 1, 2, 1, 0 };
    Zarvo::indexlist indices2 { 0, 1, 2, 3, 4 };
    Patch::sortParameterInitOrder (keys2, indices2, 0, 4);
    const double sortedKeys[] = { 0, 1, 1, 2, 3 };
    for (std::uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ (keys2[i], sortedKeys[i]);
    EXPECT_EQ (indices2[0], 4);
    EXPECT_EQ (indices2[3], 2);
    EXPECT_EQ (indices2[4], 0);
    EXPECT_TRUE ((indices2[1] == 1 && indices2[2] == 3) || (indices2[1] == 3 && indices2[2] == 1));
}

TEST (ZarvomaticStartup, ParameterOffsets)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;
    // Each subpatcher's parameters are numbered from 9, after the top patcher's nine. The top
    // patcher and a null pointer both give offset 0.
    EXPECT_EQ (patch.getParameterOffset (&patch.getInstrumentTrackingFilter()), 9u);
    EXPECT_EQ (patch.getParameterOffset (&patch.getTrackingFilters()), 9u);
    EXPECT_EQ (patch.getParameterOffset (&patch.getHighPassFilter()), 9u);
    EXPECT_EQ (patch.getParameterOffset (&patch.getLowPassFilter()), 9u);
    EXPECT_EQ (patch.getParameterOffset (&patch), 0u);
    EXPECT_EQ (patch.getParameterOffset (nullptr), 0u);
    EXPECT_EQ (patch.getInstrumentTrackingFilter().getParameterOffset(), 9u);
    // Subpatchers link back to the top patcher as their parent.
    EXPECT_EQ (patch.getLowPassFilter().getParentPatcher(), &patch);
}

TEST (ZarvomaticStartup, ConstantAnswers)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;
    // One MIDI input, stereo in and out, no data references or extra signals, and any block size
    // accepted.
    EXPECT_EQ (patch.getNumMidiInputPorts(), 1u);
    EXPECT_EQ (patch.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ (patch.getNumInputChannels(), 2u);
    EXPECT_EQ (patch.getNumOutputChannels(), 2u);
    EXPECT_EQ (patch.getNumDataRefs(), 0u);
    EXPECT_EQ (patch.getDataRef (0), nullptr);
    EXPECT_EQ (patch.getNumExtraInputSignals(), 0u);
    EXPECT_EQ (patch.getNumExtraOutputSignals(), 0u);
    EXPECT_FALSE (patch.requiresExactBlockSize());
    EXPECT_EQ (patch.getProbingData(), nullptr);
    // Sample rate and maximum block size as the patch reports them here, with no processing
    // prepared.
    EXPECT_EQ (patch.getSampleRate(), 44100);
    EXPECT_EQ (patch.getMaxBlockSize(), 0u);
}

//==============================================================================
TEST (ZarvomaticMessages, TagHashesOfTheNamesItKnows)
{
    // Each name paired with its tag hash; resolveTag must map the hash back to the same string.
    const std::pair<const char*, std::uint32_t> names[] = {
        { "startupbang", 0xf18a7415 }, { "valin", 0x25a08786 }, { "valout", 0xcd02b92d }, { "setup", 0x17f32c7d },
        { "format", 0x374297d7 }, { "number_obj-1", 0x3e8468a5 }, { "number_obj-60", 0xcb3fc206 },
        { "loadmess_obj-4", 0xfb7ba25d }, { "loadmess_obj-10", 0x85c6f456 }, { "loadmess_obj-13", 0x85c6f459 },
        { "loadmess_obj-25", 0x85c7f49a }, { "loadmess_obj-42", 0x85c9f515 }, { "loadmess_obj-83", 0x85cdf612 },
    };

    LinkedPatch lp;
    for (const auto& n : names)
    {
        EXPECT_EQ (tagHash (n.first), n.second) << n.first;
        EXPECT_STREQ (lp.patch->resolveTag (n.second), n.first);
    }

    // Every load message's stored objectTag must equal the hash of its own objectId, so the table
    // cannot drift from its names.
    for (std::size_t k = 0; k < Patch::numLoadMessages; ++k)
        EXPECT_EQ (Patch::getLoadMessage (k).objectTag, tagHash (Patch::getLoadMessage (k).objectId));
}

TEST (ZarvomaticMessages, ResolveTagAsksTheSubpatchersInOrder)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;
    // resolveTag tries the top patcher's names first, then each subpatcher in turn; those answer
    // with their prefixed names. An unknown hash and 0 both give an empty string.
    EXPECT_STREQ (patch.resolveTag (0x25a08786), "valin");
    EXPECT_STREQ (patch.resolveTag (tagHash ("HPF/loadmess_obj-40")), "HPF/loadmess_obj-40");
    EXPECT_STREQ (patch.resolveTag (tagHash ("LPF/loadmess_obj-81")), "LPF/loadmess_obj-81");
    EXPECT_STREQ (patch.resolveTag (tagHash ("tracking_filters/loadmess_obj-116")), "tracking_filters/loadmess_obj-116");
    EXPECT_STREQ (patch.resolveTag (tagHash ("instrument_tracking_filter/loadmess_obj-68")), "instrument_tracking_filter/loadmess_obj-68");
    EXPECT_STREQ (patch.resolveTag (tagHash ("nothing")), "");
    EXPECT_STREQ (patch.resolveTag (0), "");
}

TEST (ZarvomaticMessages, FormatOfTheNumberBox)
{
    // The format is truncated and clamped to 0..6: 7.9 gives 6, 5.9 gives 5, -3 gives 0, NaN gives
    // 0 and 1e300 gives 6.
    const double cases[][2] = { { 7.9, 6 }, { 5.9, 5 }, { -3, 0 }, { 6, 6 }, { nan, 0 }, { 1e300, 6 } };

    for (const auto& c : cases)
    {
        auto lp = LinkedPatch::started();
        lp->patch->processNumberMessage (tagHash ("format"), tagHash ("number_obj-60"), 1.0, c[0]);
        EXPECT_EQ (lp->patch->getNumberBox().format, c[1]) << c[0];
    }

    auto lp = LinkedPatch::started();
    auto& patch = *lp->patch;
    // With format 5 the number box drops the fraction. "Low" looks up 0.5, so both factors become
    // 0, and "High" looks up 1.5, so the input filter factor becomes 1.
    patch.processNumberMessage (tagHash ("format"), tagHash ("number_obj-60"), 1.0, 5.9);
    patch.setParameterValue (P::instrumentRange, 1, 2.0);   // "Low"
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 0.0);
    EXPECT_EQ (patch.getSignalPath().settings.trackingFactor, 0.0);
    patch.setParameterValue (P::instrumentRange, 2, 2.0);   // "High"
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 1.0);

    // A format message to another object, or another tag, changes nothing.
    patch.processNumberMessage (tagHash ("format"), tagHash ("number_obj-1"), 3.0, 6);
    // The last event time still moves to 3.0.
    patch.processNumberMessage (tagHash ("setup"), tagHash ("number_obj-60"), 3.0, 6);
    EXPECT_EQ (patch.getNumberBox().format, 5);
    EXPECT_EQ (patch.getLastEventTime(), 3.0);
}

TEST (ZarvomaticMessages, ValinSetsBothFactorsWithoutTheParameter)
{
    auto lp = LinkedPatch::started();
    auto& patch = *lp->patch;
    lp->engine.clear();

    // valin on the number box sets both factors directly. The parameter stays at 0 and nothing is
    // reported.
    patch.processNumberMessage (tagHash ("valin"), tagHash ("number_obj-60"), 1.0, 0.5);
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 0.5);
    EXPECT_EQ (patch.getSignalPath().settings.trackingFactor, 0.5);
    EXPECT_EQ (patch.getParameterValue (P::instrumentRange), 0);
    EXPECT_TRUE (lp->engine.reports.empty());

    // A NaN valin is ignored, and the factor keeps 0.5.
    patch.processNumberMessage (tagHash ("valin"), tagHash ("number_obj-60"), 1.0, nan);
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 0.5);

    // With format 0, 0.5 becomes 0 and -1.7 becomes -1, so the fraction is cut toward zero rather
    // than floored.
    patch.processNumberMessage (tagHash ("format"), tagHash ("number_obj-60"), 1.0, 0);
    patch.processNumberMessage (tagHash ("valin"), tagHash ("number_obj-60"), 1.0, 0.5);
    EXPECT_EQ (patch.getSignalPath().settings.inputFilterFactor, 0.0);
    patch.processNumberMessage (tagHash ("valin"), tagHash ("number_obj-60"), 1.0, -1.7);
    EXPECT_EQ (patch.getNumberBox().value, -1.0);
}

TEST (ZarvomaticMessages, StartupBangRedeliversOneValue)
{
    LinkedPatch lp;   // start-up not delivered: the base cutoff is still 0
    auto& patch = *lp.patch;

    // Only a startupbang re-sends a load message's value; valin addressed to it changes nothing.
    patch.processBangMessage (tagHash ("valin"), tagHash ("loadmess_obj-4"), 1.0);
    EXPECT_EQ (patch.getSignalPath().settings.instrumentBaseCutoff, 0);

    // One load message re-sends just its own value, the base cutoff of 80. Other start-up values
    // such as levelLimit stay at 0.
    patch.processBangMessage (tagHash ("startupbang"), tagHash ("loadmess_obj-4"), 2.0);
    EXPECT_EQ (patch.getSignalPath().settings.instrumentBaseCutoff, 80);
    EXPECT_EQ (patch.getSignalPath().settings.levelLimit, 0);
    EXPECT_EQ (patch.getLastEventTime(), 2.0);

    // The bang goes on to the subpatchers, where only "LPF" knows this id.
    patch.processBangMessage (tagHash ("startupbang"), tagHash ("LPF/loadmess_obj-76"), 3.0);
    // Only LPF section 0 receives its Q; section 1 and the tracking filters keep 1.0.
    EXPECT_EQ (patch.getLowPassFilter().getSection (0).coefficients.getQ(), 0.541196);
    EXPECT_EQ (patch.getLowPassFilter().getSection (1).coefficients.getQ(), 1.0);
    EXPECT_EQ (patch.getTrackingFilters().getSection (0).coefficients.getQ(), 1.0);
}

TEST (ZarvomaticMessages, ClockEventsDispatchOnTheirOwnIdsOnly)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;

    // An unknown clock id only takes the time.
    patch.processClockEvent (4.0, 12345, false, 0);
    EXPECT_EQ (patch.getLastEventTime(), 4.0);
    EXPECT_EQ (patch.getSignalPath().settings.levelGainA, 0);

    // The unextended 32-bit value is another id.
    patch.processClockEvent (5.0, 0xce463d8bll, false, 0);
    // The zero-extended 32-bit value matches no clock, so nothing fires.
    EXPECT_EQ (patch.getSignalPath().settings.levelGainA, 0);

    // The sign-extended id fires the top patcher's clock and sets both level gains to 5.
    patch.processClockEvent (6.0, Zarvo::clockIdFrom32 (0xce463d8b), false, 0);
    EXPECT_EQ (patch.getSignalPath().settings.levelGainA, 5);
    EXPECT_EQ (patch.getSignalPath().settings.levelGainB, 5);

    // The same id in the top patcher and in a subpatcher means different things.
    patch.processClockEvent (7.0, Zarvo::clockIdFrom32 (0x01be208a), false, 0);
    // The top patcher's clock with this id sets levelLimit, while the LPF, which has a clock with
    // the same id, is left at Q 1.0.
    EXPECT_EQ (patch.getSignalPath().settings.levelLimit, 0.5);
    EXPECT_EQ (patch.getLowPassFilter().getSection (0).coefficients.getQ(), 1.0);
}

TEST (ZarvomaticMessages, TransportAndOtherEventsOnlyTakeTheTime)
{
    auto lp = LinkedPatch::started();
    auto& patch = *lp->patch;
    // Snapshot of a setting and a parameter, compared once every event below has been handled.
    const double before[] = { patch.getSignalPath().settings.dryGain, patch.getParameterValue (P::dry) };

    // Each of these events moves the last event time to its own time and changes nothing else.
    patch.processTempoEvent (1.0, 120);
    EXPECT_EQ (patch.getLastEventTime(), 1.0);
    patch.processTransportEvent (2.0, 1);
    EXPECT_EQ (patch.getLastEventTime(), 2.0);
    patch.processBeatTimeEvent (3.0, 4.5);
    EXPECT_EQ (patch.getLastEventTime(), 3.0);
    patch.processTimeSignatureEvent (4.0, 7, 8);
    EXPECT_EQ (patch.getLastEventTime(), 4.0);
    patch.processBBUEvent (5.0, 1, 2, 3);
    EXPECT_EQ (patch.getLastEventTime(), 5.0);
    patch.processOutletEvent (nullptr, 0, 1.0, 6.0);
    EXPECT_EQ (patch.getLastEventTime(), 6.0);
    patch.processListMessage (1, 2, 7.0, std::make_shared<Zarvo::list> (Zarvo::list { 1, 2 }));
    EXPECT_EQ (patch.getLastEventTime(), 7.0);
    patch.processDataRefEvent (0, 99.0);   // carries no time of its own for the patch
    EXPECT_EQ (patch.getLastEventTime(), 7.0);

    // No event changed a setting or a parameter, and none reported.
    EXPECT_EQ (patch.getSignalPath().settings.dryGain, before[0]);
    EXPECT_EQ (patch.getParameterValue (P::dry), before[1]);
    EXPECT_TRUE (lp->engine.reports.empty());
}

//==============================================================================
std::vector<ParameterIndex> reportedIndices (const RecordingEngine& engine)
{
    // Reported indices in report order, so tests can compare sequences.
    std::vector<ParameterIndex> out;
    for (const auto& r : engine.reports)
        out.push_back (r.index);
    return out;
}

TEST (ZarvomaticMidi, ControllerZeroOnAnyChannelMovesFourParametersInOrder)
{
    for (int channel = 0; channel < 16; ++channel)
    {
        auto lp = LinkedPatch::started();
        auto& patch = *lp->patch;

        // Control change status on this channel, controller 0, value 64.
        const std::uint8_t bytes[] = { static_cast<std::uint8_t> (0xB0 | channel), 0x00, 0x40 };
        patch.processMidiEvent (8.0, 0, bytes, 3);

        // Controller 0 moves these four parameters in this order, each to 64 * 0.007874015748 =
        // 0.503937007872. Dry is untouched.
        const std::vector<ParameterIndex> order = { P::subMix, P::sub2, P::sub1, P::range };
        EXPECT_EQ (reportedIndices (lp->engine), order);
        for (auto i : order)
            EXPECT_EQ (patch.getParameterValue (i), 64 * 0.007874015748) << i;
        EXPECT_EQ (patch.getParameterValue (P::subMix), 0.503937007872);
        EXPECT_EQ (patch.getSignalPath().settings.sub2Gain, 64 * 0.007874015748);
        EXPECT_EQ (patch.getParameterValue (P::dry), 0.5);
        EXPECT_EQ (patch.getLastEventTime(), 8.0);
    }
}

TEST (ZarvomaticMidi, FullScaleStaysJustBelowOne)
{
    auto lp = LinkedPatch::started();
    // Value 127 on channel 16 scales to 127 * 0.007874015748 = 0.999999999996, just below the
    // clamp, so the product is stored as is.
    const std::uint8_t bytes[] = { 0xBF, 0x00, 0x7F };
    lp->patch->processMidiEvent (0, 0, bytes, 3);
    EXPECT_EQ (lp->patch->getParameterValue (P::range), 127 * 0.007874015748);
    EXPECT_LT (lp->patch->getParameterValue (P::range), 1.0);
    EXPECT_NEAR (lp->patch->getParameterValue (P::range), 0.999999999996, 1e-15);
}

TEST (ZarvomaticMidi, OtherMessagesChangeNothing)
{
    // Controller 1, note on, note off, pitch bend, program change, clock and a two-byte control
    // change must report nothing, though each still moves the event time.
    const std::vector<std::vector<std::uint8_t>> messages = {
        { 0xB0, 0x01, 0x40 }, { 0x90, 0x00, 0x40 }, { 0x80, 0x00, 0x40 }, { 0xE0, 0x00, 0x40 },
        { 0xC0, 0x00 }, { 0xF8 }, { 0xB0, 0x00 },   // a control change cut short is no control change
    };

    for (const auto& m : messages)
    {
        auto lp = LinkedPatch::started();
        lp->patch->processMidiEvent (1.0, 0, m.data(), m.size());
        EXPECT_TRUE (lp->engine.reports.empty()) << int (m[0]);
        EXPECT_EQ (lp->patch->getLastEventTime(), 1.0);
    }

    auto lp = LinkedPatch::started();
    // Null data with a length of 3 is ignored.
    lp->patch->processMidiEvent (1.0, 0, nullptr, 3);
    EXPECT_TRUE (lp->engine.reports.empty());
}

TEST (ZarvomaticMidi, MappingRows)
{
    const ParameterIndex targets[] = { P::subMix, P::sub2, P::sub1, P::range };
    for (std::size_t k = 0; k < Patch::numMidiControlMappings; ++k)
    {
        // All four mappings share controller 0 and one scale. Channel -1 matches every channel, as
        // the loop over all 16 channels above shows.
        const auto& m = Patch::getMidiControlMapping (k);
        EXPECT_EQ (m.target, targets[k]);
        EXPECT_EQ (m.controller, 0);
        EXPECT_EQ (m.channel, -1);
        EXPECT_EQ (m.scale, 0.007874015748);
    }
}

//==============================================================================
std::string presetText (Patch& patch)
{
    // A fresh state is filled by getPreset and then serialised, so tests compare plain text.
    Zarvo::PatcherState state;
    patch.getPreset (state);
    return Zarvo::stateToJsonText (state);
}

void applyPresetText (Patch& patch, const std::string& text, double time = 0)
{
    // Parsed from text, then applied at the given time.
    auto state = Zarvo::stateFromJsonText (text);
    patch.setPreset (time, *state);
}

TEST (ZarvomaticPresets, StateTextOfTheInitialValues)
{
    LinkedPatch lp (3.0);
    // Each parameter appears as {"value":x} under its id, keys in sorted order, with the preset id
    // and a null sub-state for each subpatcher.
    EXPECT_EQ (presetText (*lp.patch),
               R"({"Dry":{"value":0.5},"HighPassFilter":{"value":0.1},"InstrumentRange":{"value":0.0},)"
               R"("LowPassFilter":{"value":0.0},"Range":{"value":0.32},"Sub-1":{"value":0.5},"Sub-2":{"value":0.0},)"
               R"("SubMix":{"value":0.5},"Wave":{"value":0.0},"__presetid":"zarvo",)"
               R"("__sps":{"HPF":null,"LPF":null,"instrument_tracking_filter":null,"tracking_filters":null}})");

    Zarvo::PatcherState state;
    // getPreset takes the engine's current time, 9.0, as the patch's last event time.
    lp.engine.now = 9.0;
    lp.patch->getPreset (state);
    EXPECT_STREQ (state.getString ("__presetid"), "zarvo");
    EXPECT_TRUE (state.getSubState ("__sps").getSubState ("LPF").isEmpty());
    EXPECT_EQ (lp.patch->getLastEventTime(), 9.0);
}

TEST (ZarvomaticPresets, RoundTripThroughTheStateText)
{
    auto source = LinkedPatch::started();
    // Values that survive clamping and rounding unchanged: Wave 1 and InstrumentRange 2 are exact
    // steps.
    const double values[] = { 0.25, 0.75, 0.125, 0.9, 0.33, 1, 0.6, 0.05, 2 };
    for (ParameterIndex i = 0; i < 9; ++i)
        source->patch->setParameterValue (i, values[i], 0);

    const auto text = presetText (*source->patch);

    auto target = LinkedPatch::started();
    applyPresetText (*target->patch, text, 4.0);

    for (ParameterIndex i = 0; i < 9; ++i)
        EXPECT_EQ (target->patch->getParameterValue (i), values[i]) << i;

    // setPreset applies and reports in this fixed preset order, not in index order or the text's
    // sorted key order.
    const std::vector<ParameterIndex> order = {
        P::subMix, P::sub2, P::wave, P::sub1, P::lowPassFilter, P::dry, P::range, P::highPassFilter, P::instrumentRange,
    };
    EXPECT_EQ (reportedIndices (target->engine), order);
    // The copies follow: Wave 1 gives width 0.5, InstrumentRange 2 gives factor 1.5. The preset's
    // time, 4.0, is taken, and serialising again gives the same text.
    EXPECT_EQ (target->patch->getSignalPath().settings.pulseWidthA, 0.5);
    EXPECT_EQ (target->patch->getSignalPath().settings.trackingFactor, 1.5);
    EXPECT_EQ (target->patch->getLastEventTime(), 4.0);
    EXPECT_EQ (presetText (*target->patch), text);
}

struct PresetCase { const char* text; ParameterIndex index; double expected; std::size_t reports; };

TEST (ZarvomaticPresets, PartialAndOddEntries)
{
    // Wave 0.7 rounds to 1 and InstrumentRange 5 clamps to 2. An entry with no value, a bare
    // number, an unknown key and a null state are all skipped without a report.
    const PresetCase cases[] = {
        { R"({"Dry":{"value":1}})", P::dry, 1.0, 1 },
        { R"({"Wave":{"value":0.7}})", P::wave, 1.0, 1 },
        { R"({"InstrumentRange":{"value":5}})", P::instrumentRange, 2.0, 1 },
        { R"({"Dry":{}})", P::dry, 0.5, 0 },
        { R"({"Dry":0.7})", P::dry, 0.5, 0 },
        { R"({"Unknown":{"value":1},"__presetid":"other"})", P::dry, 0.5, 0 },
        { R"(null)", P::dry, 0.5, 0 },
    };

    for (const auto& c : cases)
    {
        auto lp = LinkedPatch::started();
        applyPresetText (*lp->patch, c.text);
        EXPECT_EQ (lp->patch->getParameterValue (c.index), c.expected) << c.text;
        EXPECT_EQ (lp->engine.reports.size(), c.reports) << c.text;

        // Every other parameter keeps its initial value.
        for (ParameterIndex i = 0; i < 9; ++i)
            if (i != c.index)
            {
                EXPECT_EQ (lp->patch->getParameterValue (i), P::find (i)->initialValue) << c.text << " " << i;
            }
    }
}

TEST (ZarvomaticPresets, MalformedEntryStopsWithBadVariantAccess)
{
    auto lp = LinkedPatch::started();
    // Entries are read in preset order: SubMix, then Sub-2, whose entry has no "value" and throws,
    // so Dry is never reached. SubMix is already applied and stays applied after the throw.
    auto state = Zarvo::stateFromJsonText (R"({"SubMix":{"value":0.1},"Sub-2":{"other":1},"Dry":{"value":0.9}})");
    EXPECT_THROW (lp->patch->setPreset (0, *state), std::bad_variant_access);
    EXPECT_EQ (lp->patch->getParameterValue (P::subMix), 0.1);   // applied before the bad entry
    EXPECT_EQ (lp->patch->getParameterValue (P::dry), 0.5);      // not reached
}

//==============================================================================
TEST (ZarvomaticFactory, CreatesAnUninitialisedPatch)
{
    // A new patcher has its nine parameters but no engine until one installs it.
    auto patcher = Zarvo::createPatcher();
    ASSERT_NE (patcher, nullptr);
    EXPECT_EQ (patcher->getNumParameters(), 9u);
    EXPECT_EQ (patcher->getEngine(), nullptr);

    // Not installed: initialising links the subpatchers but schedules nothing.
    patcher->initialize();
    // Initialising with no engine still sets the table's initial values.
    EXPECT_EQ (patcher->getParameterValue (P::range), 0.32);
    patcher->setParameterValue (P::range, 0.5, 0);   // no engine to report to
    EXPECT_EQ (patcher->getParameterValue (P::range), 0.5);
}
} // namespace
