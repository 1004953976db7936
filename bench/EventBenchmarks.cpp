// What host threads' events cost a block: 128 frames at 48 kHz (2.67 ms), the test patcher with
// four parameters, room for events as the audio processor makes it (a block's MIDI beside 256).
// - A host thread that sets parameters in a tight loop while blocks run: each block's time and
//   how many sets it took in. The flood stops by itself after a bound, so that an engine whose
//   block takes in whatever comes still ends its block.
// - A block of 16 MIDI events and one host set while n events wait for later blocks (times like
//   a host that passes wall-clock milliseconds), with room made for them first: it must stay
//   within a quarter of its length whatever n is. The block that took the n in is told too.
// - What a backlog costs the blocks that take it in, at 16, 64, 128 and 512 frames (48 kHz):
//   sets due now on each kind of interface, list messages, sets spread over the next 4
//   blocks, a burst of program changes (presets of the sub-octave patch's own state, and
//   presets of 1,000 entries), and sets queued while stopped and then taken in by a load.
//   Each run goes until the backlog is delivered; the longest block, as a multiple of the
//   block's length, and the blocks over their length are told.
#include "tests/engine/AsyncTestSupport.h"

#include "patch/zarvomatic.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace VornaskTest;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr Index blockFrames = 128;
constexpr std::size_t processorRoom = 1024 + 256;

struct Device
{
    Device()
    {
        engine.setPatcher (makeTestPatcher());
        installedPatcher (engine).logDeliveries = false;
        engine.prepareToProcess (sampleRate, blockFrames);
        engine.reserveEvents (processorRoom);
        host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
        block();
    }

    /** One block; answers its time in seconds. */
    double block (const MidiEventList* midi = nullptr)
    {
        const double* inputs[] = { in0.data(), in1.data() };
        double* outputs[] = { out0.data(), out1.data() };
        const auto start = Clock::now();
        engine.process (inputs, 2, outputs, 2, blockFrames, midi, nullptr);
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    Engine engine;
    ParameterEventInterfaceUniquePtr host;
    std::vector<double> in0 = std::vector<double> (blockFrames), in1 = in0, out0 = in0, out1 = in0;
};

void BM_BlockUnderAFloodOfHostSets (benchmark::State& state)
{
    const auto floodBound = static_cast<std::int64_t> (state.range (0));
    Device device;
    auto& patcher = installedPatcher (device.engine);

    std::atomic<std::int64_t> applied { 0 };
    patcher.onParameterEvent = [&] (ParameterIndex, double) { applied.fetch_add (1, std::memory_order_relaxed); };

    std::atomic<bool> stop { false }, started { false };
    std::atomic<std::int64_t> sent { 0 };

    std::thread flood ([&]
    {
        started = true;

        for (std::int64_t k = 0; k < floodBound && ! stop.load (std::memory_order_relaxed); ++k)
        {
            device.host->setParameterValue (static_cast<ParameterIndex> (k & 3), static_cast<double> (k & 1023) / 1023.0, 0);
            sent.store (k + 1, std::memory_order_relaxed);
        }
    });

    while (! started.load())
        std::this_thread::yield();

    double longest = 0;
    std::int64_t blocks = 0, mostTakenIn = 0;

    for (auto _ : state)
    {
        const auto before = applied.load();
        const auto took = device.block();
        longest = std::max (longest, took);
        mostTakenIn = std::max (mostTakenIn, applied.load() - before);
        ++blocks;
        state.SetIterationTime (took);
    }

    stop = true;
    flood.join();

    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["most_sets_one_block_took"] = static_cast<double> (mostTakenIn);
    state.counters["sets_sent"] = static_cast<double> (sent.load());
    state.counters["sets_applied"] = static_cast<double> (applied.load());
    state.counters["blocks"] = static_cast<double> (blocks);
}

void BM_BlockOf16EventsWithManyWaiting (benchmark::State& state)
{
    const auto numWaiting = static_cast<std::size_t> (state.range (0));
    Device device;

    // Room for the waiting ones beside what a block brings, made before blocks run.
    device.engine.reserveEvents (2 * numWaiting + processorRoom);
    device.block();

    const double wallClock = 1.7e12;

    for (std::size_t i = 0; i < numWaiting; ++i)
        device.host->scheduleEvent (ParameterEvent { 2, wallClock + static_cast<double> (i / 16), 0.5, nullptr, nullptr });

    double fillSeconds = 0;

    // Over as many blocks as their intake takes.
    for (int b = 0; b < 1000 && device.engine.getNumPendingEvents() < numWaiting; ++b)
        fillSeconds += device.block();

    if (device.engine.getNumPendingEvents() < numWaiting)
    {
        state.SkipWithError ("the events for later were not all taken in");
        return;
    }

    MidiEventList midi (16);
    const double msPerBlock = blockFrames * 1000.0 / sampleRate;
    double longest = 0;
    int round = 0;

    for (auto _ : state)
    {
        const auto now = device.engine.getCurrentTime();
        midi.clear();

        for (int k = 0; k < 16; ++k)
            midi.insert (MidiEvent { now + k * msPerBlock / 16, 0, 3, { 0x90, static_cast<std::uint8_t> (60 + k), 100 }, nullptr });

        device.host->setParameterValue (1, (++round % 100) / 100.0, 0);
        const auto took = device.block (&midi);
        longest = std::max (longest, took);
        state.SetIterationTime (took);
    }

    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["fill_ms"] = fillSeconds * 1000.0;
    state.counters["waiting"] = static_cast<double> (device.engine.getNumPendingEvents());
    state.counters["quarter_block_ms"] = msPerBlock / 4;
}

enum class Backlog { multiWriterSets, singleWriterSets, listMessages, setsForLater, programChanges, largePresets, setsThenLoad };

void BM_BlocksTakingInABacklog (benchmark::State& state)
{
    const auto frames = static_cast<Index> (state.range (0));
    const auto backlog = static_cast<Backlog> (state.range (1));
    const double msPerBlock = frames * 1000.0 / sampleRate;
    double longest = 0;
    std::int64_t over = 0, blocks = 0, delivered = 0;

    for (auto _ : state)
    {
        const auto programs = backlog == Backlog::programChanges;
        Engine engine;
        engine.setPatcher (programs ? Zarvo::createPatcher() : makeTestPatcher (backlog == Backlog::largePresets ? 500 : 4));
        engine.prepareToProcess (sampleRate, frames);
        engine.reserveEvents (processorRoom);

        const auto single = backlog == Backlog::singleWriterSets;
        auto host = engine.createParameterInterface (single ? ParameterEventInterface::asyncSingleWriter
                                                           : ParameterEventInterface::asyncMultiWriter, nullptr);
        std::atomic<std::int64_t> arrived { 0 };

        if (! programs)
        {
            auto& patcher = installedPatcher (engine);
            patcher.logDeliveries = false;
            patcher.onParameterEvent = [&] (ParameterIndex, double) { arrived.fetch_add (1, std::memory_order_relaxed); };
            patcher.onSetPreset = [&] { arrived.fetch_add (1, std::memory_order_relaxed); };
        }

        std::vector<double> in (static_cast<std::size_t> (frames)), out0 = in, out1 = in;
        const double* inputs[] = { in.data(), in.data() };
        double* outputs[] = { out0.data(), out1.data() };
        auto block = [&] { engine.process (inputs, 2, outputs, 2, frames, nullptr, nullptr); };

        // Blocks have come before, so that the interface knows which times fall due soon.
        for (int b = 0; b < 3; ++b)
            block();

        const auto now = engine.getCurrentTime();

        switch (backlog)
        {
            case Backlog::multiWriterSets:
            case Backlog::singleWriterSets:
            case Backlog::setsThenLoad:
                for (int k = 0; k < 20000; ++k)
                    host->setParameterValue (static_cast<ParameterIndex> (k & 3), (k & 1023) / 1023.0, 0);
                break;

            case Backlog::listMessages:
                for (int k = 0; k < 3000; ++k)
                    host->scheduleEvent (MessageEvent (1, 0, 0, MessageEvent::List, 0,
                                                       std::make_shared<list> (list { 1.0, 2.0, 3.0, 4.0 }), nullptr));
                break;

            case Backlog::setsForLater:
                for (int k = 0; k < 20000; ++k)
                    host->setParameterValue (static_cast<ParameterIndex> (k & 3), (k & 1023) / 1023.0, now + (k % 4) * msPerBlock);
                break;

            case Backlog::programChanges:
                for (int k = 0; k < 256; ++k)
                    host->scheduleEvent (PresetEvent (0, PresetEvent::Set, engine.getPatcherState()));
                break;

            case Backlog::largePresets:
            {
                std::vector<std::pair<std::string, double>> entries;
                for (int i = 0; i < 500; ++i)
                    entries.emplace_back ("p" + std::to_string (i), 0.5);

                for (int k = 0; k < 300; ++k)
                    host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (makeState (entries))));

                break;
            }
        }

        if (backlog == Backlog::setsThenLoad)
        {
            // Stopped: the load takes the host thread's way, with what was queued before it.
            engine.noteDeviceStopped();
            std::thread ([&] { engine.setPatcherState (makeState ({ { "p0", 0.5 } })); }).join();

            for (int k = 0; k < 20000; ++k)
                host->setParameterValue (static_cast<ParameterIndex> (k & 3), (k & 1023) / 1023.0, 0);
        }

        // Until 8 blocks in a row deliver nothing (what the test patcher does not count is
        // delivered by then too).
        for (int b = 0, quiet = 0; b < 100000 && quiet < 8; ++b)
        {
            const auto before = arrived.load();
            const auto start = Clock::now();
            block();
            const auto took = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
            longest = std::max (longest, took);
            over += took > msPerBlock ? 1 : 0;
            ++blocks;
            quiet = arrived.load() == before && engine.getNumPendingEvents() == 0 ? quiet + 1 : 0;
        }

        delivered += arrived.load();
        state.SetIterationTime (longest / 1000.0);
    }

    state.counters["longest_ms"] = longest;
    state.counters["longest_in_blocks"] = longest / msPerBlock;
    state.counters["blocks_over_length"] = static_cast<double> (over);
    state.counters["blocks"] = static_cast<double> (blocks);
    state.counters["delivered"] = static_cast<double> (delivered);
}
} // namespace

// Sets the flood sends at most: a bound so that an engine that takes in whatever comes still
// ends its first block.
BENCHMARK (BM_BlockUnderAFloodOfHostSets)->Arg (2000000)->Iterations (2000)->UseManualTime()->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_BlockOf16EventsWithManyWaiting)->Arg (0)->Arg (20000)->Arg (200000)->Iterations (2000)
    ->UseManualTime()->Unit (benchmark::kMicrosecond);

// Frames (16, 64, 128, 512) and what waits (Backlog): a few runs each, the longest block of them told.
BENCHMARK (BM_BlocksTakingInABacklog)
    ->ArgsProduct ({ { 16, 64, 128, 512 }, { 0, 1, 2, 3, 4, 5, 6 } })->Iterations (3)
    ->UseManualTime()->Unit (benchmark::kMicrosecond);
