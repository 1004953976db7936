/*
 * Tests four filter blocks made by one factory, each taking a signal on input 0 and a cutoff
 * signal on input 1. `Rig` wires a block to a `FakeEngine`, calls `initialize`, replays the clocks
 * that `scheduleStartupValues` records on the engine, and then calls `prepareToProcess`; most
 * tests rely on that order. The tests cover fixed metadata and tag lookup, the start-up values and
 * the sections they set, gains measured from sine RMS against Butterworth points, cutoff and rate
 * guards, and results that must match exactly across block splits, null buffers and in-place
 * buffers. The last tests check that the fused chain calls give the same samples and section state
 * as separate per-block calls.
 */
#include "patch/ZarvoSubpatcher_05.h"
#include "patch/ZarvoSubpatcher_06.h"
#include "patch/ZarvoSubpatcher_07.h"
#include "patch/ZarvoSubpatcher_08.h"
#include "patch/OutputFiltersKernel.h"
#include "patch/TrackingFiltersKernel.h"

#include "engine/vocabulary/MessageTag.h"
#include "engine/core/NullPatcher.h"
#include "engine/parameters/ParameterInfo.h"
#include "engine/state/PatcherStateDummy.h"

#include "AllocationCounter.h"
#include "FakeEngine.h"
#include "tests/support/SignalMeasurements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Zarvo;
using namespace VornaskTest;

namespace
{
// Selects which of the four block classes `make` builds.
enum class Kind { instrument, tracking, hpf, lpf };

// Returns a newly owned block for the given kind; the trailing `nullptr` is reached only for a
// value outside the four enumerators.
std::unique_ptr<FilterSubpatcher> make (Kind k)
{
    switch (k)
    {
        case Kind::instrument: return std::make_unique<ZarvoSubpatcher_05>();
        case Kind::tracking:   return std::make_unique<ZarvoSubpatcher_06>();
        case Kind::hpf:        return std::make_unique<ZarvoSubpatcher_07>();
        case Kind::lpf:        return std::make_unique<ZarvoSubpatcher_08>();
    }
    return nullptr;
}

// Lets a test repeat the same check once for each block kind.
const Kind allKinds[] = { Kind::instrument, Kind::tracking, Kind::hpf, Kind::lpf };

/** A block linked to a fake engine, initialised, given its start-up values and prepared. */
struct Rig
{
    // The engine is linked before `initialize` and the start-up values because
    // `scheduleStartupValues` records its clocks on that engine; the start-up values run before
    // `prepareToProcess`, as a host would do it.
    explicit Rig (Kind k, double sampleRate = 48000.0, Index blockSize = 128) : block (make (k))
    {
        block->setEngineAndParent (&engine, nullptr);
        block->initialize();
        startUp();
        block->prepareToProcess (sampleRate, blockSize, false);
    }

    // Replays the start-up values the way an engine firing them would, by passing each recorded
    // clock straight to its target.
    void startUp()
    {
        // Clearing first means only the clocks this call records are replayed, not clocks left on
        // the engine from before.
        engine.clocks.clear();
        block->scheduleStartupValues();
        // Delivered in recorded order, which the scheduling test below pins to each block's fixed
        // start-up order.
        for (const auto& c : engine.clocks)
            c.target->processClockEvent (c.time, c.clockIndex, false, 0.0);
    }

    /** Runs a signal through with a constant cutoff in blocks of `blockSize`; returns both outputs. */
    std::vector<std::vector<double>> run (const std::vector<double>& input, double cutoff, std::size_t blockSize = 128)
    {
        // Two output buffers are always made, but the block is told only `getNumOutputChannels`,
        // so for a one-output block `out[1]` stays at zero.
        std::vector<std::vector<double>> out (2, std::vector<double> (input.size()));
        // The cutoff channel holds the same value for every sample, so the block sees a steady
        // cutoff signal.
        std::vector<double> cut (blockSize, cutoff);
        for (std::size_t start = 0; start < input.size(); start += blockSize)
        {
            // The last piece may be short: 5000 samples in pieces of 37 give 135 full pieces (4995
            // samples) and then one piece of 5.
            const std::size_t n = std::min (blockSize, input.size() - start);
            if (cut.size() < n)
                cut.assign (n, cutoff);
            // Channel 0 carries the audio and channel 1 carries the cutoff, offset by the same
            // start for each piece.
            const double* ins[] = { input.data() + start, cut.data() };
            double* outs[] = { out[0].data() + start, out[1].data() + start };
            block->process (ins, 2, outs, block->getNumOutputChannels(), n);
        }
        return out;
    }

    FakeEngine engine;
    std::unique_ptr<FilterSubpatcher> block;
};

// Evaluates the biquad transfer function at z = e^{jw} with a0 taken as 1, so `w` is in radians
// per sample and the magnitude of the result is the linear gain.
std::complex<double> response (const BiquadCoefficients& c, double w)
{
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

// Plays two seconds of sine at `probe` and compares output RMS with input RMS over the second half
// only, which skips the start-up transient; at 48000 Hz that is samples 48000 to 96000. `output`
// selects the output channel.
double measuredGainDb (Rig& rig, double cutoff, double probe, double sampleRate, int output)
{
    const auto length = (std::size_t) (sampleRate * 2.0);
    const auto input = makeSine (probe, sampleRate, length);
    const auto out = rig.run (input, cutoff);
    return decibels (rms (out[(std::size_t) output], length / 2, length) / rms (input, length / 2, length));
}
} // namespace

// Pins each block's name, channel counts and start-up value count, and shows that with no
// parameters every parameter query returns a fixed fallback whatever index is used.
TEST (Subpatchers, NamesChannelsAndNoParameters)
{
    struct Case { Kind kind; const char* name; Index outputs; std::size_t startupValues; };
    // Fields are kind, expected name, output count and start-up value count; only the tracking
    // block has a second output.
    const Case cases[] = { { Kind::instrument, "instrument_tracking_filter", 1, 2 }, { Kind::tracking, "tracking_filters", 2, 9 },
                           { Kind::hpf, "HPF", 1, 2 }, { Kind::lpf, "LPF", 1, 3 } };

    for (const auto& c : cases)
    {
        auto b = make (c.kind);
        EXPECT_STREQ (b->getName(), c.name);
        EXPECT_EQ (b->getNumInputChannels(), 2u);
        EXPECT_EQ (b->getNumOutputChannels(), c.outputs);
        EXPECT_EQ (b->getNumMidiInputPorts(), 0u);
        EXPECT_EQ (b->getNumMidiOutputPorts(), 0u);
        EXPECT_EQ (b->getNumStartupValues(), c.startupValues);
        EXPECT_EQ (b->getNumParameters(), 0u);
        EXPECT_STREQ (b->getParameterName (0), "bogus");
        EXPECT_STREQ (b->getParameterId (3), "bogus");
        EXPECT_EQ (b->getParameterValue (0), 0.0);
        EXPECT_EQ (b->convertToNormalizedParameterValue (0, 7.5), 7.5);
        // Normalising passes 7.5 through unchanged, while denormalising gives 1.0 for 7.5 and 0.0
        // for NaN.
        EXPECT_EQ (b->convertFromNormalizedParameterValue (0, 7.5), 1.0);
        EXPECT_EQ (b->convertFromNormalizedParameterValue (0, std::numeric_limits<double>::quiet_NaN()), 0.0);
        EXPECT_EQ (b->constrainParameterValue (0, -4.0), -4.0);
        EXPECT_FALSE (b->requiresExactBlockSize());
        EXPECT_EQ (b->getProbingData(), nullptr);

        // `min` is set beforehand so the check can show that `getParameterInfo` leaves the struct
        // untouched.
        ParameterInfo info;
        info.min = 42.0;
        b->getParameterInfo (0, &info);
        EXPECT_EQ (info.min, 42.0);
    }
}

// For each start-up value, the object id must hash to its stored tag, must begin with the block's
// name followed by `/loadmess_obj-`, and must come back from `resolveTag`; `startupbang` always
// resolves and an unknown tag resolves to an empty string.
TEST (Subpatchers, ObjectIdsCarryTheirTagHashes)
{
    for (auto k : allKinds)
    {
        auto b = make (k);
        for (std::size_t i = 0; i < b->getNumStartupValues(); ++i)
        {
            const auto& v = b->getStartupValue (i);
            EXPECT_EQ (tagHash (v.objectId), v.objectTag) << v.objectId;
            // Calling `rfind` with position 0 matches only at the start, so comparing the result
            // with 0 is a starts-with test.
            EXPECT_EQ (std::string (v.objectId).rfind (std::string (b->getName()) + "/loadmess_obj-", 0), 0u) << v.objectId;
            EXPECT_STREQ (b->resolveTag (v.objectTag), v.objectId);
        }
        EXPECT_STREQ (b->resolveTag (tagHash ("startupbang")), "startupbang");
        EXPECT_STREQ (b->resolveTag (0x12345678), "");
    }

    ZarvoSubpatcher_07 hpf;
    // These literal hashes pin the output of `tagHash` itself, so a change to the hash breaks this
    // test even where the round trips above still agree with each other.
    EXPECT_STREQ (hpf.resolveTag (0x106fad62), "HPF/loadmess_obj-40");
    EXPECT_STREQ (hpf.resolveTag (0xf18a7415), "startupbang");
    EXPECT_STREQ (hpf.resolveTag (0xc6cbb84c), "");   // the input high-pass's own id
}

// Scheduling records one clock per start-up value, in a fixed order, all aimed at the block's own
// event target at the engine's current time; the block's last event time takes that time as well.
TEST (Subpatchers, StartupValuesAreScheduledInOrderForTheirOwnTargetAtTheEngineTime)
{
    // Each list holds the expected 32-bit clock ids in scheduling order, one per start-up value.
    struct Case { Kind kind; std::vector<std::uint32_t> ids; };
    const Case cases[] = {
        { Kind::instrument, { 0x01be208a, 0x35360389 } },
        { Kind::tracking, { 0xce463d8b, 0x35360389, 0x01be208a, 0x33de948e, 0x9976eb91, 0x9ace5a8c, 0x6756778d, 0x0066b18f, 0xcceece90 } },
        { Kind::hpf, { 0x01be208a, 0x35360389 } },
        { Kind::lpf, { 0xce463d8b, 0x35360389, 0x01be208a } },
    };

    for (const auto& c : cases)
    {
        FakeEngine engine;
        engine.now = 12.5;
        auto b = make (c.kind);
        b->setEngineAndParent (&engine, nullptr);
        // No clocks are delivered here, so the test sees only what scheduling records.
        b->initialize();
        b->scheduleStartupValues();

        ASSERT_EQ (engine.clocks.size(), c.ids.size());
        for (std::size_t i = 0; i < c.ids.size(); ++i)
        {
            // The id goes through `std::int32_t` before `ClockId`, so an id with the top bit set
            // becomes negative.
            EXPECT_EQ (engine.clocks[i].clockIndex, (ClockId) (std::int32_t) c.ids[i]);
            EXPECT_EQ (engine.clocks[i].target, b->getEventTarget());
            EXPECT_EQ (engine.clocks[i].time, 12.5);
        }
        EXPECT_EQ (b->getLastEventTime(), 12.5);
    }

    // For example, 0xce463d8b is 3460709771, and subtracting 2^32 gives -834257525; an id below
    // 2^31, such as 0x01be208a, keeps its value.
    EXPECT_EQ (clockIdFrom32 (0xce463d8b), (ClockId) -834257525);
    EXPECT_EQ (clockIdFrom32 (0x9ace5a8c), (ClockId) -1697752436);
    EXPECT_EQ (clockIdFrom32 (0x01be208a), (ClockId) 0x01be208a);
}

// After the start-up values every section has gain 1 and a Butterworth Q: 0.7071 for one
// second-order section, and the pair 0.541196 and 1.306563 for each fourth-order cascade, of which
// the tracking block has three.
TEST (Subpatchers, StartupValuesSetGainsAndQs)
{
    struct Case { Kind kind; std::vector<double> qs; };
    const Case cases[] = {
        { Kind::instrument, { 0.7071 } },
        { Kind::hpf, { 0.7071 } },
        { Kind::lpf, { 0.541196, 1.306563 } },
        { Kind::tracking, { 0.541196, 1.306563, 0.541196, 1.306563, 0.541196, 1.306563 } },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.kind);
        ASSERT_EQ (rig.block->getNumSections(), c.qs.size());
        for (std::size_t k = 0; k < c.qs.size(); ++k)
        {
            EXPECT_EQ (rig.block->getSection (k).coefficients.getQ(), c.qs[k]) << rig.block->getName() << " " << k;
            EXPECT_EQ (rig.block->getSection (k).coefficients.getGain(), 1.0);
        }
    }

    // Before the start-up values every section has Q 1.
    auto b = make (Kind::lpf);
    // Without start-up values, `initialize` alone gives Q 1, and each section's type comes from
    // its block.
    b->initialize();
    EXPECT_EQ (b->getSection (0).coefficients.getQ(), 1.0);
    EXPECT_EQ (b->getSection (0).coefficients.getType(), FilterType::lowpass);
    auto h = make (Kind::hpf);
    h->initialize();
    EXPECT_EQ (h->getSection (0).coefficients.getType(), FilterType::highpass);
}

// The same clock id, sent to all four blocks, sets a different section in each: afterwards only
// section 0 of the low-pass and section 2 of the tracking filters leave Q 1, and every block
// records the event time 3.0.
TEST (Subpatchers, OneClockIdMeansDifferentValuesInDifferentBlocks)
{
    ZarvoSubpatcher_05 instrument;
    ZarvoSubpatcher_06 tracking;
    ZarvoSubpatcher_07 hpf;
    ZarvoSubpatcher_08 lpf;
    FilterSubpatcher* all[] = { &instrument, &tracking, &hpf, &lpf };
    for (auto* b : all)
    {
        b->initialize();
        b->processClockEvent (3.0, clockIdFrom32 (0x01be208a), false, 0.0);
        EXPECT_EQ (b->getLastEventTime(), 3.0);
    }

    EXPECT_EQ (instrument.getSection (0).coefficients.getGain(), 1.0);
    EXPECT_EQ (instrument.getSection (0).coefficients.getQ(), 1.0);
    EXPECT_EQ (hpf.getSection (0).coefficients.getGain(), 1.0);
    EXPECT_EQ (lpf.getSection (0).coefficients.getQ(), 0.541196);
    EXPECT_EQ (lpf.getSection (1).coefficients.getQ(), 1.0);
    // Tracking section 2 is the only one that leaves Q 1.
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ (tracking.getSection (k).coefficients.getQ(), k == 2 ? 0.541196 : 1.0) << k;

    // An id the block does not know only takes the time.
    lpf.processClockEvent (9.0, 777, false, 0.0);
    EXPECT_EQ (lpf.getLastEventTime(), 9.0);
    EXPECT_EQ (lpf.getSection (1).coefficients.getQ(), 1.0);
}

// `initialize` puts every Q back to 1 after the rig's start-up values.
TEST (Subpatchers, AStartupBangDeliversOneValueAgain)
{
    Rig rig (Kind::tracking);
    auto& b = *rig.block;

    // Knock every Q off its value through the start-up path of another block's values,
    // then bang one back: only section C returns.
    b.initialize();
    // A `startupbang` that names one of this block's own object ids sends just that value again,
    // here section 2's Q, and records the bang's time.
    b.processBangMessage (tagHash ("startupbang"), tagHash ("tracking_filters/loadmess_obj-14"), 4.0);
    EXPECT_EQ (b.getLastEventTime(), 4.0);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ (b.getSection (k).coefficients.getQ(), k == 2 ? 0.541196 : 1.0) << k;

    // A different selector carrying a known object id does not send the value, so section 3 stays
    // at 1.
    b.processBangMessage (tagHash ("valin"), tagHash ("tracking_filters/loadmess_obj-13"), 5.0);
    EXPECT_EQ (b.getSection (3).coefficients.getQ(), 1.0);
    // A `startupbang` carrying an object id that belongs to another block finds nothing to send
    // here.
    b.processBangMessage (tagHash ("startupbang"), tagHash ("LPF/loadmess_obj-76"), 6.0);
    EXPECT_EQ (b.getSection (0).coefficients.getQ(), 1.0);
}

// -3.0103 dB is 20·log10(1/√2), the Butterworth gain at cutoff. For the second-order high-pass two
// octaves down, |H| = 1/√(1+4^4) = 1/√257, which is about -24.08 dB. The fourth-order low-pass one
// octave up gives the same value, since 2^8 is also 256. The pitch output passes two fourth-order
// stages, so it is -3.01 dB twice, or -6.02 dB.
TEST (Subpatchers, GainAtCutoffMatchesTheButterworthPoints)
{
    struct Case { Kind kind; double cutoff, probe, sampleRate; int output; double expectedDb; };
    const Case cases[] = {
        { Kind::instrument, 80.0, 80.0, 48000.0, 0, -3.0103 },
        { Kind::instrument, 40.0, 40.0, 44100.0, 0, -3.0103 },
        { Kind::instrument, 80.0, 20.0, 48000.0, 0, -24.0824 },   // two octaves below a second-order high-pass
        { Kind::hpf, 16.5, 16.5, 48000.0, 0, -3.0103 },
        { Kind::hpf, 120.0, 120.0, 96000.0, 0, -3.0103 },
        { Kind::lpf, 100.0, 100.0, 48000.0, 0, -3.0103 },
        { Kind::lpf, 160.0, 160.0, 44100.0, 0, -3.0103 },
        { Kind::lpf, 100.0, 200.0, 48000.0, 0, -24.0824 },
        { Kind::tracking, 100.4, 100.4, 48000.0, 1, -6.0206 },    // pitch band: two fourth-order stages
        { Kind::tracking, 143.0, 143.0, 44100.0, 1, -6.0206 },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.kind, c.sampleRate);
        // The 0.1 dB tolerance covers the RMS estimate over one second of a finite sine.
        EXPECT_NEAR (measuredGainDb (rig, c.cutoff, c.probe, c.sampleRate, c.output), c.expectedDb, 0.1)
            << rig.block->getName() << " " << c.cutoff << " " << c.probe;
    }
}

// Output 0 of the tracking block passes sections 0, 1, 2 and 3 in series. Section 3 shares section
// 1's cutoff and Q, so `sb` stands in for it, and only section 2 (`sc`) sits at 1000 Hz.
TEST (Subpatchers, LevelBandPassesTheFixedThousandHertzSection)
{
    // Expected: A, B and D at the tracking cutoff, C at 1000 Hz.
    for (double cutoff : { 80.0, 112.0, 143.0 })
    {
        const double sr = 48000.0;
        const BiquadCoefficients sa = FilterCoefficientStage::calculate (FilterType::lowpass, cutoff, 1.0, 0.541196, sr, {});
        const BiquadCoefficients sb = FilterCoefficientStage::calculate (FilterType::lowpass, cutoff, 1.0, 1.306563, sr, {});
        const BiquadCoefficients sc = FilterCoefficientStage::calculate (FilterType::lowpass, 1000.0, 1.0, 0.541196, sr, {});
        // Converts the cutoff to radians per sample; 80 Hz at 48000 Hz gives about 0.01047.
        const double w = 2.0 * pi * cutoff / sr;
        const double expected = decibels (std::abs (response (sa, w) * response (sb, w) * response (sc, w) * response (sb, w)));

        Rig rig (Kind::tracking, sr);
        EXPECT_NEAR (measuredGainDb (rig, cutoff, cutoff, sr, 0), expected, 0.05) << cutoff;
        EXPECT_GT (expected, -3.1);   // C hardly touches the band: the level band is the fourth-order one
    }
}

// At a 1000 Hz cutoff every section of both paths runs at 1000 Hz with the same pair of Qs, so the
// two outputs must match bit for bit, not just nearly.
TEST (Subpatchers, BothTrackingBandsAgreeWithACutoffOfOneThousandHertz)
{
    Rig rig (Kind::tracking);
    const auto out = rig.run (makeSine (700.0, 48000.0, 4096), 1000.0);
    EXPECT_EQ (out[0], out[1]);
}

// A cutoff below 1 Hz must behave as 1 Hz, and one above half the rate as half the rate; at 48000
// Hz, 30000 and 1e9 both act as 24000.
TEST (Subpatchers, CutoffIsClampedToOneHertzAndHalfTheRate)
{
    const auto input = makeSine (30.0, 48000.0, 2000);
    struct Case { double cutoff, behavesAs; };
    for (const Case c : { Case { 0.0, 1.0 }, Case { -40.0, 1.0 }, Case { 30000.0, 24000.0 }, Case { 1.0e9, 24000.0 } })
    {
        Rig a (Kind::lpf), b (Kind::lpf);
        // Each side uses a fresh rig, so the same start state makes exact equality a fair test of
        // the clamp.
        EXPECT_EQ (a.run (input, c.cutoff)[0], b.run (input, c.behavesAs)[0]) << c.cutoff;
    }
}

// The fixed 1000 Hz section keeps the coefficients it first computed at 44100 Hz even after the
// rate changes to 96000. A tracking section also keeps its coefficients while the cutoff stays the
// same, and recomputes them only when the cutoff moves to 101.
TEST (Subpatchers, FixedSectionKeepsTheCoefficientsOfTheFirstRate)
{
    Rig rig (Kind::tracking, 44100.0);
    rig.run (makeSine (100.0, 44100.0, 512), 100.0);
    const auto at44 = rig.block->getSection (2).coefficients.getLastCoefficients();
    const auto abAt44 = rig.block->getSection (0).coefficients.getLastCoefficients();

    rig.block->prepareToProcess (96000.0, 128, false);
    EXPECT_EQ (rig.block->getSampleRate(), 96000.0);
    rig.run (makeSine (100.0, 96000.0, 512), 100.0);
    EXPECT_EQ (rig.block->getSection (2).coefficients.getLastCoefficients().a1, at44.a1);
    EXPECT_EQ (rig.block->getSection (0).coefficients.getLastCoefficients().a1, abAt44.a1);   // cutoff unchanged too

    rig.run (makeSine (100.0, 96000.0, 512), 101.0);
    EXPECT_NE (rig.block->getSection (0).coefficients.getLastCoefficients().a1, abAt44.a1);
    EXPECT_EQ (rig.block->getSection (2).coefficients.getLastCoefficients().a1, at44.a1);
}

// Zero, negative, NaN and infinite rates all leave both the earlier rate and the earlier maximum
// block size in place.
TEST (Subpatchers, PrepareIgnoresARateThatIsNotPositive)
{
    for (double bad : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        Rig rig (Kind::lpf, 48000.0, 64);
        rig.block->prepareToProcess (bad, 512, false);
        EXPECT_EQ (rig.block->getSampleRate(), 48000.0);
        EXPECT_EQ (rig.block->getMaxBlockSize(), 64u);
    }

    // Never given a valid rate, the block stays unprepared with a maximum block size of 0 and
    // writes zeros over its outputs.
    auto b = make (Kind::hpf);
    b->initialize();
    b->prepareToProcess (0.0, 128, false);
    EXPECT_EQ (b->getMaxBlockSize(), 0u);
    std::vector<double> out (16, 5.0);
    double* outs[] = { out.data() };
    b->process (nullptr, 0, outs, 1, 16);   // still unprepared: silence
    EXPECT_EQ (out, std::vector<double> (16, 0.0));
}

// The recompute interval follows the block size. Preparing again with the same rate and size keeps
// the filter memory, but a forced prepare clears it and sets the interval to the size of the last
// processed piece: 300 samples in pieces of 100, so 100.
TEST (Subpatchers, PrepareSetsIntervalsAndClearsFilterStateOnlyOnChange)
{
    Rig rig (Kind::lpf, 48000.0, 256);
    EXPECT_EQ (rig.block->getSection (0).coefficients.getRecomputeInterval(), 256);
    rig.run (makeSine (50.0, 48000.0, 300), 120.0, 100);
    // `ASSERT` stops the test here, because the checks on clearing below mean nothing if the state
    // were already zero.
    ASSERT_NE (rig.block->getSection (1).biquad.getY1(), 0.0);

    rig.block->prepareToProcess (48000.0, 256, false);   // nothing changed
    EXPECT_NE (rig.block->getSection (1).biquad.getY1(), 0.0);

    rig.block->prepareToProcess (48000.0, 256, true);    // forced: the last block's size
    EXPECT_EQ (rig.block->getSection (1).biquad.getY1(), 0.0);
    EXPECT_EQ (rig.block->getSection (0).coefficients.getRecomputeInterval(), 100);

    // A smaller size is stored and the interval follows it.
    rig.block->prepareToProcess (48000.0, 64, false);    // smaller: stored, buffers kept
    EXPECT_EQ (rig.block->getMaxBlockSize(), 64u);
    EXPECT_EQ (rig.block->getSection (0).coefficients.getRecomputeInterval(), 64);
}

// One call of 5000 samples, far beyond the prepared 128, must match pieces of 37 bit for bit, so
// splitting must not change the timing of coefficient updates or the filter state.
TEST (Subpatchers, LongBlocksGiveTheSameSamplesAsAnySplit)
{
    for (auto k : allKinds)
    {
        const auto input = makeSine (61.0, 48000.0, 5000, 0.8);

        Rig whole (k, 48000.0, 128), split (k, 48000.0, 128);
        const auto a = whole.run (input, 95.0, 5000);   // far beyond the prepared maximum
        const auto b = split.run (input, 95.0, 37);
        EXPECT_EQ (a[0], b[0]) << whole.block->getName();
        if (whole.block->getNumOutputChannels() > 1)
        {
            EXPECT_EQ (a[1], b[1]);
        }
    }
}

// Null input pointers, or no input channels at all, are read as silence, so outputs first filled
// with 9.0 come back all zero.
TEST (Subpatchers, MissingInputsReadSilenceAndMissingOutputsStillAdvance)
{
    for (auto k : allKinds)
    {
        Rig rig (k);
        std::vector<double> out0 (128, 9.0), out1 (128, 9.0);
        double* outs[] = { out0.data(), out1.data() };
        const double* ins[] = { nullptr, nullptr };
        rig.block->process (ins, 2, outs, rig.block->getNumOutputChannels(), 128);
        EXPECT_EQ (out0, std::vector<double> (128, 0.0));
        rig.block->process (nullptr, 0, outs, 1, 128);
        EXPECT_EQ (out0, std::vector<double> (128, 0.0));
    }

    // Second half: a block given no output buffers must still advance every section's state
    // exactly as one that writes its outputs.
    const auto input = makeSine (70.0, 48000.0, 128);
    const std::vector<double> cut (128, 90.0);
    const double* ins[] = { input.data(), cut.data() };

    Rig withOutputs (Kind::tracking), without (Kind::tracking);
    std::vector<double> o0 (128), o1 (128);
    double* outs[] = { o0.data(), o1.data() };
    withOutputs.block->process (ins, 2, outs, 2, 128);
    without.block->process (ins, 2, nullptr, 0, 128);
    for (std::size_t s = 0; s < 6; ++s)
        EXPECT_EQ (withOutputs.block->getSection (s).biquad.getY1(), without.block->getSection (s).biquad.getY1());
}

// Output buffers that alias the inputs must give the same samples as separate buffers. For a
// one-output block the aliased cutoff buffer is never checked.
TEST (Subpatchers, AnOutputMayShareTheInputBuffer)
{
    for (auto k : allKinds)
    {
        const auto input = makeSine (45.0, 48000.0, 128);
        const std::vector<double> cut (128, 100.0);

        Rig apart (k), shared (k);
        std::vector<double> o0 (128), o1 (128);
        double* outs[] = { o0.data(), o1.data() };
        const double* ins[] = { input.data(), cut.data() };
        apart.block->process (ins, 2, outs, 2, 128);

        std::vector<double> inPlace (input);
        std::vector<double> cutPlace (cut);
        double* sharedOuts[] = { inPlace.data(), cutPlace.data() };
        const double* sharedIns[] = { inPlace.data(), cutPlace.data() };
        shared.block->process (sharedIns, 2, sharedOuts, 2, 128);
        EXPECT_EQ (inPlace, o0) << apart.block->getName();
        if (apart.block->getNumOutputChannels() > 1)
        {
            EXPECT_EQ (cutPlace, o1);
        }
    }
}

// An empty call leaves the filter state and the count of computations as they were, but still
// records a block size of 0 and takes the engine's current time as the last event time.
TEST (Subpatchers, ZeroSamplesChangeNothing)
{
    Rig rig (Kind::tracking);
    rig.run (makeSine (80.0, 48000.0, 256), 100.0);
    const double y = rig.block->getSection (5).biquad.getY1();
    const auto computations = rig.block->getSection (0).coefficients.getNumComputations();
    rig.engine.now = 77.0;
    rig.block->process (nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ (rig.block->getSection (5).biquad.getY1(), y);
    EXPECT_EQ (rig.block->getSection (0).coefficients.getNumComputations(), computations);
    EXPECT_EQ (rig.block->getCurrentBlockSize(), 0u);
    EXPECT_EQ (rig.block->getLastEventTime(), 77.0);
}

// With no parent, `sendParameter` does nothing. Once linked, it forwards the index plus the
// offset, 2 + 9 = 11, along with the ignore flag.
TEST (Subpatchers, ParentLinkAndForwardedReports)
{
    struct Parent : NullPatcher
    {
        // Records each forwarded report so the test can check the index and the flag.
        void sendParameter (ParameterIndex index, bool ignore) override { sent.push_back ({ index, ignore }); }
        std::vector<std::pair<ParameterIndex, bool>> sent;
    };

    Parent parent;
    ZarvoSubpatcher_08 lpf;
    EXPECT_EQ (lpf.getParentPatcher(), nullptr);
    lpf.sendParameter (0, false);   // no parent: nothing happens

    lpf.setEngineAndParent (nullptr, parent.getPatcherEventTarget());
    lpf.setParameterOffset (9);
    EXPECT_EQ (lpf.getParentPatcher(), static_cast<PatcherInterface*> (&parent));
    lpf.sendParameter (2, true);
    ASSERT_EQ (parent.sent.size(), 1u);
    EXPECT_EQ (parent.sent[0].first, 11u);
    EXPECT_TRUE (parent.sent[0].second);
}

// Presets, MIDI, number messages, parameter events and tempo events change neither the Q nor the
// last event time; only the outlet event records its time.
TEST (Subpatchers, PresetsAndOtherEventsLeaveTheBlockAlone)
{
    Rig rig (Kind::hpf);
    PatcherStateDummy state;
    rig.block->getPreset (state);
    rig.block->setPreset (1.0, state);
    const std::uint8_t midi[] = { 0xb0, 0x00, 0x40 };
    rig.block->processMidiEvent (2.0, 0, midi, 3);
    rig.block->processNumberMessage (tagHash ("valin"), tagHash ("HPF/loadmess_obj-68"), 3.0, 5.0);
    rig.block->processParameterEvent (0, 1.0, 4.0);
    rig.block->processParameterBangEvent (0, 5.0);
    rig.block->processTempoEvent (6.0, 120.0);
    EXPECT_EQ (rig.block->getSection (0).coefficients.getQ(), 0.7071);
    EXPECT_EQ (rig.block->getLastEventTime(), 0.0);

    rig.block->processOutletEvent (nullptr, 0, 1.0, 8.0);
    EXPECT_EQ (rig.block->getLastEventTime(), 8.0);
}

// Counts allocations and frees across many processing sizes, including 0 and 2048 against a
// prepared 256, together with clock and bang deliveries.
TEST (Subpatchers, ProcessingAllocatesNothing)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in this build";

    for (auto k : allKinds)
    {
        Rig rig (k, 48000.0, 256);
        const auto input = makeSine (73.0, 48000.0, 2048);
        std::vector<double> cut (2048), o0 (2048), o1 (2048);
        for (std::size_t i = 0; i < cut.size(); ++i)
            cut[i] = 80.0 + (double) (i % 300);   // a moving cutoff takes the per-sample path too

        ScopedAllocationCount count;
        for (std::size_t n : { 256, 17, 1, 0, 2048 })   // 2048 runs in pieces
        {
            const double* ins[] = { input.data(), cut.data() };
            double* outs[] = { o0.data(), o1.data() };
            rig.block->process (ins, 2, outs, 2, n);
            rig.block->processClockEvent (1.0, clockIdFrom32 (0x35360389), false, 0.0);
            rig.block->processBangMessage (tagHash ("startupbang"), tagHash ("x"), 1.0);
        }
        EXPECT_EQ (count.allocationsAndFrees(), 0u) << rig.block->getName();
    }
}

// Builds a reference from six separate coefficient and biquad stages, wired as the block is meant
// to wire them, and requires bit-for-bit agreement over 40 blocks of mixed sizes and cutoff
// patterns.
TEST (Subpatchers, TrackingFiltersMatchTheirSectionsRunOneByOne)
{
    // Reference: the six sections wired by hand, each stage over the whole block.
    struct Ref
    {
        FilterCoefficientStage c[6];
        BiquadStage b[6];
    } ref;

    const double qs[6] = { 0.541196, 1.306563, 0.541196, 1.306563, 0.541196, 1.306563 };
    for (int k = 0; k < 6; ++k)
    {
        ref.c[k].reset (FilterType::lowpass);
        ref.c[k].setQ (qs[k]);
        // The interval of 128 matches the rig's prepared block size, so the reference recomputes
        // on the same schedule as the block.
        ref.c[k].setRecomputeInterval (128);
    }

    Rig rig (Kind::tracking, 48000.0, 128);
    const auto input = makeSine (66.0, 48000.0, 128 * 40, 0.7);
    std::size_t start = 0;
    for (int blockIndex = 0; blockIndex < 40; ++blockIndex)
    {
        // Blocks 3, 10, 17, 24, 31 and 38 have 77 samples and all others have 128, so the
        // recompute countdown falls at different points.
        const std::size_t n = blockIndex % 7 == 3 ? 77 : 128;
        std::vector<double> cut (n);
        // A block whose index divides by 5 sweeps 90 + i. Otherwise a block whose index divides by
        // 3 holds 140, and the rest hold 100 + index; for example, block 0 sweeps, block 3 holds
        // 140 and block 4 holds 104.
        for (std::size_t i = 0; i < n; ++i)   // steady, stepped, and swept blocks
            cut[i] = blockIndex % 5 == 0 ? 90.0 + (double) i : (blockIndex % 3 == 0 ? 140.0 : 100.0 + blockIndex);

        std::vector<double> o0 (n), o1 (n);
        const double* ins[] = { input.data() + start, cut.data() };
        double* outs[] = { o0.data(), o1.data() };
        rig.block->process (ins, 2, outs, 2, n);

        std::vector<double> r[6];
        std::vector<double> b0 (n), b1 (n), b2 (n), a1 (n), a2 (n);
        // Each entry names the section that feeds that section, with -1 for the block input:
        // 0→1→2→3 is the level output and 0→1→4→5 is the pitch output.
        const int source[6] = { -1, 0, 1, 2, 1, 4 };
        for (int k = 0; k < 6; ++k)
        {
            // Section 2 is computed from the scalar 1000 Hz, while every other section follows the
            // cutoff samples.
            const auto block = k == 2 ? ref.c[k].compute (1000.0, n, 48000.0, { b0.data(), b1.data(), b2.data(), a1.data(), a2.data() })
                                      : ref.c[k].compute (cut.data(), n, 48000.0, { b0.data(), b1.data(), b2.data(), a1.data(), a2.data() });
            r[k].resize (n);
            ref.b[k].process (source[k] < 0 ? input.data() + start : r[source[k]].data(), r[k].data(), n, block);
        }

        // Outputs 0 and 1 must equal the ends of the two paths, sections 3 and 5.
        ASSERT_EQ (o0, r[3]) << "block " << blockIndex;
        ASSERT_EQ (o1, r[5]) << "block " << blockIndex;
        start += n;
    }
}

// Within each piece the cutoff is steady, and the pieces cover a cutoff change, an empty piece, a
// piece beyond the prepared maximum and a piece with no outputs.
TEST (Subpatchers, ACutoffGivenAsANumberFiltersAsTheSameCutoffSignal)
{
    // The signal path hands its block-constant cutoffs over as numbers; the samples
    // must be those of the same cutoff as a signal, across a change of cutoff, blocks
    // beyond the prepared maximum and missing outputs.
    struct Piece { std::size_t n; double cutoff; bool outputs; };
    const Piece pieces[] = { { 128, 95.0, true }, { 37, 95.0, true }, { 300, 140.0, true }, { 0, 140.0, true },
                             { 64, 140.0, false }, { 1, 60.0, true }, { 200, 60.0, true } };

    for (auto k : allKinds)
    {
        const auto input = makeSine (61.0, 48000.0, 1000, 0.8);
        Rig bySignal (k), byNumber (k);
        std::size_t start = 0;

        for (const auto& p : pieces)
        {
            // The two sides start with different fill values, so any sample that is left unwritten
            // shows up as a mismatch.
            std::vector<double> a0 (p.n, -1.0), a1 (p.n, -1.0), b0 (p.n, -2.0), b1 (p.n, -2.0);
            const std::vector<double> cut (p.n, p.cutoff);
            const double* ins[] = { input.data() + start, cut.data() };
            double* outs[] = { a0.data(), a1.data() };

            bySignal.block->process (ins, 2, p.outputs ? outs : nullptr, p.outputs ? 2 : 0, p.n);
            byNumber.block->processWithCutoff (input.data() + start, p.cutoff, p.outputs ? b0.data() : nullptr,
                                               p.outputs ? b1.data() : nullptr, p.n);

            if (p.outputs)
            {
                EXPECT_EQ (a0, b0) << byNumber.block->getName() << " at " << start;
                if (byNumber.block->getNumOutputChannels() > 1)
                {
                    EXPECT_EQ (a1, b1) << byNumber.block->getName() << " at " << start;
                }
                else
                {
                    EXPECT_EQ (b1, std::vector<double> (p.n, -2.0));   // no second output to write
                }
            }

            // The block size is recorded even for an empty piece and for a piece with no outputs.
            EXPECT_EQ (byNumber.block->getCurrentBlockSize(), p.n);
            start += p.n;
        }
    }
}

// Compares everything the two paths could leave behind: block size, last event time, and each
// section's count of computations, countdown and two filter memories.
static void expectSameBlockState (const FilterSubpatcher& apart, const FilterSubpatcher& together, std::size_t start)
{
    EXPECT_EQ (together.getCurrentBlockSize(), apart.getCurrentBlockSize()) << together.getName() << " at " << start;
    EXPECT_EQ (together.getLastEventTime(), apart.getLastEventTime()) << together.getName() << " at " << start;
    for (std::size_t k = 0; k < apart.getNumSections(); ++k)
    {
        const auto& a = apart.getSection (k);
        const auto& b = together.getSection (k);
        EXPECT_EQ (b.coefficients.getNumComputations(), a.coefficients.getNumComputations()) << together.getName() << " at " << start;
        EXPECT_EQ (b.coefficients.getCountdown(), a.coefficients.getCountdown()) << together.getName() << " at " << start;
        EXPECT_EQ (b.biquad.getY1(), a.biquad.getY1()) << together.getName() << " at " << start;
        EXPECT_EQ (b.biquad.getY2(), a.biquad.getY2()) << together.getName() << " at " << start;
    }
}

// The chain call runs the first block into `lowB`, scales it by 1.0 and runs it through the second
// block into `subB`, using the kernel and section count it is given; it must match two separate
// `processWithCutoff` calls.
TEST (Subpatchers, LowPassThenHighPassTogetherGiveTheSamplesOfTwoSeparateCalls)
{
    // Blocks of 100 on a prepared 128: a changed cutoff waits out the countdown in one
    // block and splits the next, so the table has blocks where only the low-pass, only
    // the high-pass or both change coefficients mid-block, besides steady ones, a
    // block beyond the prepared maximum and an empty one.
    struct Piece { std::size_t n; double lowCutoff, highCutoff; };
    const Piece pieces[] = { { 100, 120.0, 20.0 }, { 100, 120.0, 20.0 }, { 100, 90.0, 20.0 }, { 100, 90.0, 20.0 },
                             { 100, 90.0, 60.0 },  { 100, 90.0, 60.0 },  { 100, 140.0, 90.0 }, { 100, 140.0, 90.0 },
                             { 300, 140.0, 90.0 }, { 0, 100.0, 40.0 },   { 37, 100.0, 40.0 },  { 128, 100.0, 40.0 } };

    const auto input = makeSine (61.0, 48000.0, 1500, 0.8);
    Rig lowApart (Kind::lpf), highApart (Kind::hpf), lowTogether (Kind::lpf), highTogether (Kind::hpf);
    std::size_t start = 0;

    for (const auto& p : pieces)
    {
        std::vector<double> lowA (p.n, -1.0), subA (p.n, -1.0), lowB (p.n, -2.0), subB (p.n, -2.0);
        const double* in = input.data() + start;
        // All four engines get the same time for each piece, so the last event times can be
        // compared.
        for (Rig* r : { &lowApart, &highApart, &lowTogether, &highTogether })
            r->engine.now = 10.0 + (double) start;

        lowApart.block->processWithCutoff (in, p.lowCutoff, lowA.data(), nullptr, p.n);
        highApart.block->processWithCutoff (lowA.data(), p.highCutoff, subA.data(), nullptr, p.n);
        FilterSubpatcher::processChainWithCutoffs (*lowTogether.block, *highTogether.block, &OutputFiltersKernel::runScaled,
                                                   OutputFiltersKernel::numSections, in, p.lowCutoff, 1.0, lowB.data(),
                                                   p.highCutoff, subB.data(), nullptr, p.n);

        EXPECT_EQ (lowA, lowB) << "at " << start;
        EXPECT_EQ (subA, subB) << "at " << start;

        expectSameBlockState (*lowApart.block, *lowTogether.block, start);
        expectSameBlockState (*highApart.block, *highTogether.block, start);

        start += p.n;
    }
}

TEST (Subpatchers, InstrumentFilterThenTrackingFiltersTogetherGiveTheSamplesOfSeparateCalls)
{
    // As above for the instrument high-pass, its result raised by half, feeding the
    // tracking filters' two outputs; one block drops the pitch output and some filter
    // their input in place.
    struct Piece { std::size_t n; double instrumentCutoff, trackingCutoff; bool pitch, inPlace; };
    const Piece pieces[] = { { 100, 40.0, 110.0, true, false }, { 100, 40.0, 110.0, true, true },
                             { 100, 25.0, 110.0, true, false }, { 100, 25.0, 110.0, true, false },
                             { 100, 25.0, 70.0, true, false },  { 100, 25.0, 70.0, false, false },
                             { 100, 60.0, 150.0, true, false }, { 100, 60.0, 150.0, true, false },
                             { 300, 60.0, 150.0, true, false }, { 0, 30.0, 90.0, true, false },
                             { 37, 30.0, 90.0, true, true },    { 128, 30.0, 90.0, true, false },
                             { 128, 30.0, 90.0, true, true } };

    const auto input = makeSine (73.0, 48000.0, 1500, 0.8);
    Rig instrumentApart (Kind::instrument), trackingApart (Kind::tracking);
    Rig instrumentTogether (Kind::instrument), trackingTogether (Kind::tracking);
    std::size_t start = 0;

    for (const auto& p : pieces)
    {
        std::vector<double> bandA (p.n, -1.0), levelA (p.n, -1.0), pitchA (p.n, -1.0);
        std::vector<double> bandB (p.n, -2.0), levelB (p.n, -2.0), pitchB (p.n, -2.0);
        const double* in = input.data() + start;
        for (Rig* r : { &instrumentApart, &trackingApart, &instrumentTogether, &trackingTogether })
            r->engine.now = 10.0 + (double) start;

        instrumentApart.block->processWithCutoff (in, p.instrumentCutoff, bandA.data(), nullptr, p.n);
        for (auto& x : bandA)
            x = 1.5 * x;
        trackingApart.block->processWithCutoff (bandA.data(), p.trackingCutoff, levelA.data(),
                                                p.pitch ? pitchA.data() : nullptr, p.n);
        // Copying the input into `bandB` first lets the in-place call read the same samples that
        // the separate path reads from `in`.
        if (p.inPlace)
            std::copy (in, in + p.n, bandB.begin());
        FilterSubpatcher::processChainWithCutoffs (*instrumentTogether.block, *trackingTogether.block,
                                                   &SectionAndTrackingFiltersKernel::run,
                                                   SectionAndTrackingFiltersKernel::numSections,
                                                   p.inPlace ? bandB.data() : in, p.instrumentCutoff,
                                                   1.5, bandB.data(), p.trackingCutoff, levelB.data(),
                                                   p.pitch ? pitchB.data() : nullptr, p.n);

        EXPECT_EQ (bandA, bandB) << "at " << start;
        EXPECT_EQ (levelA, levelB) << "at " << start;
        // When the pitch output is dropped, `pitchB` must still hold its fill of -2.
        EXPECT_EQ (pitchB, p.pitch ? pitchA : std::vector<double> (p.n, -2.0)) << "at " << start;
        expectSameBlockState (*instrumentApart.block, *instrumentTogether.block, start);
        expectSameBlockState (*trackingApart.block, *trackingTogether.block, start);

        start += p.n;
    }
}
