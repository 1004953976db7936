// The engine running the sub-octave patch, timed per stereo frame.
#include "StereoTone.h"
#include "tools/NoDenormals.h"
#include "tools/PatchRenderer.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace
{
constexpr double sampleRate = vornask::bench::StereoTone::sampleRate;

void reportPerFrame (benchmark::State& state, std::size_t framesPerIteration)
{
    const auto frames = (double) framesPerIteration * (double) state.iterations();
    state.SetItemsProcessed ((std::int64_t) frames);
    // Seconds per frame, shown with an SI prefix: "29.5n" is 29.5 ns per stereo frame.
    state.counters["time/frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Renders the tone block by block, round and round. */
void renderTone (benchmark::State& state, bool flushDenormals)
{
    const auto blockSize = (std::size_t) state.range (0);
    const auto& s = vornask::bench::stereoTone();
    const std::size_t usable = s.left.size() / blockSize * blockSize;

    vornask::PatchRenderer renderer (sampleRate, blockSize);
    std::vector<double> out0 (blockSize), out1 (blockSize);
    std::size_t position = 0;

    auto run = [&]
    {
        for (auto _ : state)
        {
            renderer.renderBlock (s.left.data() + position, s.right.data() + position, out0.data(), out1.data(),
                                  blockSize, position);
            benchmark::DoNotOptimize (out0.data());
            position = position + blockSize < usable ? position + blockSize : 0;
        }
    };

    if (flushDenormals)
    {
        vornask::ScopedNoDenormals noDenormals;
        run();
    }
    else
    {
        run();
    }

    reportPerFrame (state, blockSize);
}

/** Silence after the whole tone has been played: the filters ring down. */
void renderSilenceAfterTone (benchmark::State& state, bool flushDenormals)
{
    const auto blockSize = (std::size_t) state.range (0);
    const auto& s = vornask::bench::stereoTone();

    vornask::PatchRenderer renderer (sampleRate, blockSize);
    std::vector<double> out0 (blockSize), out1 (blockSize), silence (blockSize, 0.0);

    auto run = [&]
    {
        std::size_t position = 0;
        for (; position + blockSize <= s.left.size(); position += blockSize)
            renderer.renderBlock (s.left.data() + position, s.right.data() + position, out0.data(), out1.data(),
                                  blockSize, position);

        for (auto _ : state)
        {
            renderer.renderBlock (silence.data(), silence.data(), out0.data(), out1.data(), blockSize, position);
            benchmark::DoNotOptimize (out0.data());
            position += blockSize;
        }
    };

    if (flushDenormals)
    {
        vornask::ScopedNoDenormals noDenormals;
        run();
    }
    else
    {
        run();
    }

    reportPerFrame (state, blockSize);
}

// As the application runs it: denormals flushed to zero in the audio callback.
void BM_PluckedTone (benchmark::State& state)          { renderTone (state, true); }
void BM_SilenceAfterTone (benchmark::State& state)     { renderSilenceAfterTone (state, true); }

// The same without flushing, to show what denormal numbers would cost.
void BM_PluckedTone_NoFlush (benchmark::State& state)      { renderTone (state, false); }
void BM_SilenceAfterTone_NoFlush (benchmark::State& state) { renderSilenceAfterTone (state, false); }
} // namespace

BENCHMARK (BM_PluckedTone)->Arg (32)->Arg (128)->Arg (512);
BENCHMARK (BM_SilenceAfterTone)->Arg (32)->Arg (128)->Arg (512);
BENCHMARK (BM_PluckedTone_NoFlush)->Arg (128);
BENCHMARK (BM_SilenceAfterTone_NoFlush)->Arg (128);

BENCHMARK_MAIN();
