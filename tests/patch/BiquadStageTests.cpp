/*
 * Checks the biquad stage against Butterworth magnitude targets, checks that per-sample and
 * uniform coefficients agree bit for bit, and checks that state carries across blocks. A Cascade
 * pairs each biquad with its own coefficient stage and feeds them one block at a time, with every
 * section filtering the same buffer in place. A fourth-order filter is therefore two second-order
 * sections in series. measureGainDb drives a Cascade with a sine and compares output and input RMS
 * once the filter has settled.
 */
#include "patch/BiquadStage.h"
#include "patch/FilterCoefficientStage.h"

#include "tests/support/SignalMeasurements.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

using namespace Zarvo;
using namespace VornaskTest;

namespace
{
/** A cascade of sections at one cutoff, each a coefficient stage and a biquad,
    run block by block as a subpatcher runs them. */
struct Cascade
{
    // Every section gets the same filter type and its own Q. The cutoff vector and the five
    // coefficient vectors each hold one block and are shared by all sections. Each coefficient
    // stage's recompute interval is tied to the block size.
    Cascade (FilterType type, std::vector<double> qs, std::size_t blockSize)
        : sections (qs.size()), blockSize (blockSize), cutoff (blockSize), b0 (blockSize), b1 (blockSize),
          b2 (blockSize), a1 (blockSize), a2 (blockSize)
    {
        for (std::size_t k = 0; k < qs.size(); ++k)
        {
            sections[k].coefficients.reset (type);
            sections[k].coefficients.setQ (qs[k]);
            sections[k].coefficients.setRecomputeInterval ((std::int64_t) blockSize);
        }
    }

    std::vector<double> run (const std::vector<double>& input, double frequency, double sampleRate)
    {
        std::vector<double> out (input);
        // Blocks are blockSize long except possibly the last: at 44.1 kHz the two-second input is
        // 88200 samples, so 689 full blocks of 128 leave a final block of 8.
        for (std::size_t start = 0; start < out.size(); start += blockSize)
        {
            const std::size_t n = std::min (blockSize, out.size() - start);
            // The cutoff is refilled each block, as a signal would deliver it; compute is told to
            // read only the first n values.
            std::fill (cutoff.begin(), cutoff.end(), frequency);
            // Sections run in series on the same slice. Each section's compute fills the shared
            // b0..a2 buffers, and its biquad consumes them before the next section overwrites
            // them, so compute-then-process must stay paired inside this loop.
            for (auto& s : sections)
            {
                const auto block = s.coefficients.compute (cutoff.data(), n, sampleRate,
                                                           { b0.data(), b1.data(), b2.data(), a1.data(), a2.data() });
                // Input and output are the same pointer, so the slice is filtered in place and the
                // next section sees this section's output.
                s.biquad.process (out.data() + start, out.data() + start, n, block);
            }
        }
        return out;
    }

    struct Section { FilterCoefficientStage coefficients; BiquadStage biquad; };
    std::vector<Section> sections;
    std::size_t blockSize;
    std::vector<double> cutoff, b0, b1, b2, a1, a2;
};

// Gain of the whole cascade at the probe frequency, in decibels.
double measureGainDb (FilterType type, const std::vector<double>& qs, double cutoff, double probe, double sampleRate)
{
    // Long enough for the slowest filter here to settle; measured over the second half.
    const auto length = (std::size_t) (sampleRate * 2.0);
    const auto input = makeSine (probe, sampleRate, length);
    Cascade cascade (type, qs, 128);
    const auto output = cascade.run (input, cutoff, sampleRate);
    // At 48 kHz the length is 96000, so both RMS values cover samples 48000 up to 96000 and the
    // whole first second is left for settling.
    return decibels (rms (output, length / 2, length) / rms (input, length / 2, length));
}
} // namespace

TEST (BiquadStage, ButterworthSectionsAreThreeDecibelsDownAtTheirCutoff)
{
    struct Case { const char* name; FilterType type; std::vector<double> qs; double cutoff, sampleRate; };
    // A single section with Q near 1/√2 is a second-order Butterworth; 0.541196 and 1.306563 are
    // the Qs of the two sections of a fourth-order Butterworth.
    const std::vector<double> second { 0.7071 };
    const std::vector<double> fourth { 0.541196, 1.306563 };
    const Case cases[] = {
        { "HP2 80 Hz @48k", FilterType::highpass, second, 80.0, 48000.0 },
        { "HP2 40 Hz @44.1k", FilterType::highpass, second, 40.0, 44100.0 },
        { "HP2 120 Hz @96k", FilterType::highpass, second, 120.0, 96000.0 },
        { "HP2 16.5 Hz @48k", FilterType::highpass, second, 16.5, 48000.0 },
        { "LP4 100 Hz @48k", FilterType::lowpass, fourth, 100.0, 48000.0 },
        { "LP4 160 Hz @44.1k", FilterType::lowpass, fourth, 160.0, 44100.0 },
        { "LP4 1000 Hz @48k", FilterType::lowpass, fourth, 1000.0, 48000.0 },
        { "LP4 105.4 Hz @96k", FilterType::lowpass, fourth, 105.4, 96000.0 },
    };

    // Each case is probed at its own cutoff, where a Butterworth of any order has magnitude 1/√2,
    // or -3.0103 dB. The cases span cutoffs from 16.5 Hz to 1 kHz at three sample rates.
    for (const auto& c : cases)
        EXPECT_NEAR (measureGainDb (c.type, c.qs, c.cutoff, c.cutoff, c.sampleRate), -3.0103, 0.05) << c.name;
}

TEST (BiquadStage, FourthOrderLowPassFallsTwentyFourDecibelsAnOctaveUp)
{
    const std::vector<double> fourth { 0.541196, 1.306563 };
    // |H| of a fourth-order Butterworth at twice the cutoff: 1 / sqrt (1 + 2^8).
    EXPECT_NEAR (measureGainDb (FilterType::lowpass, fourth, 100.0, 200.0, 48000.0), -24.0824, 0.1);
    // Two octaves below a 100 Hz fourth-order low-pass, 1/√(1 + 0.25^8) is within a
    // hundred-thousandth of unity, so the gain is 0 dB.
    EXPECT_NEAR (measureGainDb (FilterType::lowpass, fourth, 100.0, 25.0, 48000.0), 0.0, 0.05);
    // For a second-order high-pass an octave below cutoff, |H| = 0.25/√(1 + 0.25²) ≈ 0.2425, which
    // is -12.30 dB.
    EXPECT_NEAR (measureGainDb (FilterType::highpass, { 0.7071 }, 80.0, 40.0, 48000.0), -12.30, 0.1);
}

TEST (BiquadStage, PassThroughGivesTheInput)
{
    FilterCoefficientStage stage;
    stage.reset (FilterType::passThrough);
    BiquadStage biquad;

    const auto input = makeSine (440.0, 48000.0, 256);
    std::vector<double> output (256), b0 (256), b1 (256), b2 (256), a1 (256), a2 (256);
    // The pass-through type ignores the 1000 Hz cutoff; the exact equality below means the section
    // must leave every sample bit for bit unchanged.
    const auto block = stage.compute (1000.0, 256, 48000.0, { b0.data(), b1.data(), b2.data(), a1.data(), a2.data() });
    biquad.process (input.data(), output.data(), 256, block);
    EXPECT_EQ (output, input);
}

TEST (BiquadStage, PerSampleAndUniformCoefficientsGiveIdenticalSamples)
{
    const auto input = makeSine (97.0, 48000.0, 512);
    const auto c = FilterCoefficientStage::calculate (FilterType::lowpass, 300.0, 1.0, 0.7071, 48000.0, {});

    std::vector<double> b0 (512, c.b0), b1 (512, c.b1), b2 (512, c.b2), a1 (512, c.a1), a2 (512, c.a2);
    BiquadCoefficientBlock perSample;
    // All 512 samples carry the same coefficients as separate signals, so any difference from the
    // uniform block can only come from the two code paths, not the values.
    perSample.uniform = false;
    perSample.signals = { b0.data(), b1.data(), b2.data(), a1.data(), a2.data() };

    BiquadCoefficientBlock uniform;
    uniform.uniformValue = c;

    BiquadStage one, two;
    std::vector<double> outOne (512), outTwo (512);
    one.process (input.data(), outOne.data(), 512, perSample);
    two.process (input.data(), outTwo.data(), 512, uniform);
    EXPECT_EQ (outOne, outTwo);
    // Exact equality of the outputs and of the last output state means both paths do the same
    // arithmetic in the same order.
    EXPECT_EQ (one.getY1(), two.getY1());
}

TEST (BiquadStage, StateCarriesAcrossBlocksAndResetClearsIt)
{
    const auto input = makeSine (55.0, 44100.0, 1000);
    BiquadCoefficientBlock block;
    block.uniformValue = FilterCoefficientStage::calculate (FilterType::highpass, 80.0, 1.0, 0.7071, 44100.0, {});

    BiquadStage whole, pieces;
    std::vector<double> a (1000), b (1000);
    whole.process (input.data(), a.data(), 1000, block);
    // Pieces of 1, 6, 293, 699 and 1 samples cover all 1000; matching the single 1000-sample run
    // exactly shows the history carries over each boundary.
    const std::size_t bounds[] = { 0, 1, 7, 300, 999, 1000 };
    for (std::size_t k = 0; k + 1 < std::size (bounds); ++k)
        pieces.process (input.data() + bounds[k], b.data() + bounds[k], bounds[k + 1] - bounds[k], block);
    EXPECT_EQ (a, b);

    pieces.process (input.data(), b.data(), 0, block);   // zero samples: nothing moves
    EXPECT_EQ (pieces.getY1(), whole.getY1());

    // reset must zero all four history values that getX1, getX2, getY1 and getY2 read.
    pieces.reset();
    EXPECT_EQ (pieces.getX1(), 0.0);
    EXPECT_EQ (pieces.getX2(), 0.0);
    EXPECT_EQ (pieces.getY1(), 0.0);
    EXPECT_EQ (pieces.getY2(), 0.0);
}
