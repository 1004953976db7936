// The block that serves a state load while blocks run: a state of n parameters and a text,
// loaded from another thread, applied by the audio thread at the start of its next block, in
// blocks at 48 kHz of 512 frames, which take states as large as the trees hold, or of 128.
// Only that block's time is counted. It must grow with n, not with its square, and the
// largest state a block takes must be served within half of it (2.7 ms at 512 frames, 1.3 ms
// at 128); entries per millisecond here on a busy machine is the rate
// StateRequests::entriesServedPerMillisecond takes.
// And how long the host thread's way holds the blocks off for a state the patch cannot read:
// what it does then, timed where no blocks run.
#include "tests/engine/AsyncTestSupport.h"

#include "engine/state/StateJson.h"
#include "patch/zarvomatic.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace VornaskTest;

/** The test patcher with a text of its state, as a patch that keeps what it is given. */
struct TextPatcher : TestPatcher
{
    explicit TextPatcher (std::size_t numParameters) : TestPatcher (numParameters)
    {
        text.reserve (1 << 16);
    }

    std::string text;

    void getPreset (PatcherStateInterface& preset) override
    {
        TestPatcher::getPreset (preset);

        if (! text.empty())
            preset.add ("text", text.c_str());
    }

    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
    {
        TestPatcher::setPreset (time, preset);

        if (preset.containsValue ("text"))
            text.assign (preset.getString ("text"));
    }
};

void BM_BlockServingStateLoad (benchmark::State& state)
{
    const auto numParameters = static_cast<std::size_t> (state.range (0));
    const auto textBytes = static_cast<std::size_t> (state.range (1));
    const auto frames = static_cast<Index> (state.range (2));

    Engine engine;
    engine.setPatcher (UniquePatcherInterfacePtr (new TextPatcher (numParameters)));
    BlockDriver driver (engine, 48000.0, frames);
    driver.prepare();
    driver.run();

    auto& patcher = static_cast<TextPatcher&> (*engine.getPatcher());
    patcher.logDeliveries = false;

    std::atomic<bool> stop { false }, applied { false }, measured { false }, onHostThread { false };
    std::atomic<int> blocks { 0 };
    std::atomic<double> servingSeconds { 0.0 };
    std::atomic<std::thread::id> deviceThread {};
    patcher.onSetPreset = [&]
    {
        if (std::this_thread::get_id() == deviceThread.load())
            applied = true;
        else
            onHostThread = true;
    };

    std::thread device ([&]
    {
        deviceThread = std::this_thread::get_id();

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

            blocks.fetch_add (1);
        }
    });

    // Requests go to the blocks once the device runs them.
    while (blocks.load() < 2)
        std::this_thread::yield();

    std::vector<std::pair<std::string, double>> entries (numParameters);
    const std::string text (textBytes, 't');
    int round = 0;

    for (auto _ : state)
    {
        ++round;
        for (std::size_t i = 0; i < numParameters; ++i)
            entries[i] = { "p" + std::to_string (i), (double) ((i + round) % 100) / 100.0 };

        // A device the machine holds off for two block lengths sends the load the host
        // thread's way: it is tried again a few times.
        for (int attempt = 0; attempt < 5 && (attempt == 0 || onHostThread.exchange (false)); ++attempt)
        {
            auto load = makeState (entries);

            if (textBytes > 0)
                load->add ("text", text.c_str());

            measured = false;
            engine.setPatcherState (std::move (load));

            while (! measured.load() && ! onHostThread.load())
                std::this_thread::yield();
        }

        if (onHostThread.load())
        {
            state.SkipWithError ("the state went the host thread's way");
            break;
        }

        state.SetIterationTime (servingSeconds.load());
    }

    stop = true;
    device.join();

    // Entries of the state served: a sub-state and its value for each parameter, and the text.
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (2 * numParameters + (textBytes > 0 ? 1 : 0)));
}

/** A state with a text where the patch reads a number: refused on the host thread's way after
    the audio thread's tree could not answer the read. With blocks running, they are held off
    for as long as this takes: the state before taken, the state tried, the state before put
    back. n parameters of the test patcher, or the sub-octave patch for 0. */
void BM_RefuseUnreadableStateOnTheHostThread (benchmark::State& state)
{
    const auto numParameters = static_cast<std::size_t> (state.range (0));

    Engine engine;
    engine.setPatcher (numParameters > 0 ? makeTestPatcher (numParameters) : Zarvo::createPatcher());
    engine.prepareToProcess (48000.0, 128);

    const auto text = numParameters > 0 ? std::string (R"({"p0":{"value":0.5},"p1":{"value":"high"}})")
                                        : std::string (R"({"Dry":{"value":"loud"}})");

    for (auto _ : state)
    {
        state.PauseTiming();
        auto refused = Zarvo::stateFromJsonText (text);
        state.ResumeTiming();

        try
        {
            engine.setPatcherState (std::move (refused));
            state.SkipWithError ("the state was taken");
            break;
        }
        catch (const std::exception&)
        {
        }
    }
}
}

// Parameters, bytes of text and frames: plain states, a text as long as the trees take, the
// largest state the trees take, and 1,000 parameters in blocks of 128 frames.
BENCHMARK (BM_BlockServingStateLoad)
    ->Args ({ 100, 0, 512 })->Args ({ 1000, 0, 512 })->Args ({ 2000, 0, 512 })->Args ({ 4, 60000, 512 })
    ->Args ({ 2040, 20000, 512 })->Args ({ 1000, 0, 128 })
    ->UseManualTime()->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_RefuseUnreadableStateOnTheHostThread)->Arg (0)->Arg (100)->Arg (1000)->Arg (4000)->Unit (benchmark::kMicrosecond);
