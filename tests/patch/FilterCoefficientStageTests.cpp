/*
 * Tests the filter coefficient stage in two parts: calculate, and compute. calculate is a function
 * of type, frequency, gain, Q, sample rate and previous coefficients. compute turns a block of
 * cutoffs into per-sample or uniform coefficients while counting computations. The tests pin the
 * clamping of frequency and Q, the handling of zero gains and unknown types, and the countdown
 * rule. Under that rule sample 0 computes at once, a changed input takes effect interval samples
 * after it first appears, and an interval of zero or below means at once. Settings are made
 * through reset and the setters before compute, which writes into caller-owned buffers.
 */
#include "patch/FilterCoefficientStage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using namespace Zarvo;

namespace
{
/** The coefficients that sample i of a block uses. */
BiquadCoefficients coefficientsAt (const BiquadCoefficientBlock& block, std::size_t i)
{
    // A uniform block has one set for all samples, so i is ignored. Otherwise sample i is read
    // from each of the five signal arrays, which must hold at least i + 1 values.
    if (block.uniform)
        return block.uniformValue;

    const auto& s = block.signals;
    return { s.b0[i], s.b1[i], s.b2[i], s.a1[i], s.a2[i] };
}

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

struct SignalBuffers
{
    // compute writes per-sample coefficients into these caller-owned arrays; view hands out raw
    // pointers that stay valid only while the vectors are not resized.
    explicit SignalBuffers (std::size_t n) : b0 (n), b1 (n), b2 (n), a1 (n), a2 (n) {}
    BiquadCoefficientSignals view()  { return { b0.data(), b1.data(), b2.data(), a1.data(), a2.data() }; }
    std::vector<double> b0, b1, b2, a1, a2;
};

bool same (const BiquadCoefficients& x, const BiquadCoefficients& y)
{
    // NaN never equals itself, so two NaN coefficients are counted as equal here; plain == also
    // makes 0.0 and -0.0 equal.
    auto eq = [] (double a, double b) { return a == b || (std::isnan (a) && std::isnan (b)); };
    return eq (x.b0, y.b0) && eq (x.b1, y.b1) && eq (x.b2, y.b2) && eq (x.a1, y.a1) && eq (x.a2, y.a2);
}

bool allFinite (const BiquadCoefficients& c)
{
    return std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2)
        && std::isfinite (c.a1) && std::isfinite (c.a2);
}

BiquadCoefficients calc (FilterType t, double f, double gain, double q, double sr = 48000.0)
{
    // The empty last argument is the previous coefficients, which the unknown-type test shows are
    // returned unchanged for types calculate does not know.
    return FilterCoefficientStage::calculate (t, f, gain, q, sr, {});
}
} // namespace

TEST (FilterCoefficientStage, LowPassSectionMatchesKnownValues)
{
    // At 1 kHz and 48 kHz with the first fourth-order Butterworth Q, the low-pass numerator is
    // symmetric: b0 equals b2 exactly, and b1 is twice b0 to the shown precision.
    const auto c = calc (FilterType::lowpass, 1000.0, 1.0, 0.541196);
    EXPECT_NEAR (c.b0, 0.0038172, 1e-7);
    EXPECT_NEAR (c.b1, 0.0076345, 1e-7);
    EXPECT_EQ (c.b0, c.b2);
    EXPECT_NEAR (c.a1, -1.7695043, 1e-7);
    EXPECT_NEAR (c.a2, 0.7847733, 1e-7);
}

TEST (FilterCoefficientStage, FrequencyIsClampedToOneHertzAndHalfTheRate)
{
    struct Case { double frequency, behavesAs; };
    // At 48 kHz, frequencies above 24000 behave as 24000. Any frequency below 1, including zero,
    // -0.0, negatives and minus infinity, behaves as 1 Hz. The same check runs over four types.
    const Case cases[] = {
        { 30000.0, 24000.0 }, { 1.0e12, 24000.0 }, { std::numeric_limits<double>::infinity(), 24000.0 },
        { 0.0, 1.0 }, { -0.0, 1.0 }, { -250.0, 1.0 }, { 0.5, 1.0 },
        { -std::numeric_limits<double>::infinity(), 1.0 },
    };

    for (auto type : { FilterType::lowpass, FilterType::highpass, FilterType::peak, FilterType::lowShelf })
        for (const auto& c : cases)
            EXPECT_TRUE (same (calc (type, c.frequency, 2.0, 0.7071), calc (type, c.behavesAs, 2.0, 0.7071)))
                << "type " << (int) type << " f " << c.frequency;
}

TEST (FilterCoefficientStage, NaNFrequencyPassesTheClampWhileQIsHeldAtItsMinimum)
{
    // NaN fails both sides of any comparison, so it slips through the clamp and reaches the
    // coefficients as NaN.
    const auto fromNaN = calc (FilterType::lowpass, qnan, 1.0, 0.7071);
    EXPECT_TRUE (std::isnan (fromNaN.b0));

    const auto tiny = calc (FilterType::lowpass, 440.0, 1.0, 1.0e-9);
    // Zero, negative, too-small and NaN Q all give the same coefficients as Q = 1e-9, so that is
    // the floor.
    for (double q : { 0.0, -4.0, 1.0e-12, qnan })
        EXPECT_TRUE (same (calc (FilterType::lowpass, 440.0, 1.0, q), tiny)) << "Q " << q;
}

// Types 0 to 15 cover every known type. Gains of ±0, -1 and the subnormal 1e-310 must not overflow
// or divide by zero, and frequencies up to 1e9 exercise the upper clamp.
TEST (FilterCoefficientStage, EveryTypeGivesFiniteCoefficientsForEveryGain)
{
    // Gains of 0 or below used to divide by zero in the gain-scaled types.
    for (std::int64_t t = 0; t <= 15; ++t)
        for (double gain : { 0.0, -0.0, -1.0, 1.0e-310, 0.25, 1.0, 4.0 })
            for (double f : { 1.0, 80.0, 1000.0, 23999.0, 24000.0, 1.0e9 })
                for (double q : { 1.0e-9, 0.7071, 1.0, 30.0 })
                    EXPECT_TRUE (allFinite (calc ((FilterType) t, f, gain, q)))
                        << "type " << t << " gain " << gain << " f " << f << " Q " << q;
}

TEST (FilterCoefficientStage, GainScaledTypesPassNothingAtZeroGain)
{
    for (auto type : { FilterType::gainLowpass, FilterType::gainHighpass, FilterType::gainNotch,
                       FilterType::gainAllpass, FilterType::gainBandpass, FilterType::gainBandpassSkirt })
    {
        // Zero gain zeroes the whole numerator of every gain-scaled type.
        const auto c = calc (type, 500.0, 0.0, 0.7071);
        EXPECT_EQ (c.b0, 0.0);
        EXPECT_EQ (c.b1, 0.0);
        EXPECT_EQ (c.b2, 0.0);
    }

    // With a positive gain they are the plain types with the feed-forward part scaled.
    const auto plain = calc (FilterType::lowpass, 500.0, 1.0, 0.7071);
    const auto scaled = calc (FilterType::gainLowpass, 500.0, 2.0, 0.7071);
    // Gain 2 doubles b0 and b1 of the plain low-pass to rounding, and leaves a1 and a2
    // bit-identical.
    EXPECT_NEAR (scaled.b0, 2.0 * plain.b0, 1e-15);
    EXPECT_NEAR (scaled.b1, 2.0 * plain.b1, 1e-15);
    EXPECT_EQ (scaled.a1, plain.a1);
    EXPECT_EQ (scaled.a2, plain.a2);
}

TEST (FilterCoefficientStage, PassThroughAndUnknownTypes)
{
    const auto through = calc (FilterType::passThrough, 300.0, 3.0, 2.0);
    // Pass-through is the identity section whatever the frequency, gain and Q.
    EXPECT_TRUE (same (through, { 1.0, 0.0, 0.0, 0.0, 0.0 }));

    const BiquadCoefficients previous { 0.1, 0.2, 0.3, 0.4, 0.5 };
    // Type 16, one past the highest tested, and -1 both return the previous coefficients
    // unchanged.
    EXPECT_TRUE (same (FilterCoefficientStage::calculate ((FilterType) 16, 300.0, 1.0, 1.0, 48000.0, previous), previous));
    EXPECT_TRUE (same (FilterCoefficientStage::calculate ((FilterType) -1, 300.0, 1.0, 1.0, 48000.0, previous), previous));
}

TEST (FilterCoefficientStage, SteadyInputsComputeOnceAndGiveUniformBlocks)
{
    FilterCoefficientStage stage;
    stage.reset (FilterType::lowpass);
    stage.setQ (0.541196);
    stage.setRecomputeInterval (64);

    SignalBuffers buffers (64);
    const std::vector<double> cutoff (64, 120.0);

    const auto expected = calc (FilterType::lowpass, 120.0, 1.0, 0.541196);
    // Ten blocks of the same cutoff must cost a single computation, the one at sample 0 of the
    // first block, and every block must come back uniform.
    for (int block = 0; block < 10; ++block)
    {
        const auto b = stage.compute (cutoff.data(), cutoff.size(), 48000.0, buffers.view());
        ASSERT_TRUE (b.uniform);
        EXPECT_TRUE (same (b.uniformValue, expected));
    }

    EXPECT_EQ (stage.getNumComputations(), 1u);
}

TEST (FilterCoefficientStage, AChangedInputWaitsForTheRecomputeInterval)
{
    struct Case { std::int64_t interval; std::size_t changeAt; };
    // Cases include a change effective at sample 1 and one whose switch lands at 429 of 600. They
    // also include intervals of 0 and -1, which switch on the first changed sample.
    const Case cases[] = { { 128, 0 }, { 128, 37 }, { 128, 300 }, { 16, 5 }, { 0, 10 }, { -1, 10 } };

    for (const auto& c : cases)
    {
        FilterCoefficientStage stage;
        stage.reset (FilterType::highpass);
        stage.setRecomputeInterval (c.interval);

        const std::size_t n = 600;
        std::vector<double> f (n, 80.0);
        for (std::size_t i = 0; i < n; ++i)
            if (i >= c.changeAt + 1)   // sample 0 always computes, then the change comes
                f[i] = 90.0;

        SignalBuffers buffers (n);
        const auto block = stage.compute (f.data(), n, 44100.0, buffers.view());

        const auto oldC = calc (FilterType::highpass, 80.0, 1.0, 1.0, 44100.0);
        const auto newC = calc (FilterType::highpass, 90.0, 1.0, 1.0, 44100.0);

        // The first sample computes at once; changed samples then wait out the countdown.
        const std::size_t firstChanged = c.changeAt + 1;
        const std::size_t wait = c.interval > 0 ? (std::size_t) c.interval : 0;

        // For interval 128 and changeAt 37, the input changes at sample 38 and the new
        // coefficients start at 166. For interval 16 and changeAt 5, they start at 22.
        const std::size_t expectedSwitch = firstChanged + wait;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto& want = i < expectedSwitch ? oldC : newC;
            ASSERT_TRUE (same (coefficientsAt (block, i), want)) << "interval " << c.interval << " change " << c.changeAt << " i " << i;
        }

        // Two computations: sample 0 at 80 Hz and the single switch to 90 Hz.
        EXPECT_EQ (stage.getNumComputations(), 2u);
    }
}

TEST (FilterCoefficientStage, ASweepOnEverySampleComputesOncePerIntervalPlusOne)
{
    FilterCoefficientStage stage;
    stage.reset (FilterType::lowpass);
    stage.setRecomputeInterval (128);

    // Every sample changes, so a computation falls every interval + 1 = 129 samples. 903 samples
    // give computations at 0, 129, ..., 774, seven in all.
    const std::size_t n = 129 * 7;
    std::vector<double> f (n);
    for (std::size_t i = 0; i < n; ++i)
        f[i] = 100.0 + (double) i;

    SignalBuffers buffers (n);
    const auto block = stage.compute (f.data(), n, 48000.0, buffers.view());
    EXPECT_FALSE (block.uniform);
    EXPECT_EQ (stage.getNumComputations(), 7u);
    // Sample 129 takes the frequency present there, 100 + 129 = 229 Hz, and holds it through
    // sample 257; sample 258 switches to 358 Hz.
    EXPECT_TRUE (same (coefficientsAt (block, 129), calc (FilterType::lowpass, 229.0, 1.0, 1.0)));
    EXPECT_TRUE (same (coefficientsAt (block, 257), calc (FilterType::lowpass, 229.0, 1.0, 1.0)));
    EXPECT_TRUE (same (coefficientsAt (block, 258), calc (FilterType::lowpass, 358.0, 1.0, 1.0)));
}

TEST (FilterCoefficientStage, ANaNFrequencyNeverCountsAsUnchanged)
{
    FilterCoefficientStage stage;
    stage.reset (FilterType::lowpass);
    stage.setRecomputeInterval (3);

    const std::vector<double> f (12, qnan);
    SignalBuffers buffers (12);
    // NaN compares unequal to the last value, so every sample counts as a change and, with
    // interval 3, computations fall every fourth sample.
    stage.compute (f.data(), f.size(), 48000.0, buffers.view());
    EXPECT_EQ (stage.getNumComputations(), 3u);   // samples 0, 4 and 8
}

TEST (FilterCoefficientStage, GainQAndTypeChangesAlsoCountAsChanges)
{
    FilterCoefficientStage stage;
    stage.reset (FilterType::lowpass);
    // Interval 0 makes any change recompute on the next sample, so each compute below reflects the
    // settings made just before it.
    stage.setRecomputeInterval (0);
    SignalBuffers buffers (4);

    // This overload takes one frequency for the whole block instead of a signal.
    auto b = stage.compute (500.0, 4, 48000.0, buffers.view());
    EXPECT_TRUE (same (b.uniformValue, calc (FilterType::lowpass, 500.0, 1.0, 1.0)));

    stage.setQ (0.7071);
    b = stage.compute (500.0, 4, 48000.0, buffers.view());
    EXPECT_TRUE (same (b.uniformValue, calc (FilterType::lowpass, 500.0, 1.0, 0.7071)));

    stage.setType (FilterType::highpass);
    b = stage.compute (500.0, 4, 48000.0, buffers.view());
    EXPECT_TRUE (same (b.uniformValue, calc (FilterType::highpass, 500.0, 1.0, 0.7071)));

    stage.setType (FilterType::gainHighpass);
    // A type change and a gain change made together before one compute cost a single computation,
    // giving four in total.
    stage.setGain (0.5);
    b = stage.compute (500.0, 4, 48000.0, buffers.view());
    EXPECT_TRUE (same (b.uniformValue, calc (FilterType::gainHighpass, 500.0, 0.5, 0.7071)));
    EXPECT_EQ (stage.getNumComputations(), 4u);

    // An unknown type keeps the coefficients but still restarts the countdown.
    stage.setRecomputeInterval (50);
    // The unknown type keeps the last gain-high-pass coefficients, and the test expects the
    // countdown at the full 50 after this four-sample block.
    stage.setType ((FilterType) 99);
    b = stage.compute (500.0, 4, 48000.0, buffers.view());
    EXPECT_TRUE (same (b.uniformValue, calc (FilterType::gainHighpass, 500.0, 0.5, 0.7071)));
    EXPECT_EQ (stage.getCountdown(), 50);
}

TEST (FilterCoefficientStage, ANewSampleRateAloneDoesNotRecompute)
{
    FilterCoefficientStage stage;
    stage.reset (FilterType::lowpass);
    stage.setRecomputeInterval (4);
    SignalBuffers buffers (8);

    stage.compute (1000.0, 8, 44100.0, buffers.view());
    const auto at44 = stage.getLastCoefficients();
    // The sample rate is not among the inputs checked for change, so 96 kHz alone leaves the 44.1
    // kHz coefficients in place.
    auto b = stage.compute (1000.0, 8, 96000.0, buffers.view());
    EXPECT_TRUE (same (b.uniformValue, at44));

    b = stage.compute (1200.0, 8, 96000.0, buffers.view());
    // A frequency change does trigger a computation, which then uses the current 96 kHz rate. With
    // interval 4 and the change at sample 0, sample 7 already has it.
    EXPECT_TRUE (same (coefficientsAt (b, 7), calc (FilterType::lowpass, 1200.0, 1.0, 1.0, 96000.0)));
}

TEST (FilterCoefficientStage, ZeroSamplesChangeNothing)
{
    FilterCoefficientStage stage;
    stage.reset (FilterType::lowpass);
    SignalBuffers buffers (1);
    // An empty block computes nothing, reports uniform, and leaves the countdown at -1, the value
    // it has after reset.
    const auto b = stage.compute (700.0, 0, 48000.0, buffers.view());
    EXPECT_TRUE (b.uniform);
    EXPECT_EQ (stage.getNumComputations(), 0u);
    EXPECT_EQ (stage.getCountdown(), -1);
}

TEST (FilterCoefficientStage, OneFrequencyForTheBlockFollowsTheSampleRule)
{
    // A steady block may be given as a value; it must act exactly as the same value
    // given sample by sample, whatever the countdown stands at.
    const double values[] = { 100.0, 100.0, 120.0, 120.0, 120.0, 80.0, 80.0, 80.0, 80.0, 300.0, 300.0, 1.0e6, 1.0e6 };
    // Sizes include 0 and 1 and runs of equal values, so blocks start with the countdown at many
    // positions and both the changed and unchanged paths are hit. Block 7 also changes Q.
    const std::size_t sizes[] = { 64, 1, 17, 64, 200, 5, 64, 3, 0, 64, 64, 128, 2 };

    for (std::int64_t interval : { -1, 0, 1, 16, 63, 64, 150 })
    {
        FilterCoefficientStage byValue, bySample;
        byValue.reset (FilterType::lowpass);
        bySample.reset (FilterType::lowpass);
        byValue.setRecomputeInterval (interval);
        bySample.setRecomputeInterval (interval);

        // 256 samples cover the largest block, 200.
        SignalBuffers a (256), b (256);
        for (std::size_t k = 0; k < std::size (values); ++k)
        {
            const std::size_t n = sizes[k];
            const std::vector<double> f (n, values[k]);
            if (k == 7)
            {
                byValue.setQ (0.7071);
                bySample.setQ (0.7071);
            }

            const auto x = byValue.compute (values[k], n, 48000.0, a.view());
            const auto y = bySample.compute (f.data(), n, 48000.0, b.view());
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE (same (coefficientsAt (x, i), coefficientsAt (y, i))) << "interval " << interval << " block " << k << " i " << i;

            // Countdown and computation count must match after every block, not only the
            // coefficients, so the next block starts both stages from the same state.
            ASSERT_EQ (byValue.getCountdown(), bySample.getCountdown());
            ASSERT_EQ (byValue.getNumComputations(), bySample.getNumComputations());
        }
    }
}
