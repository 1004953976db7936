// The block that serves a state load while blocks run: a state of n parameters, loaded from
// another thread, applied by the audio thread at the start of its next block. Only that
// block's time is counted. It must grow with n, not with its square: 4,000 parameters at
// most 5 times what 1,000 cost, and well under the 1.3 ms of a 64-frame block at 48 kHz.
#include "tests/engine/AsyncTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace VornaskTest;

void BM_BlockServingStateLoad (benchmark::State& state)
{
    const auto numParameters = static_cast<std::size_t> (state.range (0));

    Engine engine;
    engine.setPatcher (makeTestPatcher (numParameters));
    BlockDriver driver (engine, 48000.0, 64);
    driver.prepare();
    driver.run();

    auto& patcher = installedPatcher (engine);
    patcher.logDeliveries = false;

    std::atomic<bool> stop { false }, applied { false }, measured { false };
    std::atomic<double> servingSeconds { 0.0 };
    patcher.onSetPreset = [&] { applied = true; };

    std::thread device ([&]
    {
        while (! stop.load())
        {
            const auto start = std::chrono::steady_clock::now();
            driver.run();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

            if (applied.exchange (false))
            {
                servingSeconds = took.count();
                measured = true;
            }
        }
    });

    std::vector<std::pair<std::string, double>> entries (numParameters);
    int round = 0;

    for (auto _ : state)
    {
        ++round;
        for (std::size_t i = 0; i < numParameters; ++i)
            entries[i] = { "p" + std::to_string (i), (double) ((i + round) % 100) / 100.0 };

        measured = false;
        engine.setPatcherState (makeState (entries));

        while (! measured.load())
            std::this_thread::yield();

        state.SetIterationTime (servingSeconds.load());
    }

    stop = true;
    device.join();
}
}

BENCHMARK (BM_BlockServingStateLoad)->Arg (100)->Arg (1000)->Arg (4000)->UseManualTime()->Unit (benchmark::kMicrosecond);
