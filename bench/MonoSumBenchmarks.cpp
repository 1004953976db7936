// What counting input samples that are not finite numbers as silence costs: the
// patch's sum of the two inputs to mono, with and without that test, on the same tone.
#include "StereoTone.h"
#include "patch/MonoInputSum.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace
{
/** The sum as it was before any input sample was tested. */
void sumToMonoUnguarded (const double* in0, const double* in1, double* mono, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        mono[i] = 0.5 * (in0[i] + in1[i]);
}

/** Sums the tone block by block, round and round. */
template <typename Sum>
void runSum (benchmark::State& state, Sum sum)
{
    const auto blockSize = (std::size_t) state.range (0);
    const auto& t = vornask::bench::stereoTone();
    const std::size_t usable = t.left.size() / blockSize * blockSize;
    std::vector<double> mono (blockSize);
    std::size_t position = 0;

    for (auto _ : state)
    {
        sum (t.left.data() + position, t.right.data() + position, mono.data(), blockSize);
        benchmark::DoNotOptimize (mono.data());
        benchmark::ClobberMemory();
        position = position + blockSize < usable ? position + blockSize : 0;
    }

    const auto frames = (double) blockSize * (double) state.iterations();
    state.SetItemsProcessed ((std::int64_t) frames);
    // Seconds per stereo frame: "0.3n" is 0.3 ns per frame.
    state.counters["time/frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MonoSumUnguarded (benchmark::State& state) { runSum (state, &sumToMonoUnguarded); }
void BM_MonoSum (benchmark::State& state)          { runSum (state, &Zarvo::sumToMono); }
} // namespace

BENCHMARK (BM_MonoSumUnguarded)->Arg (128)->Arg (512);
BENCHMARK (BM_MonoSum)->Arg (128)->Arg (512);
