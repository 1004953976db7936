// Why the tracking filters run as they do: the same six sections and the same input,
// filtered section by section, by the generic lagged cascade and by the paired kernel.
#include "patch/BiquadCascade.h"
#include "patch/BiquadStage.h"
#include "patch/FilterCoefficientStage.h"
#include "patch/MathConstants.h"
#include "patch/TrackingFiltersKernel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace
{
using namespace Zarvo;

constexpr double sampleRate = 48000.0;
constexpr std::size_t numSections = TrackingFiltersTopology::numSections;

/** The sections as the patch configures them, at a tracking cutoff of 130 Hz. */
struct Sections
{
    Sections()
    {
        for (std::size_t k = 0; k < numSections; ++k)
        {
            const auto& l = trackingFiltersSections[k];
            const double q = k % 2 == 0 ? 0.541196 : 1.306563;
            coefficients[k] = FilterCoefficientStage::calculate (l.type, l.fixedFrequency ? l.frequency : 130.0,
                                                                 1.0, q, sampleRate, {});
        }
    }

    BiquadCoefficients coefficients[numSections];
};

/** A low sine with some of its octave, as the tracking input carries it. */
std::vector<double> makeInput (std::size_t n)
{
    std::vector<double> x (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / sampleRate;
        x[i] = 0.6 * std::sin (twoPi * 82.4 * t) + 0.2 * std::sin (twoPi * 164.8 * t);
    }
    return x;
}

void reportPerSample (benchmark::State& state, std::size_t samplesPerIteration)
{
    const auto samples = (double) samplesPerIteration * (double) state.iterations();
    state.SetItemsProcessed ((std::int64_t) samples);
    // Seconds per input sample through all six sections: "5.1n" is 5.1 ns per sample.
    state.counters["time/sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Each section over the whole block before the next starts, as the block's
    fallback path runs them. */
void BM_TrackingSectionsOneByOne (benchmark::State& state)
{
    const auto n = (std::size_t) state.range (0);
    const Sections s;
    const auto input = makeInput (n);
    BiquadStage stages[numSections];
    std::vector<std::vector<double>> results (numSections, std::vector<double> (n));
    BiquadCoefficientBlock blocks[numSections];
    for (std::size_t k = 0; k < numSections; ++k)
        blocks[k].uniformValue = s.coefficients[k];

    for (auto _ : state)
    {
        for (std::size_t k = 0; k < numSections; ++k)
        {
            const int source = trackingFiltersSections[k].source;
            stages[k].process (source < 0 ? input.data() : results[(std::size_t) source].data(), results[k].data(), n, blocks[k]);
        }
        benchmark::DoNotOptimize (results[3].data());
        benchmark::DoNotOptimize (results[5].data());
    }

    reportPerSample (state, n);
}

/** The kernels' form: the states and coefficients they step, two outputs. */
template <typename Kernel>
void runKernel (benchmark::State& state, Kernel kernel)
{
    const auto n = (std::size_t) state.range (0);
    const Sections s;
    const auto input = makeInput (n);
    BiquadStage::State states[numSections];
    BiquadStage::State* statePointers[numSections];
    for (std::size_t k = 0; k < numSections; ++k)
        statePointers[k] = &states[k];

    std::vector<double> out0 (n), out1 (n);
    double* outputs[] = { out0.data(), out1.data() };

    for (auto _ : state)
    {
        kernel (statePointers, s.coefficients, input.data(), outputs, n);
        benchmark::DoNotOptimize (out0.data());
        benchmark::DoNotOptimize (out1.data());
    }

    reportPerSample (state, n);
}

/** Every section a few samples behind its source, all six in one loop. */
void BM_TrackingCascade (benchmark::State& state)
{
    runKernel (state, &BiquadCascade<TrackingFiltersTopology>::run);
}

/** The cascade with its three pairs of sections in the two lanes of a vector. */
void BM_TrackingPairedKernel (benchmark::State& state)
{
    runKernel (state, &TrackingFiltersKernel::run);
}
} // namespace

BENCHMARK (BM_TrackingSectionsOneByOne)->Arg (128)->Arg (512);
BENCHMARK (BM_TrackingCascade)->Arg (128)->Arg (512);
BENCHMARK (BM_TrackingPairedKernel)->Arg (128)->Arg (512);
