/*
 * Checks that BiquadCascade, which runs all sections of a biquad network together, gives
 * bit-identical samples and final states to running each section over the whole block in turn. The
 * networks are a single section, a chain of two and a six-section tree. Each topology struct gives
 * numSections, source (the section feeding each one, -1 for the block input) and output (the
 * output channel each section writes, -1 for none). Further tests check the compile-time lag of
 * each wiring, that an output buffer may also be the input, and that TrackingFiltersKernel matches
 * BiquadCascade on TrackingFiltersTopology.
 */
#include "patch/BiquadCascade.h"
#include "patch/FilterCoefficientStage.h"
#include "patch/TrackingFiltersKernel.h"

#include "tests/support/SignalMeasurements.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zarvo;
using namespace VornaskTest;

namespace
{
struct Single { static constexpr std::size_t numSections = 1; static constexpr int source[1] = { -1 }; static constexpr int output[1] = { 0 }; };
struct Pair { static constexpr std::size_t numSections = 2; static constexpr int source[2] = { -1, 0 }; static constexpr int output[2] = { -1, 0 }; };
struct Tree
{
    static constexpr std::size_t numSections = 6;
    // Section 0 takes the input and section 1 follows it; then one branch runs 2 to 3 (output 0)
    // and another runs 4 to 5 (output 1). Sections 3 and 5 each sit three steps below section 0.
    static constexpr int source[6] = { -1, 0, 1, 2, 1, 4 };
    static constexpr int output[6] = { -1, -1, -1, 0, -1, 1 };
};

/** The same network, one section at a time over the whole block. */
template <typename Topology>
void runSectionBySection (BiquadStage* stages, const BiquadCoefficients* c, const double* input,
                          double* const* outputs, std::size_t n)
{
    // Each section runs over the whole block before the next, so every source must come earlier in
    // the list than the sections it feeds.
    std::vector<std::vector<double>> results (Topology::numSections, std::vector<double> (n));
    for (std::size_t k = 0; k < Topology::numSections; ++k)
    {
        BiquadCoefficientBlock block;
        block.uniformValue = c[k];
        const double* src = Topology::source[k] < 0 ? input : results[(std::size_t) Topology::source[k]].data();
        stages[k].process (src, results[k].data(), n, block);
    }
    for (std::size_t k = 0; k < Topology::numSections; ++k)
        if (Topology::output[k] >= 0)
            std::copy (results[k].begin(), results[k].end(), outputs[Topology::output[k]]);
}

template <typename Topology>
void expectSameAsSectionBySection()
{
    constexpr std::size_t sections = Topology::numSections;
    BiquadCoefficients c[sections];
    // Even sections are lowpass and odd ones highpass, with frequency 90 + 40k and Q 0.5 + 0.2k.
    // For example, section 3 is a 210 Hz highpass with Q 1.1.
    for (std::size_t k = 0; k < sections; ++k)
        c[k] = FilterCoefficientStage::calculate (k % 2 == 0 ? FilterType::lowpass : FilterType::highpass,
                                                  90.0 + 40.0 * (double) k, 1.0, 0.5 + 0.2 * (double) k, 48000.0, {});

    // The reference stages keep their own state; the fused run keeps its state in fused, reached
    // through states.
    BiquadStage reference[sections];
    BiquadStage::State fused[sections];
    BiquadStage::State* states[sections];
    for (std::size_t k = 0; k < sections; ++k)
        states[k] = &fused[k];

    // Blocks shorter than the lag between first and last section included.
    const auto input = makeSine (77.0, 48000.0, 2000, 0.9);
    std::size_t start = 0;
    // The lengths add up to 2000, the whole input, and include blocks of 0 and 1 samples. State
    // carries over from each block to the next.
    for (std::size_t n : { 1, 2, 3, 4, 5, 128, 0, 7, 512, 1, 300, 1037 })
    {
        // Outputs start at -1, so a channel neither run writes stays equal in both, and a sample
        // only one run writes shows up as a mismatch.
        std::vector<double> a0 (n, -1.0), a1 (n, -1.0), b0 (n, -1.0), b1 (n, -1.0);
        double* outsA[] = { a0.data(), a1.data() };
        double* outsB[] = { b0.data(), b1.data() };
        BiquadCascade<Topology>::run (states, c, input.data() + start, outsA, n);
        runSectionBySection<Topology> (reference, c, input.data() + start, outsB, n);
        // The comparison is exact: the fused run must do the same arithmetic as the reference, not
        // just come close.
        ASSERT_EQ (a0, b0) << "block of " << n;
        ASSERT_EQ (a1, b1) << "block of " << n;
        start += n;
    }

    // Equal final states mean the next block would also continue identically.
    for (std::size_t k = 0; k < sections; ++k)
    {
        EXPECT_EQ (fused[k].x1, reference[k].getX1());
        EXPECT_EQ (fused[k].x2, reference[k].getX2());
        EXPECT_EQ (fused[k].y1, reference[k].getY1());
        EXPECT_EQ (fused[k].y2, reference[k].getY2());
    }
}
} // namespace

TEST (BiquadCascade, GivesTheSameSamplesAsSectionBySection)
{
    expectSameAsSectionBySection<Single>();
    expectSameAsSectionBySection<Pair>();
    expectSameAsSectionBySection<Tree>();
}

TEST (BiquadCascade, LagFollowsTheWiring)
{
    // maxDepth is the most steps from the input-fed section to any other, and depth(4) is section
    // 4's, two steps below section 0.
    static_assert (BiquadCascade<Single>::maxDepth() == 0);
    static_assert (BiquadCascade<Pair>::maxDepth() == 1);
    static_assert (BiquadCascade<Tree>::maxDepth() == 3);
    static_assert (BiquadCascade<Tree>::depth (4) == 2);
    // All the checks are static_asserts, so the test passes once it compiles.
    SUCCEED();
}

TEST (BiquadCascade, AnOutputMayBeTheInput)
{
    BiquadCoefficients c[6];
    for (auto& x : c)
        x = FilterCoefficientStage::calculate (FilterType::lowpass, 150.0, 1.0, 0.7071, 44100.0, {});

    const auto input = makeSine (60.0, 44100.0, 256);
    BiquadStage::State apart[6], shared[6];
    BiquadStage::State* sa[6];
    BiquadStage::State* sb[6];
    for (int k = 0; k < 6; ++k)
    {
        sa[k] = &apart[k];
        sb[k] = &shared[k];
    }

    // inPlace starts as a copy of the input and is also given as output 0.
    std::vector<double> o0 (256), o1 (256), inPlace (input), other (256);
    double* outsA[] = { o0.data(), o1.data() };
    double* outsB[] = { inPlace.data(), other.data() };
    BiquadCascade<Tree>::run (sa, c, input.data(), outsA, 256);
    BiquadCascade<Tree>::run (sb, c, inPlace.data(), outsB, 256);
    // The in-place run must give exactly what the run with separate buffers gave.
    EXPECT_EQ (inPlace, o0);
    EXPECT_EQ (other, o1);
}

TEST (BiquadCascade, TrackingFiltersKernelGivesTheSameSamples)
{
    using Reference = BiquadCascade<TrackingFiltersTopology>;

    BiquadCoefficients c[6];
    for (std::size_t k = 0; k < 6; ++k)
        c[k] = FilterCoefficientStage::calculate (FilterType::lowpass, k == 2 ? 1000.0 : 97.0 + (double) k,
                                                  1.0, k % 2 == 0 ? 0.541196 : 1.306563, 48000.0, {});

    BiquadStage::State kernel[6], reference[6];
    BiquadStage::State* ks[6];
    BiquadStage::State* rs[6];
    for (int k = 0; k < 6; ++k)
    {
        ks[k] = &kernel[k];
        rs[k] = &reference[k];
    }

    const auto input = makeSine (49.0, 48000.0, 4000, 0.9);
    std::size_t start = 0;
    // The lengths add up to 1995 of the 4000 input samples, with blocks of 0, 1 and 2 samples
    // among them.
    for (std::size_t n : { 1, 2, 3, 4, 5, 6, 128, 0, 7, 512, 1, 300, 2, 1024 })
    {
        std::vector<double> k0 (n), k1 (n), r0 (n), r1 (n);
        double* ko[] = { k0.data(), k1.data() };
        double* ro[] = { r0.data(), r1.data() };
        TrackingFiltersKernel::run (ks, c, input.data() + start, ko, n);
        Reference::run (rs, c, input.data() + start, ro, n);
        ASSERT_EQ (k0, r0) << "block of " << n;
        ASSERT_EQ (k1, r1) << "block of " << n;
        start += n;
    }

    for (int k = 0; k < 6; ++k)
    {
        // Both runs keep their state in BiquadStage::State, so the fields are compared directly.
        EXPECT_EQ (kernel[k].x1, reference[k].x1);
        EXPECT_EQ (kernel[k].x2, reference[k].x2);
        EXPECT_EQ (kernel[k].y1, reference[k].y1);
        EXPECT_EQ (kernel[k].y2, reference[k].y2);
    }
}
