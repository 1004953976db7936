// The block that serves a state load while blocks run: a state of n parameters, loaded from
// another thread, applied by the audio thread at the start of its next block. Only that
// block's time is counted. It must grow with n, not with its square: 4,000 parameters at
// most 5 times what 1,000 cost, and well under the 1.3 ms of a 64-frame block at 48 kHz.
// With a table and a text as well, up to the largest state the blocks take
// (StateRequests::largestStateForBlocks), it must stay well within a 128-frame block.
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

/** The test patcher with a table and a text of its state, as a patch that keeps what it is
    given: the list it is handed takes the place of its own, which it lets go of between
    blocks. */
struct TableAndTextPatcher : TestPatcher
{
    explicit TableAndTextPatcher (std::size_t numParameters) : TestPatcher (numParameters)
    {
        letGo.reserve (8);
        text.reserve (1 << 20);
    }

    list table;
    std::vector<list> letGo;
    std::string text;

    void getPreset (PatcherStateInterface& preset) override
    {
        TestPatcher::getPreset (preset);

        if (table.size() > 0)
            preset.add ("table", table);

        if (! text.empty())
            preset.add ("text", text.c_str());
    }

    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
    {
        TestPatcher::setPreset (time, preset);

        if (preset.containsValue ("table") && letGo.size() < letGo.capacity())
        {
            auto given = preset.getList ("table");
            std::swap (table, given);
            letGo.push_back (std::move (given));
        }

        if (preset.containsValue ("text"))
            text.assign (preset.getString ("text"));
    }
};

void BM_BlockServingStateLoad (benchmark::State& state)
{
    const auto numParameters = static_cast<std::size_t> (state.range (0));
    const auto tableLength = static_cast<std::uint64_t> (state.range (1));
    const auto textBytes = static_cast<std::size_t> (state.range (2));

    Engine engine;
    engine.setPatcher (UniquePatcherInterfacePtr (new TableAndTextPatcher (numParameters)));
    BlockDriver driver (engine, 48000.0, 64);
    driver.prepare();
    driver.run();

    auto& patcher = static_cast<TableAndTextPatcher&> (*engine.getPatcher());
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

            // Between blocks, outside the time counted: what the patch let go of.
            patcher.letGo.clear();
        }
    });

    std::vector<std::pair<std::string, double>> entries (numParameters);
    list table;
    table.length = tableLength;
    const std::string text (textBytes, 't');
    int round = 0;

    for (auto _ : state)
    {
        ++round;
        for (std::size_t i = 0; i < numParameters; ++i)
            entries[i] = { "p" + std::to_string (i), (double) ((i + round) % 100) / 100.0 };

        for (std::uint64_t i = 0; i < tableLength; ++i)
            table[i] = (double) ((i + round) % 7);

        auto load = makeState (entries, tableLength > 0 ? &table : nullptr);

        if (textBytes > 0)
            load->add ("text", text.c_str());

        measured = false;
        engine.setPatcherState (std::move (load));

        while (! measured.load())
            std::this_thread::yield();

        state.SetIterationTime (servingSeconds.load());
    }

    stop = true;
    device.join();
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

// Parameters, numbers in the table, bytes of text: plain states, then a table and a text, each
// at what the blocks take, and all three at once.
BENCHMARK (BM_BlockServingStateLoad)
    ->Args ({ 100, 0, 0 })->Args ({ 1000, 0, 0 })->Args ({ 4000, 0, 0 })->Args ({ 4096, 0, 0 })
    ->Args ({ 4, 65536, 0 })->Args ({ 4, 131000, 0 })->Args ({ 4, 0, 250000 })->Args ({ 4090, 131000, 200000 })
    ->UseManualTime()->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_RefuseUnreadableStateOnTheHostThread)->Arg (0)->Arg (100)->Arg (1000)->Arg (4000)->Unit (benchmark::kMicrosecond);
