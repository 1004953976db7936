/*
 * Tests four per-sample stages: a ramp smoother, a zero-crossing detector, a one-pole filter and a
 * pulse oscillator with a DC blocker. Each stage keeps its own state between process calls. The
 * tests check exact results across block splits, the clamping of width, cutoff and frequency, and
 * what prepare and reset clear. They also check that a batch of process calls allocates nothing.
 * The helpers return a fresh output vector per call; the oscillator helper passes the per-sample
 * frequency through the same buffer in place.
 */
#include "patch/OnePoleFilter.h"
#include "patch/PulseOscillator.h"
#include "patch/RampSmoother.h"
#include "patch/ZeroCrossingDetector.h"

#include "AllocationCounter.h"
#include "tests/support/SignalMeasurements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Zarvo;
using namespace VornaskTest;

namespace
{
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> run (RampSmoother& r, const std::vector<double>& in)
{
    std::vector<double> out (in.size());
    r.process (in.data(), out.data(), in.size());
    return out;
}

std::vector<double> run (ZeroCrossingDetector& z, const std::vector<double>& in)
{
    std::vector<double> out (in.size());
    z.process (in.data(), out.data(), in.size());
    return out;
}

// The buffer starts filled with the frequency, which process reads sample by sample and overwrites
// with audio.
std::vector<double> render (PulseOscillator& p, double frequency, double width, double sampleRate, std::size_t n)
{
    std::vector<double> out (n, frequency);
    p.process (out.data(), out.data(), n, width, sampleRate);   // in place
    return out;
}
} // namespace

// --- RampSmoother ---------------------------------------------------------

TEST (RampSmoother, ReachesAHeldTargetInOneHundredSteps)
{
    for (double target : { 1.0, -0.37, 250.0 })
    {
        RampSmoother r;
        r.reset();
        r.prepare (false);
        // From a reset smoother, a held target ramps in steps of target/100: for 250, out[0] is
        // 2.5 and out[49] is 125.
        const auto out = run (r, std::vector<double> (300, target));

        for (std::size_t i = 0; i < 99; ++i)
            ASSERT_NEAR (out[i], target * (double) (i + 1) / 100.0, 1e-12 * std::abs (target)) << i;
        // Sample 99 may miss the target by rounding; from sample 100 on, the output must equal it
        // exactly.
        EXPECT_NEAR (out[99], target, 1e-12 * std::abs (target));
        for (std::size_t i = 100; i < 300; ++i)
            ASSERT_EQ (out[i], target) << i;
    }
}

TEST (RampSmoother, InputEqualToTheOutputButNewContinuesTheRamp)
{
    RampSmoother r;
    r.reset();
    std::vector<double> in (10, 1.0);
    run (r, in);                              // ramping towards 1, at 0.1 after ten samples
    // The step of the running ramp is kept so the continued ramp can be checked against it.
    const double step = r.getStep();

    const auto out = run (r, { r.getCurrentValue() });   // differs from the last input, equals the output
    EXPECT_DOUBLE_EQ (out[0], 0.1 + step);
    // Ten samples plus this one leave 100 - 11 = 89 steps; a restart would have left 99.
    EXPECT_EQ (r.getRemaining(), 89.0);
}

TEST (RampSmoother, AnInputChangingEverySampleMovesAHundredthOfTheWay)
{
    RampSmoother r;
    r.reset();
    // Each new input restarts the ramp from the current value: 1.0 gives 0.01, then 2.0 starts
    // afresh from 0.01 with a step of (2 - 0.01)/100.
    const auto out = run (r, { 1.0, 2.0, 3.0 });
    EXPECT_DOUBLE_EQ (out[0], 0.01);
    EXPECT_DOUBLE_EQ (out[1], 0.01 + (2.0 - 0.01) / 100.0);
    // Each restart resets the count to 100, so after the third sample 99 remain.
    EXPECT_EQ (r.getRemaining(), 99.0);
}

TEST (RampSmoother, ANaNInputIsPassedWhenNoRampRunsAndRecoversAfterwards)
{
    RampSmoother r;
    r.reset();
    // With no ramp running, a NaN input comes straight out. The 120 held samples that follow are
    // enough for a 100-step ramp to land exactly on 0.5.
    auto out = run (r, { qnan });
    EXPECT_TRUE (std::isnan (out[0]));
    out = run (r, std::vector<double> (120, 0.5));
    EXPECT_EQ (out.back(), 0.5);
}

TEST (RampSmoother, PrepareForgetsOnlyTheLastInput)
{
    RampSmoother r;
    r.reset();
    run (r, std::vector<double> (20, 1.0));
    const double current = r.getCurrentValue();

    r.prepare (false);                // first prepare
    EXPECT_EQ (r.getLastInput(), 0.0);
    EXPECT_EQ (r.getCurrentValue(), current);
    // Twenty samples of a 100-step ramp leave 80; this prepare kept the ramp and cleared only the
    // remembered input.
    EXPECT_EQ (r.getRemaining(), 80.0);

    run (r, { 1.0 });
    r.prepare (false);                // prepared and unchanged: kept
    EXPECT_EQ (r.getLastInput(), 1.0);
    // prepare(true) clears the remembered input even though it is unchanged.
    r.prepare (true);
    EXPECT_EQ (r.getLastInput(), 0.0);
}

TEST (RampSmoother, ZeroSamplesChangeNothing)
{
    RampSmoother r;
    r.reset();
    run (r, std::vector<double> (3, 1.0));
    const double c = r.getCurrentValue();
    double dummy = 0.0;
    // A zero-length call must not advance the ramp: three samples taken still leave 97.
    r.process (&dummy, &dummy, 0);
    EXPECT_EQ (r.getCurrentValue(), c);
    EXPECT_EQ (r.getRemaining(), 97.0);
}

// --- ZeroCrossingDetector ---------------------------------------------------

TEST (ZeroCrossingDetector, MarksSignChangesOnlyBelowZeroCountsAsNegative)
{
    struct Case { std::vector<double> in, out; };
    // Output is 1 where the sample's side differs from the previous one, with only values below
    // zero counted as negative. So 0, -0.0 and NaN are non-negative and -1e-300 is negative. The
    // start counts as non-negative, so a leading -1 marks a crossing.
    const Case cases[] = {
        { { -1.0, 0.0, -1.0, 2.0 }, { 1.0, 1.0, 1.0, 1.0 } },
        { { 1.0, 0.0, 2.0 }, { 0.0, 0.0, 0.0 } },
        { { 0.0, -0.0, 0.0 }, { 0.0, 0.0, 0.0 } },
        { { qnan, -1.0, qnan, 1.0 }, { 0.0, 1.0, 1.0, 0.0 } },
        { { -1e-300, -2.0, 3.0 }, { 1.0, 0.0, 1.0 } },
    };

    for (const auto& c : cases)
    {
        ZeroCrossingDetector z;
        EXPECT_EQ (run (z, c.in), c.out);
    }
}

TEST (ZeroCrossingDetector, RemembersTheSignAcrossBlocksUntilReset)
{
    ZeroCrossingDetector z;
    run (z, { -1.0 });
    EXPECT_TRUE (z.wasPreviousNegative());
    // The negative sign from the previous block carries over: -2 is no crossing, 1 is.
    EXPECT_EQ (run (z, { -2.0, 1.0 }), (std::vector<double> { 0.0, 1.0 }));
    run (z, { -1.0 });
    z.reset();
    // After reset the previous sample counts as non-negative again, so -1 marks a crossing.
    EXPECT_EQ (run (z, { -1.0 }), (std::vector<double> { 1.0 }));
}

TEST (ZeroCrossingDetector, CountsTwoCrossingsPerPeriodOfASine)
{
    const double sr = 48000.0;
    for (double f : { 41.2, 55.0, 110.0, 440.0 })
    {
        // Offset the phase so no sample falls exactly on zero.
        std::vector<double> s (48000);
        // One second at 48 kHz holds f periods, so about 2f crossings.
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = std::sin (2.0 * pi * f * (double) i / sr + 0.1);

        ZeroCrossingDetector z;
        // Processing in place turns the sine into 0/1 marks, so summing them counts crossings.
        z.process (s.data(), s.data(), s.size());
        double crossings = 0.0;
        for (double v : s)
            crossings += v;
        EXPECT_NEAR (crossings, 2.0 * f, 1.5) << f;
    }
}

// --- OnePoleFilter ----------------------------------------------------------

TEST (OnePoleFilter, StepResponseFollowsTheCoefficient)
{
    struct Case { double cutoff, sampleRate, a; };
    // For a unit step from zero, each output moves a fraction a of the remaining gap, so y[k] = 1
    // - (1 - a)^(k+1). The coefficient for 10 Hz is checked per rate: 0.001424 at 44.1 kHz and
    // 0.001308 at 48 kHz.
    const Case cases[] = { { 10.0, 44100.0, 0.001424 }, { 10.0, 48000.0, 0.001308 } };

    for (const auto& c : cases)
    {
        OnePoleFilter f;
        f.reset();
        f.setCutoff (c.cutoff);
        f.prepare (false);

        std::vector<double> x (2000, 1.0);
        f.process (x.data(), x.data(), x.size(), c.sampleRate);   // in place
        EXPECT_NEAR (f.getCoefficient(), c.a, 5e-7);

        const double a = f.getCoefficient();
        for (std::size_t k : { 0, 1, 10, 999, 1999 })
            EXPECT_NEAR (x[k], 1.0 - std::pow (1.0 - a, (double) (k + 1)), 1e-12) << k;
    }
}

TEST (OnePoleFilter, CoefficientIsHeldInsideItsLimits)
{
    struct Case { double cutoff, a; };
    // Zero, negative or NaN cutoffs hold the coefficient at 0.00001, huge or infinite ones at
    // 0.99999, and the output stays finite either way.
    const Case cases[] = { { 0.0, 0.00001 }, { -5.0, 0.00001 }, { qnan, 0.00001 },
                           { 1.0e9, 0.99999 }, { std::numeric_limits<double>::infinity(), 0.99999 } };

    for (const auto& c : cases)
    {
        OnePoleFilter f;
        f.reset();
        f.setCutoff (c.cutoff);
        f.prepare (false);
        double x = 1.0;
        f.process (&x, &x, 1, 48000.0);
        EXPECT_EQ (f.getCoefficient(), c.a) << c.cutoff;
        EXPECT_TRUE (std::isfinite (x));
    }
}

TEST (OnePoleFilter, PrepareClearsTheStateOnlyWhenNeeded)
{
    OnePoleFilter f;
    f.reset();
    f.setCutoff (10.0);
    f.prepare (false);
    std::vector<double> x (100, 1.0);
    f.process (x.data(), x.data(), x.size(), 48000.0);
    const double y = f.getOutput();
    ASSERT_GT (y, 0.0);

    // prepare(false) keeps the output state; prepare(true) zeroes both the output and the
    // coefficient.
    f.prepare (false);
    EXPECT_EQ (f.getOutput(), y);
    f.prepare (true);
    EXPECT_EQ (f.getOutput(), 0.0);
    EXPECT_EQ (f.getCoefficient(), 0.0);

    // The coefficient comes back at the next sample, for the rate it is given then.
    double one = 1.0;
    f.process (&one, &one, 1, 44100.0);
    // The 44.1 kHz coefficient for 10 Hz, matching the step-response case.
    EXPECT_NEAR (f.getCoefficient(), 0.001424, 5e-7);
}

// --- PulseOscillator --------------------------------------------------------

TEST (PulseOscillator, FirstSampleTakesTheRisingEdgeCorrection)
{
    PulseOscillator p;
    // One sample at 100 Hz and half width must give exactly 0.25, so any change to the
    // first-sample handling or to the blocker shows here.
    const auto out = render (p, 100.0, 0.5, 48000.0, 1);
    EXPECT_EQ (out[0], 0.25);
}

TEST (PulseOscillator, RunsAtItsFrequencyMeasuredByZeroCrossings)
{
    struct Case { double frequency, width, sampleRate; };
    // The cases are low frequencies at three rates, plus one negative frequency checked against
    // its magnitude. Measurement runs from the start of the second second to the end, with 0.5%
    // tolerance.
    const Case cases[] = {
        { 13.75, 0.5, 48000.0 }, { 20.6, 0.75, 48000.0 }, { 27.5, 0.5, 44100.0 },
        { 41.2, 0.75, 44100.0 }, { 55.0, 0.5, 96000.0 }, { -55.0, 0.5, 48000.0 },
    };

    for (const auto& c : cases)
    {
        PulseOscillator p;
        const auto n = (std::size_t) (c.sampleRate * 3.0);
        const auto out = render (p, c.frequency, c.width, c.sampleRate, n);
        // Skip the first second, while the DC blocker settles.
        const double measured = zeroCrossingFrequency (out, (std::size_t) c.sampleRate, n, c.sampleRate);
        EXPECT_NEAR (measured, std::abs (c.frequency), std::abs (c.frequency) * 0.005) << c.frequency;
    }
}

TEST (PulseOscillator, HighForTheFirstWidthOfEachPeriod)
{
    // Duty cycle read from the sign of the output once the blocker has settled,
    // at a frequency low enough for the blocker to keep the pulse's shape.
    for (double width : { 0.5, 0.75 })
    {
        PulseOscillator p;
        const double sr = 48000.0;
        const auto out = render (p, 200.0, width, sr, 96000);
        std::size_t above = 0;
        // Over the second half of the 96000 samples, the fraction of positive samples must be
        // within 0.02 of the width.
        for (std::size_t i = 48000; i < 96000; ++i)
            above += out[i] > 0.0 ? 1 : 0;
        EXPECT_NEAR ((double) above / 48000.0, width, 0.02) << width;
    }
}

TEST (PulseOscillator, ZeroFrequencyHoldsThePhaseAndDecays)
{
    PulseOscillator p;
    render (p, 100.0, 0.5, 48000.0, 100);
    const double phase = p.getPhase();
    const double blocker = p.getBlockerOutput();

    // At 0 Hz the phase holds, so each sample the blocker state decays by 0.9997 and the output is
    // 0.5 times that decayed value.
    const auto out = render (p, 0.0, 0.5, 48000.0, 10);
    EXPECT_EQ (p.getPhase(), phase);
    double expected = blocker;
    for (std::size_t i = 0; i < 10; ++i)
    {
        expected = 0.9997 * expected;   // the naive value stays the same, so only decay is left
        EXPECT_DOUBLE_EQ (out[i], 0.5 * expected) << i;
    }
}

TEST (PulseOscillator, WidthIsHeldInsideItsLimits)
{
    struct Case { double width, behavesAs; };
    // Widths are held to 0.01..0.99. NaN and anything at or below zero act as 0.01, 1.2 acts as
    // 0.99, and 0.3 passes through.
    const Case cases[] = { { 1.2, 0.99 }, { -3.0, 0.01 }, { 0.0, 0.01 }, { qnan, 0.01 }, { 0.3, 0.3 } };

    for (const auto& c : cases)
    {
        PulseOscillator a, b;
        EXPECT_EQ (render (a, 300.0, c.width, 48000.0, 2000), render (b, 300.0, c.behavesAs, 48000.0, 2000)) << c.width;
    }
}

TEST (PulseOscillator, NegativeFrequencyActsAsItsMagnitudeAndInstancesAgree)
{
    PulseOscillator a, b;
    // Separate instances with opposite-signed frequencies must render bit-identical output.
    EXPECT_EQ (render (a, -220.0, 0.75, 44100.0, 5000), render (b, 220.0, 0.75, 44100.0, 5000));
}

TEST (PulseOscillator, HugeOrInfiniteFrequenciesDoNotStall)
{
    // Each render must return; for infinite and NaN frequencies, reaching SUCCEED is the whole
    // check.
    for (double f : { 1.0e15, 1.0e300, std::numeric_limits<double>::infinity(), qnan })
    {
        PulseOscillator p;
        render (p, f, 0.5, 48000.0, 64);
        SUCCEED();
    }

    PulseOscillator p;
    render (p, 1.0e15, 0.5, 48000.0, 64);
    // At 1e15 Hz the phase still wraps back into [0, 1).
    EXPECT_GE (p.getPhase(), 0.0);
    EXPECT_LT (p.getPhase(), 1.0);
}

TEST (PulseOscillator, BlocksJoinSeamlessly)
{
    PulseOscillator whole, pieces;
    const auto all = render (whole, 87.3, 0.75, 48000.0, 3000);
    std::vector<double> joined;
    // Blocks of 1, 127, 1000, 0 and 1872 sum to 3000, so the joined output must equal the single
    // render sample for sample.
    for (std::size_t n : { 1, 127, 1000, 0, 1872 })
    {
        const auto part = render (pieces, 87.3, 0.75, 48000.0, n);
        joined.insert (joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ (joined, all);
}

TEST (PulseOscillator, TwoSteppedTogetherRenderAsEachAlone)
{
    std::vector<double> fa (3000), fb (3000);
    for (std::size_t i = 0; i < fa.size(); ++i)
    {
        fa[i] = 20.0 + 0.01 * (double) i;
        fb[i] = 2.0 * fa[i];
    }

    PulseOscillator a, b, pa, pb;
    // pairA starts as a copy of the frequencies and is overwritten in place, while pairB reads its
    // frequencies from fb.
    std::vector<double> oa (3000), ob (3000), pairA (fa), pairB (3000);
    a.process (fa.data(), oa.data(), 3000, 0.75, 48000.0);
    b.process (fb.data(), ob.data(), 3000, 0.5, 48000.0);
    {
        // As the signal path steps its two voices: sample by sample, interleaved.
        StageScope<PulseOscillator> sa (pa), sb (pb);
        // The widths go through limitWidth here, while process above is handed them unlimited.
        const double wa = PulseOscillator::limitWidth (0.75), wb = PulseOscillator::limitWidth (0.5);
        for (std::size_t i = 0; i < 3000; ++i)
        {
            pairA[i] = sa.tick (pairA[i], wa, 48000.0);   // in place
            pairB[i] = sb.tick (fb[i], wb, 48000.0);
        }
    }
    EXPECT_EQ (pairA, oa);
    EXPECT_EQ (pairB, ob);
    // Final phase and blocker state must match too, so stepping two oscillators interleaved leaves
    // each one's state untouched by the other.
    EXPECT_EQ (pa.getPhase(), a.getPhase());
    EXPECT_EQ (pb.getBlockerOutput(), b.getBlockerOutput());
}

TEST (SignalStages, ProcessingAllocatesNothing)
{
    // Without the counter in the build, the test is skipped rather than failed.
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in this build";

    RampSmoother ramp;
    ZeroCrossingDetector crossings;
    OnePoleFilter onePole;
    PulseOscillator a, b;
    // The prepare calls come before counting starts, so only the process calls are measured.
    ramp.prepare (false);
    onePole.prepare (false);
    auto x = makeSine (90.0, 48000.0, 512);
    std::vector<double> y (512), z (512);

    // Counting covers twenty blocks of 512 through every stage, including two oscillators; any
    // allocation or free inside process fails the test.
    ScopedAllocationCount count;
    for (int block = 0; block < 20; ++block)
    {
        ramp.process (x.data(), y.data(), 512);
        crossings.process (x.data(), y.data(), 512);
        onePole.process (y.data(), y.data(), 512, 48000.0);
        a.process (x.data(), y.data(), 512, 0.75, 48000.0);
        b.process (x.data(), z.data(), 512, 0.75, 48000.0);
    }
    EXPECT_EQ (count.allocationsAndFrees(), 0u);
}
