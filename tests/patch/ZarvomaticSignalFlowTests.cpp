// The sub-octave patch driven block by block through the engine core, as a host
// drives it: exact identities of the mix, block splitting, silence, missing
// buffers, the tracked sub-octave frequencies, the level, and no allocation.

#include "tests/patch/ZarvomaticTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalMeasurements.h"

#include "engine/core/EngineCore.h"
#include "engine/events/EventList.h"
#include "engine/events/Events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace VornaskTest;
using Zarvo::ParameterIndex;
using P = Zarvo::ZarvomaticParameters;

namespace
{
/** An engine core with the real patch installed and prepared. */
struct PatchInEngine
{
    // Tests reach the patch through this pointer to inspect its signal path or to call it
    // directly, bypassing the engine.
    Zarvo::EngineCore engine;
    Patch* patch = nullptr;
    double sampleRate;

    // The patcher is installed and the pointer read back before prepareToProcess, so the
    // preparation reaches this patch with the given rate and maximum block size.
    explicit PatchInEngine (double rate = 48000, std::size_t maxBlock = 512) : sampleRate (rate)
    {
        engine.setPatcher (Zarvo::createPatcher());
        patch = static_cast<Patch*> (engine.getPatcher());
        engine.prepareToProcess (rate, maxBlock);
    }

    /** A host parameter change at the start of the next block. */
    void set (ParameterIndex index, double value)
    {
        // The event is stamped with the engine's current time, so every set call made between
        // blocks takes effect from the first sample of the next processed block.
        Zarvo::ParameterEvent e;
        e.index = index;
        e.time = engine.getCurrentTime();
        e.value = value;
        engine.scheduleEvent (e);
    }

    // Always passes two inputs and two outputs; the MIDI list is optional, and the final argument
    // to process is left null.
    void block (const double* in0, const double* in1, double* out0, double* out1, std::size_t n,
                const Zarvo::MidiEventList* midi = nullptr)
    {
        const double* ins[] = { in0, in1 };
        double* outs[] = { out0, out1 };
        engine.process (ins, 2, outs, 2, n, midi, nullptr);
    }

    /** Renders a stereo input in blocks of the given sizes (cycled); returns out0 and out1 concatenated. */
    std::pair<std::vector<double>, std::vector<double>> render (const std::vector<double>& in0, const std::vector<double>& in1,
                                                                const std::vector<std::size_t>& blockSizes)
    {
        // Outputs are sized from in0 and pre-filled with -99, so a sample the loop never wrote
        // cannot match an expected zero; in1 must be at least as long as in0.
        std::vector<double> out0 (in0.size(), -99.0), out1 (in0.size(), -99.0);
        std::size_t pos = 0, k = 0;

        while (pos < in0.size())
        {
            // Sizes cycle through the list and the last block is clipped to what remains, so 600
            // samples with { 256 } give blocks of 256, 256 and 88. A zero entry calls block with n
            // = 0 and leaves pos unchanged; sizes above the prepared maximum are passed to the
            // engine as they are.
            const auto n = std::min (blockSizes[k++ % blockSizes.size()], in0.size() - pos);
            block (in0.data() + pos, in1.data() + pos, out0.data() + pos, out1.data() + pos, n);
            pos += n;
        }

        return { out0, out1 };
    }
};

/** A decaying plucked bass-like tone with a few harmonics, restarted every second. */
std::vector<double> pluckedTone (double frequency, double rate, std::size_t n)
{
    // The fmod wraps t every second, so envelope and phase restart together: exp (-3 t) falls from
    // 1 to about 0.05 before each restart. The three harmonic weights sum to 0.95, which bounds
    // the peak.
    std::vector<double> s (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = std::fmod (double (i) / rate, 1.0);
        const double env = std::exp (-3.0 * t);
        s[i] = env * (0.6 * std::sin (2 * pi * frequency * t) + 0.25 * std::sin (4 * pi * frequency * t)
                      + 0.1 * std::sin (6 * pi * frequency * t));
    }
    return s;
}

std::vector<double> noise (std::size_t n, unsigned seed)
{
    // A fixed seed gives the same uniform noise in [-1, 1) on every run, so the reference and test
    // engines receive identical inputs.
    std::mt19937 gen (seed);
    std::uniform_real_distribution<double> d (-1.0, 1.0);
    std::vector<double> s (n);
    for (auto& x : s)
        x = d (gen);
    return s;
}

//==============================================================================
TEST (ZarvomaticSignalFlow, SilenceGivesExactZeros)
{
    // Two seconds of zeros in 128-sample blocks; the comparison is exact, so any offset, denormal
    // or leftover tail fails.
    PatchInEngine pe;
    const std::vector<double> zeros (48000 * 2, 0.0);
    const auto [out0, out1] = pe.render (zeros, zeros, { 128 });

    for (std::size_t i = 0; i < zeros.size(); ++i)
        ASSERT_EQ (out0[i], 0.0) << i;
    EXPECT_EQ (out0, out1);
}

TEST (ZarvomaticSignalFlow, DryOnlyIsExactlyHalfTheSumOfTheInputs)
{
    PatchInEngine pe;
    // The expected value 0.5 * (a + b) is compared exactly, so the dry path must apply the halved
    // mono sum with no further gain or smoothing. Noise on the second input exposes any unequal
    // weighting of the two channels.
    pe.set (P::dry, 1);
    pe.set (P::subMix, 0);
    pe.set (P::sub2, 1);   // the sub path runs at full level and is mixed out

    const auto a = pluckedTone (55, 48000, 48000);
    const auto b = noise (48000, 1);
    const auto [out0, out1] = pe.render (a, b, { 256 });

    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (out0[i], 0.5 * (a[i] + b[i])) << i;
    EXPECT_EQ (out0, out1);
}

TEST (ZarvomaticSignalFlow, SubVoicesOffGiveExactlyTheDrySignal)
{
    PatchInEngine pe;
    // The expected value is formed as the halved sum first, then the dry gain of 0.8. The
    // comparison is exact, so the patch must multiply in the same order to give bit-identical
    // doubles.
    pe.set (P::sub1, 0);
    pe.set (P::sub2, 0);
    pe.set (P::dry, 0.8);

    const auto a = pluckedTone (82.41, 48000, 48000);
    const auto b = makeSine (110, 48000, 48000, 0.5);
    const auto [out0, out1] = pe.render (a, b, { 512 });

    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (out0[i], 0.8 * (0.5 * (a[i] + b[i]))) << i;
    EXPECT_EQ (out0, out1);
}

TEST (ZarvomaticSignalFlow, BothOutputsAreAlwaysIdenticalAndTheSubIsHeard)
{
    PatchInEngine pe;
    // Both inputs carry the same tone, so the halved mono sum is simply 0.5 * a. Any output
    // departing from that by more than 0.01 shows that the sub voices contributed.
    pe.set (P::sub2, 0.7);
    pe.set (P::wave, 1);
    const auto a = pluckedTone (55, 48000, 96000);
    const auto [out0, out1] = pe.render (a, a, { 128 });
    EXPECT_EQ (out0, out1);

    double difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = std::max (difference, std::abs (out0[i] - 0.5 * a[i]));
    EXPECT_GT (difference, 0.01);   // the sub voices add something to the dry half
}

TEST (ZarvomaticSignalFlow, AnySplitIntoBlocksGivesBitIdenticalOutput)
{
    // Two seconds of input, so every split runs through several envelope restarts.
    const auto a = pluckedTone (55, 48000, 48000 * 2);
    const auto b = noise (a.size(), 7);

    const auto configure = [] (PatchInEngine& pe)
    {
        pe.set (P::sub2, 0.6);
        pe.set (P::lowPassFilter, 0.4);
        pe.set (P::instrumentRange, 1);
    };

    // The reference is rendered in blocks of the prepared maximum; every other split must
    // reproduce it bit for bit.
    PatchInEngine reference (48000, 512);
    configure (reference);
    const auto expected = reference.render (a, b, { 512 });

    // The splits include single-sample blocks, a zero-length block, 511-sample blocks that never
    // align to 512, and mixed sizes. Bit identity means no state may depend on where block
    // boundaries fall. The split's size is streamed only to tell failing cases apart.
    const std::vector<std::vector<std::size_t>> splits = {
        { 1 }, { 7, 512, 33, 1, 250 }, { 511 }, { 128, 64, 500 }, { 300, 0, 212 },
    };

    for (const auto& split : splits)
    {
        PatchInEngine pe (48000, 512);
        configure (pe);
        const auto got = pe.render (a, b, split);
        ASSERT_EQ (got.first, expected.first) << split.size();
        ASSERT_EQ (got.second, expected.second);
    }
}

TEST (ZarvomaticSignalFlow, BlocksLongerThanTheMaximumAreRenderedInPieces)
{
    // At 44100 Hz with a maximum block of 128 samples, a 41 Hz sine at amplitude 0.3 serves as the
    // second input.
    const auto a = pluckedTone (82.41, 44100, 44100);
    const auto b = makeSine (41, 44100, a.size(), 0.3);

    PatchInEngine reference (44100, 128);
    const auto expected = reference.render (a, b, { 128 });

    PatchInEngine pe (44100, 128);
    // Every block here exceeds the prepared maximum of 128, yet the output must equal a render
    // done entirely in 128-sample blocks.
    const auto got = pe.render (a, b, { 1000, 4096, 129 });
    EXPECT_EQ (got.first, expected.first);
    EXPECT_EQ (got.second, expected.second);
}

TEST (ZarvomaticSignalFlow, AnEmptyBlockChangesNothing)
{
    // 24576 samples is exactly 96 blocks of 256, so the loop below never clips a block.
    const auto a = pluckedTone (55, 48000, 24576);

    PatchInEngine reference;
    const auto expected = reference.render (a, a, { 256 });

    PatchInEngine pe;
    std::vector<double> out0 (a.size()), out1 (a.size());
    // A zero-length block is interleaved after every real one; it must write nothing to these
    // sentinels and must not disturb state, so the output still matches the reference rendered
    // without such blocks.
    double untouched[2] = { 7.0, 7.0 };

    for (std::size_t pos = 0; pos < a.size(); pos += 256)
    {
        pe.block (a.data() + pos, a.data() + pos, out0.data() + pos, out1.data() + pos, 256);
        pe.block (a.data(), a.data(), &untouched[0], &untouched[1], 0);
    }

    EXPECT_EQ (out0, expected.first);
    EXPECT_EQ (out1, expected.second);
    EXPECT_EQ (untouched[0], 7.0);
    // After the trailing zero-length block, the signal path reports a current block size of zero.
    EXPECT_EQ (pe.patch->getSignalPath().getCurrentBlockSize(), 0u);
}

TEST (ZarvomaticSignalFlow, MissingInputsReadAsSilence)
{
    const auto a = pluckedTone (55, 48000, 24576);
    // The reference's second input is all zeros, which is what a missing or null input must read
    // as.
    const std::vector<double> zeros (a.size(), 0.0);

    PatchInEngine reference;
    reference.set (P::sub2, 0.5);
    const auto expected = reference.render (a, zeros, { 256 });

    // One input only.
    PatchInEngine one;
    // Both engines get the same sub level as the reference, so the tracked path is compared as
    // well as the dry mix.
    one.set (P::sub2, 0.5);
    // A null first input.
    PatchInEngine nullFirst;
    nullFirst.set (P::sub2, 0.5);

    std::vector<double> o0 (a.size()), o1 (a.size()), n0 (a.size()), n1 (a.size());

    for (std::size_t pos = 0; pos < a.size(); pos += 256)
    {
        const double* ins[] = { a.data() + pos };
        double* outs[] = { o0.data() + pos, o1.data() + pos };
        // Only one input is passed, so the engine must supply silence for the second.
        one.engine.process (ins, 1, outs, 2, 256, nullptr, nullptr);

        const double* nullIns[] = { nullptr, a.data() + pos };
        double* nullOuts[] = { n0.data() + pos, n1.data() + pos };
        // Here the first input is null and the tone sits on the second. Because the mix sums both
        // channels, this must equal the reference with the channels swapped; only n0 is checked.
        nullFirst.engine.process (nullIns, 2, nullOuts, 2, 256, nullptr, nullptr);
    }

    EXPECT_EQ (o0, expected.first);
    EXPECT_EQ (o1, expected.second);
    EXPECT_EQ (n0, expected.first);   // in1 = a, in0 silent: the same mono signal
}

TEST (ZarvomaticSignalFlow, MissingOutputsAreDroppedWhileTheStateAdvances)
{
    const auto a = pluckedTone (55, 48000, 24576);

    // The reference renders every block with both outputs present.
    PatchInEngine reference;
    const auto expected = reference.render (a, a, { 256 });

    PatchInEngine pe;
    std::vector<double> out0 (a.size(), 0.0);

    for (std::size_t pos = 0; pos < a.size(); pos += 256)
    {
        const double* ins[] = { a.data() + pos, a.data() + pos };
        // During the first half (12288 samples, 48 blocks) no outputs are given at all; during the
        // second, only out0. Matching the reference afterwards proves processing kept advancing
        // while its output was dropped.
        double* outs[] = { nullptr, nullptr };

        if (pos < a.size() / 2)
            pe.engine.process (ins, 2, outs, 0, 256, nullptr, nullptr);   // nothing written at all
        else
        {
            outs[0] = out0.data() + pos;
            pe.engine.process (ins, 2, outs, 1, 256, nullptr, nullptr);   // only out0
        }
    }

    // Only the second half is compared, since nothing was written during the first.
    for (std::size_t i = a.size() / 2; i < a.size(); ++i)
        ASSERT_EQ (out0[i], expected.first[i]) << i;
}

TEST (ZarvomaticSignalFlow, InputsMayBeTheOutputBuffers)
{
    const auto a = pluckedTone (55, 48000, 24576);
    const auto b = noise (a.size(), 3);

    PatchInEngine reference;
    const auto expected = reference.render (a, b, { 256 });

    PatchInEngine pe;
    // Each copy serves as both input and output of its channel, so the patch must read its inputs
    // before overwriting them; the result must equal rendering into separate buffers.
    auto left = a, right = b;
    for (std::size_t pos = 0; pos < a.size(); pos += 256)
        pe.block (left.data() + pos, right.data() + pos, left.data() + pos, right.data() + pos, 256);

    EXPECT_EQ (left, expected.first);
    EXPECT_EQ (right, expected.second);
}

//==============================================================================
struct BadInput
{
    // Printed by PrintTo and used for the generated test names.
    const char* name;
    double value;             // written in place of the tone's samples
    std::size_t length;       // samples in a row
    bool left, right;         // the inputs that carry it

    // Lets gtest print a parameter by its name rather than as raw bytes.
    friend void PrintTo (const BadInput& b, std::ostream* os)  { *os << b.name; }
};

class ZarvomaticBadInput : public ::testing::TestWithParam<BadInput> {};

// A faulty client may hand over a sample that is not a number or infinite. It must
// not silence the sub voices for the rest of the stream, nor reach the output.
TEST_P (ZarvomaticBadInput, SubVoicesRecoverAndTheOutputStaysFinite)
{
    constexpr double rate = 48000;
    const BadInput bad = GetParam();
    const auto left = pluckedTone (55, rate, std::size_t (rate));
    const auto right = makeSine (110, rate, left.size(), 0.2);
    // 0.3 * 48000 + 5 = 14405, which falls 69 samples into the block starting at 14336, so the
    // fault begins mid-block.
    const std::size_t badStart = std::size_t (0.3 * rate) + 5;   // within a block, not at its start
    // The window runs from 38405 to 43205, starting half a second after the fault and lasting 0.1
    // s; even the 300-sample bursts end at 14705.
    const std::size_t measureFrom = badStart + std::size_t (0.5 * rate);
    const std::size_t measureTo = measureFrom + std::size_t (0.1 * rate);

    // The dry copy at full gain is taken off again, which leaves the sub voices.
    const auto subLevel = [&] (const std::vector<double>& in0, const std::vector<double>& in1)
    {
        // Dry and sub mix are both at full gain, so subtracting the clean inputs' halved sum
        // inside the window leaves only the sub voices. This holds for the faulty runs too,
        // because the window lies after the damaged samples.
        PatchInEngine pe (rate, 128);
        pe.set (P::dry, 1);
        pe.set (P::subMix, 1);
        pe.set (P::sub2, 0.7);
        const auto out = pe.render (in0, in1, { 128 }).first;

        // Non-finite samples are counted over the whole render, including the faulty stretch
        // itself, not only the measured window.
        EXPECT_EQ (std::count_if (out.begin(), out.end(), [] (double x) { return ! std::isfinite (x); }), 0);

        std::vector<double> sub (out.size());
        for (std::size_t i = measureFrom; i < measureTo; ++i)
            sub[i] = out[i] - 0.5 * (left[i] + right[i]);
        return rms (sub, measureFrom, measureTo);
    };

    const double clean = subLevel (left, right);
    // A clean level above 0.05 ensures the 2% tolerance below compares a real signal rather than
    // near-silence.
    ASSERT_GT (clean, 0.05);

    auto badLeft = left, badRight = right;
    for (std::size_t i = badStart; i < badStart + bad.length; ++i)
    {
        if (bad.left)
            badLeft[i] = bad.value;
        if (bad.right)
            badRight[i] = bad.value;
    }

    // After the fault, the sub voices must return to within 2% of their clean level.
    EXPECT_NEAR (subLevel (badLeft, badRight), clean, 0.02 * clean);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The cases cover single bad samples on either input or on both, and 300-sample bursts; the last
// lambda names each instance after its name field.
INSTANTIATE_TEST_SUITE_P (NotFinite, ZarvomaticBadInput,
    ::testing::Values (BadInput { "NaNLeft", nan, 1, true, false },
                       BadInput { "PlusInfinityRight", inf, 1, false, true },
                       BadInput { "MinusInfinityBoth", -inf, 1, true, true },
                       BadInput { "NaNBurstBoth", nan, 300, true, true },
                       BadInput { "InfinityBurstLeft", inf, 300, true, false }),
    [] (const ::testing::TestParamInfo<BadInput>& info) { return std::string (info.param.name); });

//==============================================================================
/** Mean frequency from rising zero crossings (with hysteresis), timed by linear
    interpolation between the samples around each crossing. */
double meanFrequency (const std::vector<double>& x, std::size_t from, std::size_t to, double rate)
{
    // The peak over the window sets the hysteresis at 10% of it.
    double peak = 0;
    for (auto i = from; i < to; ++i)
        peak = std::max (peak, std::abs (x[i]));

    const double hysteresis = 0.1 * peak;
    // A rising crossing counts only once the signal has gone below -hysteresis since the last
    // counted one, so ripple around zero is not counted twice.
    bool armed = false;
    std::vector<double> crossings;

    for (auto i = from + 1; i < to; ++i)
    {
        if (x[i] < -hysteresis)
            armed = true;

        if (armed && x[i - 1] < 0 && x[i] >= 0)
        {
            // Linear interpolation gives a fractional sample position: with x[i-1] = -0.2 and x[i]
            // = 0.6, the offset is 0.2 / 0.8 = 0.25, placing the crossing at i - 0.75.
            crossings.push_back (double (i - 1) + x[i - 1] / (x[i - 1] - x[i]));
            armed = false;
        }
    }

    // With fewer than three crossings, 0 is returned, which fails any nonzero expectation.
    if (crossings.size() < 3)
        return 0;

    // There are n - 1 periods between the first and last crossing: 11 crossings spanning 4800
    // samples at 48000 Hz give 10 periods in 0.1 s, or 100 Hz.
    return rate * double (crossings.size() - 1) / (crossings.back() - crossings.front());
}

class ZarvomaticTracking : public ::testing::TestWithParam<double> {};

TEST_P (ZarvomaticTracking, SubVoicesRunOneAndTwoOctavesDown)
{
    // One second of settling, then one second of measurement over a 0.5-amplitude sine.
    const double f = GetParam();
    const double rate = 48000;
    const std::size_t settle = std::size_t (rate);
    const auto input = makeSine (f, rate, settle + std::size_t (rate), 0.5);

    struct Voice { ParameterIndex on; ParameterIndex off; double divisor; };
    // Each voice is tested alone with the other switched off: sub1 must run at f / 2 and sub2 at f
    // / 4, so 55 Hz gives 27.5 Hz and 13.75 Hz.
    for (const Voice v : { Voice { P::sub1, P::sub2, 2.0 }, Voice { P::sub2, P::sub1, 4.0 } })
    {
        PatchInEngine pe (rate, 256);
        pe.set (P::dry, 0);
        pe.set (P::subMix, 1);
        pe.set (v.on, 1);
        pe.set (v.off, 0);
        pe.set (P::wave, 1);              // a square: two crossings per period
        pe.set (P::highPassFilter, 0);    // 5 Hz, to keep the lowest voice
        pe.set (P::lowPassFilter, 1);

        const auto out = pe.render (input, input, { 256 }).first;
        const double measured = meanFrequency (out, settle, settle + std::size_t (rate), rate);

        // The tolerance is 0.5% of the expected frequency, for example about ±0.069 Hz at 13.75
        // Hz, where one second still holds about thirteen rising crossings.
        EXPECT_NEAR (measured, f / v.divisor, f / v.divisor * 0.005) << "input " << f << " Hz, divisor " << v.divisor;
    }
}

INSTANTIATE_TEST_SUITE_P (BassStrings, ZarvomaticTracking, ::testing::Values (55.0, 82.41, 110.0));

TEST (ZarvomaticSignalFlow, LevelNeverExceedsOneAndReachesItExactly)
{
    // From silence through a very quiet input up to a huge 1e6, which the level must still clamp
    // to the range [0, 1].
    for (const double amplitude : { 0.0, 0.001, 0.5, 1.0, 1e6 })
    {
        PatchInEngine pe (48000, 128);
        const auto input = makeSine (82.41, 48000, 48000, amplitude);
        std::vector<double> out0 (128), out1 (128);
        double highest = 0;
        std::size_t atLimit = 0, samples = 0;

        // 48000 is exactly 375 blocks of 128, so every sample is checked.
        for (std::size_t pos = 0; pos + 128 <= input.size(); pos += 128)
        {
            pe.block (input.data() + pos, input.data() + pos, out0.data(), out1.data(), 128);
            // Read after each block; 128 level values are expected, one per sample of the block
            // just processed.
            const double* level = pe.patch->getSignalPath().getLastLevel();
            ASSERT_NE (level, nullptr);

            for (std::size_t i = 0; i < 128; ++i, ++samples)
            {
                ASSERT_LE (level[i], 1.0) << amplitude;
                ASSERT_GE (level[i], 0.0) << amplitude;
                highest = std::max (highest, level[i]);
                // Counts samples sitting exactly at the limit, not merely near it.
                atLimit += level[i] == 1.0 ? 1 : 0;
            }
        }

        // Silence must give a level of exactly zero, an input of 0.001 must stay below the limit,
        // and every louder input must reach exactly 1.0.
        if (amplitude == 0.0)
            EXPECT_EQ (highest, 0.0);
        else if (amplitude < 0.01)
            EXPECT_LT (highest, 1.0);
        else
        {
            // The drive follows the band's magnitude, so it drops below the limit
            // only around the band's zero crossings.
            EXPECT_EQ (highest, 1.0) << amplitude;
            // More than half the samples must sit at the limit.
            EXPECT_GT (atLimit, samples / 2) << amplitude;
        }
    }
}

//==============================================================================
TEST (ZarvomaticSignalFlow, WithoutBuffersTheOutputsAreZeros)
{
    LinkedPatch lp;
    // Start-up events are delivered but the patch is never prepared, so it has no buffers; process
    // is called on the patch directly.
    lp.engine.deliverStartup (*lp.patch);

    const auto input = makeSine (55, 44100, 300, 1);
    std::vector<double> out0 (300, 7.0), out1 (300, 7.0);
    const double* ins[] = { input.data(), input.data() };
    double* outs[] = { out0.data(), out1.data() };

    lp.patch->process (ins, 2, outs, 2, 300);
    EXPECT_EQ (out0, std::vector<double> (300, 0.0));
    EXPECT_EQ (out1, std::vector<double> (300, 0.0));

    // A prepare for blocks of 0 samples leaves nothing to compute with either.
    lp.patch->prepareToProcess (48000, 0);
    // The outputs are refilled with 7.0, so the zeros checked next must have been written by this
    // call.
    std::fill (out0.begin(), out0.end(), 7.0);
    lp.patch->process (ins, 2, outs, 2, 300);
    EXPECT_EQ (out0, std::vector<double> (300, 0.0));
}

TEST (ZarvomaticSignalFlow, PrepareWithoutAPositiveRateIsIgnored)
{
    LinkedPatch lp;
    auto& patch = *lp.patch;

    // Zero, negative, NaN, negative zero and both infinities must all be refused.
    for (const double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), -0.0,
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        patch.prepareToProcess (rate, 256);
        // Each refused prepare leaves the patch at 44100 Hz with a maximum block of 0, no buffers,
        // and a low-pass filter unprepared.
        EXPECT_EQ (patch.getSampleRate(), 44100);
        EXPECT_EQ (patch.getMaxBlockSize(), 0u);
        EXPECT_FALSE (patch.getSignalPath().hasBuffers());
        EXPECT_EQ (patch.getLowPassFilter().getMaxBlockSize(), 0u);
    }

    // After a valid prepare, a refused one must keep 48000 Hz and 128 samples, and the buffer must
    // not grow to 4096.
    patch.prepareToProcess (48000, 128);
    patch.prepareToProcess (0, 4096);
    EXPECT_EQ (patch.getSampleRate(), 48000);
    EXPECT_EQ (patch.getMaxBlockSize(), 128u);
    EXPECT_EQ (patch.getSignalPath().getBufferSize(), 128u);
}

TEST (ZarvomaticSignalFlow, APrepareWithARateThatIsNotFiniteLeavesTheAudioAsItWas)
{
    constexpr double rate = 48000;
    // 9600 samples split into two halves of 4800.
    const auto in = pluckedTone (55.0, rate, 9600);
    const std::vector<double> firstHalf (in.begin(), in.begin() + 4800), secondHalf (in.begin() + 4800, in.end());

    PatchInEngine reference (rate);
    const auto expectedFirst = reference.render (firstHalf, firstHalf, { 128 });
    // The reference is re-prepared with the same valid values between halves, so the expected
    // second half includes whatever that prepare does.
    reference.engine.prepareToProcess (rate, 512);
    const auto expectedSecond = reference.render (secondHalf, secondHalf, { 128 });

    // Both the engine and the patch itself must refuse such a rate.
    for (const bool toPatchDirectly : { false, true })
    {
        for (const double badRate : { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                      -std::numeric_limits<double>::infinity() })
        {
            SCOPED_TRACE (std::string (toPatchDirectly ? "patch " : "engine ") + std::to_string (badRate));
            PatchInEngine p (rate);
            EXPECT_EQ (p.render (firstHalf, firstHalf, { 128 }), expectedFirst);

            // The patch is called with a third argument of false, while the engine's prepare must
            // report failure by returning false.
            if (toPatchDirectly)
                p.patch->prepareToProcess (badRate, 512, false);
            else
                EXPECT_FALSE (p.engine.prepareToProcess (badRate, 512));

            // A later valid preparation must not bring back what the bad one would have broken.
            p.engine.prepareToProcess (rate, 512);
            // After the refused prepare and a valid one, the output must equal the reference's
            // second half exactly.
            EXPECT_EQ (p.render (secondHalf, secondHalf, { 128 }), expectedSecond);
        }
    }
}

TEST (ZarvomaticSignalFlow, PrepareGrowsButNeverShrinksAndResetsOnlyWhatDependsOnTheRate)
{
    PatchInEngine pe (48000, 512);
    const auto input = pluckedTone (55, 48000, 4800);
    std::vector<double> out0 (4800), out1 (4800);
    // Four 512-sample blocks, 2048 samples in all, let the smoother and the crossing-rate filter
    // reach nonzero values.
    for (std::size_t pos = 0; pos < 2048; pos += 512)   // long enough for the first crossings
        pe.block (input.data() + pos, input.data() + pos, out0.data(), out1.data(), 512);

    auto& patch = *pe.patch;
    const auto& path = patch.getSignalPath();

    // Same rate and size: nothing is reset.
    const double lastInput = path.getLevelSmoother().getLastInput();
    const double rate = path.getCrossingRateFilter().getOutput();
    EXPECT_NE (lastInput, 0.0);
    EXPECT_NE (rate, 0.0);
    patch.prepareToProcess (48000, 512);
    EXPECT_EQ (path.getLevelSmoother().getLastInput(), lastInput);
    EXPECT_EQ (path.getCrossingRateFilter().getOutput(), rate);

    // A smaller maximum keeps the buffers and resets what depends on the block.
    patch.prepareToProcess (48000, 128);
    EXPECT_EQ (patch.getMaxBlockSize(), 128u);
    EXPECT_EQ (path.getBufferSize(), 512u);
    EXPECT_EQ (path.getLevelSmoother().getLastInput(), 0.0);
    EXPECT_EQ (path.getCrossingRateFilter().getOutput(), 0.0);

    // One more block shows the smoother taking new input after the reset.
    pe.block (input.data() + 2048, input.data() + 2048, out0.data(), out1.data(), 128);
    EXPECT_NE (path.getLevelSmoother().getLastInput(), 0.0);

    // A new rate resets the level smoother's input and the crossing-rate filter,
    // but the oscillators keep their phases and the ramp its value.
    const double phaseA = path.getOscillatorA().getPhase();
    const double phaseB = path.getOscillatorB().getPhase();
    const double ramp = path.getLevelSmoother().getCurrentValue();
    EXPECT_NE (phaseB, 0.0);

    patch.prepareToProcess (44100, 128);
    EXPECT_EQ (patch.getSampleRate(), 44100);
    EXPECT_EQ (path.getLevelSmoother().getLastInput(), 0.0);
    EXPECT_EQ (path.getLevelSmoother().getCurrentValue(), ramp);
    EXPECT_EQ (path.getCrossingRateFilter().getOutput(), 0.0);
    EXPECT_EQ (path.getCrossingRateFilter().getCoefficient(), 0.0);
    EXPECT_EQ (path.getOscillatorA().getPhase(), phaseA);
    EXPECT_EQ (path.getOscillatorB().getPhase(), phaseB);
}

//==============================================================================
TEST (ZarvomaticSignalFlow, NothingAllocatesAfterPrepare)
{
    // The test is skipped when the build cannot count allocations.
    if (! VornaskTest::AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    PatchInEngine pe (48000, 256);
    const auto a = pluckedTone (55, 48000, 48000);
    const auto b = noise (a.size(), 11);
    std::vector<double> out0 (a.size()), out1 (a.size());

    // The event list is built with a capacity of 16 before counting starts.
    Zarvo::MidiEventList midi (16);
    Zarvo::MidiEvent cc;
    cc.length = 3;
    // 0xB2 is a MIDI control-change status on channel 3; controller 0 is used here, and its value
    // is set per block below.
    cc.data[0] = 0xB2;
    cc.data[1] = 0x00;

    // Warm up: the first block delivers the start-up events.
    pe.block (a.data(), b.data(), out0.data(), out1.data(), 256);

    // Allocations and frees are counted from here until the end of the scope.
    VornaskTest::ScopedAllocationCount allocations;

    std::size_t k = 0;
    for (std::size_t pos = 256; pos + 256 <= a.size(); pos += 256, ++k)
    {
        // Every block changes four parameters and sends one controller message, so both parameter
        // handling and MIDI input run inside the counted region.
        pe.set (P::wave, double (k % 2));
        pe.set (P::instrumentRange, double (k % 3));
        pe.set (P::lowPassFilter, double (k % 5) / 5.0);
        pe.set (P::dry, 0.3 + 0.1 * double (k % 4));

        midi.clear();
        cc.time = pe.engine.getCurrentTime();
        cc.data[2] = static_cast<std::uint8_t> (k % 128);
        midi.insert (cc);

        pe.block (a.data() + pos, b.data() + pos, out0.data() + pos, out1.data() + pos, 256, &midi);
    }

    EXPECT_EQ (allocations.allocationsAndFrees(), 0u);
    // The loop covers pos from 256 to 47744, which is 186 blocks, so more than 100 confirms it
    // actually ran.
    EXPECT_GT (k, 100u);
}
} // namespace
