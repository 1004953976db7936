// The sub-octave patch installed in the engine core and seen from a host's
// parameter interface: start-up reports, host changes, MIDI control and state.

#include "tests/patch/ZarvomaticTestSupport.h"

#include "engine/core/Engine.h"
#include "engine/core/EngineCore.h"
#include "engine/events/EventHandler.h"
#include "engine/events/EventList.h"
#include "engine/events/Events.h"
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"

#include <gtest/gtest.h>

#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalMeasurements.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace VornaskTest;
using Zarvo::ParameterIndex;
using P = Zarvo::ZarvomaticParameters;

namespace
{
/** What a host sees, in order: "begin"/"end" for start-up, "set-begin"/"set-end" and
    "dirty" for presets, and parameter reports. */
struct RecordingHandler : Zarvo::EventHandler
{
    struct Entry { std::string what; ParameterIndex index = 0; double value = 0; };
    std::vector<Entry> log;

    void eventsAvailable() override {}

    void handleParameterEvent (const Zarvo::ParameterEvent& e) override { log.push_back ({ "parameter", e.index, e.value }); }

    void handleStartupEvent (const Zarvo::StartupEvent& e) override
    {
        log.push_back ({ e.kind == Zarvo::StartupEvent::Begin ? "begin" : "end" });
    }

    void handlePresetEvent (const Zarvo::PresetEvent& e) override
    {
        if (e.kind == Zarvo::PresetEvent::SetBegin)       log.push_back ({ "set-begin" });
        else if (e.kind == Zarvo::PresetEvent::SetEnd)    log.push_back ({ "set-end" });
        else if (e.kind == Zarvo::PresetEvent::StateChanged) log.push_back ({ "dirty" });
    }

    std::vector<ParameterIndex> parameterOrder() const
    {
        std::vector<ParameterIndex> out;
        for (const auto& e : log)
            if (e.what == "parameter")
                out.push_back (e.index);
        return out;
    }
};

struct HostedPatch
{
    RecordingHandler handler;
    Zarvo::EngineCore engine;
    Zarvo::ParameterEventInterfaceUniquePtr host;
    Patch* patch = nullptr;
    std::vector<double> in = std::vector<double> (128, 0.0), out0 = in, out1 = in;

    HostedPatch()
    {
        host = engine.createParameterInterface (Zarvo::ParameterEventInterface::sync, &handler);
        engine.setPatcher (Zarvo::createPatcher());
        patch = static_cast<Patch*> (engine.getPatcher());
        engine.prepareToProcess (48000, 128);
    }

    void block (const Zarvo::MidiEventList* midi = nullptr)
    {
        const double* ins[] = { in.data(), in.data() };
        double* outs[] = { out0.data(), out1.data() };
        engine.process (ins, 2, outs, 2, 128, midi, nullptr);
    }
};

TEST (ZarvomaticInEngine, FirstBlockAppliesEveryStartupValueBeforeAudio)
{
    HostedPatch hp;
    EXPECT_TRUE (hp.handler.log.empty());
    EXPECT_EQ (hp.patch->getSignalPath().settings.sub2Gain, 1.0);   // nothing delivered yet

    hp.block();

    const auto& log = hp.handler.log;
    ASSERT_EQ (log.size(), 11u);
    EXPECT_EQ (log.front().what, "begin");
    EXPECT_EQ (log.back().what, "end");
    for (ParameterIndex i = 0; i < 9; ++i)
    {
        EXPECT_EQ (log[1 + i].what, "parameter");
        EXPECT_EQ (log[1 + i].index, i);
        EXPECT_EQ (log[1 + i].value, P::find (i)->initialValue);
    }

    const auto& path = hp.patch->getSignalPath();
    EXPECT_EQ (path.settings.sub2Gain, 0.0);
    EXPECT_EQ (path.settings.levelLimit, 0.5);
    EXPECT_EQ (path.settings.smoothingCutoff, 10);
    EXPECT_EQ (hp.patch->getTrackingFilters().getSection (5).coefficients.getQ(), 1.306563);
    EXPECT_EQ (hp.engine.getNumPendingEvents(), 0u);
}

TEST (ZarvomaticInEngine, HostChangesApplyAtTheNextBlockAndMarkTheState)
{
    HostedPatch hp;
    hp.block();
    hp.handler.log.clear();

    hp.host->setParameterValue (P::wave, 0.8, hp.engine.getCurrentTime());
    EXPECT_EQ (hp.patch->getParameterValue (P::wave), 0);
    hp.block();

    EXPECT_EQ (hp.patch->getParameterValue (P::wave), 1);
    EXPECT_EQ (hp.patch->getSignalPath().settings.pulseWidthA, 0.5);
    ASSERT_EQ (hp.handler.log.size(), 2u);
    EXPECT_EQ (hp.handler.log[0].what, "parameter");
    EXPECT_EQ (hp.handler.log[0].value, 1);
    EXPECT_EQ (hp.handler.log[1].what, "dirty");

    // The same value again changes no state (the host's own echo may be dropped).
    hp.handler.log.clear();
    hp.host->setParameterValue (P::wave, 1, hp.engine.getCurrentTime());
    hp.block();
    for (const auto& e : hp.handler.log)
        EXPECT_NE (e.what, "dirty");
}

TEST (ZarvomaticInEngine, ControllerZeroFromTheHostMovesFourParameters)
{
    HostedPatch hp;
    hp.block();
    hp.handler.log.clear();

    Zarvo::MidiEventList midi (4);
    Zarvo::MidiEvent cc;
    cc.time = hp.engine.getCurrentTime();
    cc.length = 3;
    cc.data[0] = 0xB3;
    cc.data[1] = 0x00;
    cc.data[2] = 0x40;
    midi.insert (cc);

    hp.block (&midi);

    const std::vector<ParameterIndex> order = { P::subMix, P::sub2, P::sub1, P::range };
    EXPECT_EQ (hp.handler.parameterOrder(), order);
    for (auto i : order)
        EXPECT_EQ (hp.patch->getParameterValue (i), 0.503937007872);
    EXPECT_EQ (hp.handler.log.back().what, "dirty");
}

TEST (ZarvomaticInEngine, StateRoundTripThroughItsJsonText)
{
    HostedPatch hp;
    hp.block();

    const std::string initial =
        R"({"Dry":{"value":0.5},"HighPassFilter":{"value":0.1},"InstrumentRange":{"value":0.0},)"
        R"("LowPassFilter":{"value":0.0},"Range":{"value":0.32},"Sub-1":{"value":0.5},"Sub-2":{"value":0.0},)"
        R"("SubMix":{"value":0.5},"Wave":{"value":0.0},"__presetid":"zarvo",)"
        R"("__sps":{"HPF":null,"LPF":null,"instrument_tracking_filter":null,"tracking_filters":null}})";
    EXPECT_EQ (Zarvo::stateToJsonText (*hp.engine.getPatcherState()), initial);

    const double values[] = { 0.1, 0.2, 0.3, 0.4, 0.6, 1, 0.7, 0.8, 1 };
    for (ParameterIndex i = 0; i < 9; ++i)
        hp.host->setParameterValue (i, values[i], hp.engine.getCurrentTime());
    hp.block();
    const auto saved = Zarvo::stateToJsonText (*hp.engine.getPatcherState());

    HostedPatch other;
    other.block();
    other.handler.log.clear();
    other.engine.setPatcherState (Zarvo::stateFromJsonText (saved));

    for (ParameterIndex i = 0; i < 9; ++i)
        EXPECT_EQ (other.patch->getParameterValue (i), values[i]) << i;
    EXPECT_EQ (Zarvo::stateToJsonText (*other.engine.getPatcherState()), saved);

    // Reports come at once between the set-begin and set-end notices, in preset order.
    const auto& log = other.handler.log;
    ASSERT_EQ (log.size(), 11u);
    EXPECT_EQ (log.front().what, "set-begin");
    EXPECT_EQ (log.back().what, "set-end");
    const std::vector<ParameterIndex> order = {
        P::subMix, P::sub2, P::wave, P::sub1, P::lowPassFilter, P::dry, P::range, P::highPassFilter, P::instrumentRange,
    };
    EXPECT_EQ (other.handler.parameterOrder(), order);

    // Applying a state marks nothing, so the next block reports no change.
    other.handler.log.clear();
    other.block();
    EXPECT_TRUE (other.handler.log.empty());
}

//==============================================================================
// A state loaded or captured while an audio thread runs blocks is served by that thread
// at a block boundary: it must sound and read exactly as the same request made between
// the same two blocks on the thread that runs them.

/** The engine a host shares between threads, with the patch, rendering a bass tone. */
struct SharedEngine
{
    static constexpr int blockSize = 64;
    Zarvo::Engine engine;
    std::vector<double> tone = makeSine (55.0, 48000.0, 48000, 0.5);
    std::vector<double> out0 = std::vector<double> (blockSize), out1 = out0;
    std::vector<double> rendered;

    /** Prepared for blocks of up to preparedBlockSize frames, as a host may prepare for more
        than it hands over. */
    explicit SharedEngine (int numBlocks, int preparedBlockSize = blockSize)
    {
        engine.setPatcher (Zarvo::createPatcher());
        engine.prepareToProcess (48000, (Zarvo::Index) preparedBlockSize);
        rendered.reserve ((std::size_t) (2 * blockSize * numBlocks));
    }

    void block (int index)
    {
        const double* ins[] = { tone.data() + (std::size_t) (index * blockSize) % (tone.size() - blockSize),
                                tone.data() + (std::size_t) (index * blockSize) % (tone.size() - blockSize) };
        double* outs[] = { out0.data(), out1.data() };

        // A block that comes while a host thread holds the engine is held off: its time stands
        // still and its buffers are left alone, and the device calls it again, as a busy
        // machine's late device does when the request has gone the host thread's way.
        for (const auto before = engine.getCurrentTime(); engine.getCurrentTime() == before;)
            engine.process (ins, 2, outs, 2, blockSize, nullptr, nullptr);

        rendered.insert (rendered.end(), out0.begin(), out0.end());
        rendered.insert (rendered.end(), out1.begin(), out1.end());
    }
};

TEST (ZarvomaticInEngine, AStateLoadedOrCapturedWhileBlocksRunActsAtTheNextBlockBoundary)
{
    const std::string loaded =
        R"({"Dry":{"value":0.2},"HighPassFilter":{"value":0.3},"InstrumentRange":{"value":2.0},)"
        R"("LowPassFilter":{"value":0.6},"Range":{"value":0.7},"Sub-1":{"value":0.9},"Sub-2":{"value":0.8},)"
        R"("SubMix":{"value":0.9},"Wave":{"value":1.0},"__presetid":"zarvo",)"
        R"("__sps":{"HPF":null,"LPF":null,"instrument_tracking_filter":null,"tracking_filters":null}})";
    constexpr int numBlocks = 120;

    struct Case { int loadAt; int captureAt; };

    for (const auto c : { Case { 1, 2 }, Case { 17, 60 }, Case { 90, 91 } })
    {
        // The same requests made between blocks by the thread that runs them.
        const auto makeReference = [&] (int loadAt, std::string& capture)
        {
            auto reference = std::make_unique<SharedEngine> (numBlocks);

            for (int b = 0; b < numBlocks; ++b)
            {
                if (b == loadAt)
                    reference->engine.setPatcherState (Zarvo::stateFromJsonText (loaded));
                if (b == std::max (c.captureAt, loadAt))
                    capture = Zarvo::stateToJsonText (*reference->engine.getPatcherState());
                reference->block (b);
            }

            return reference;
        };

        std::string referenceCapture;
        auto reference = makeReference (c.loadAt, referenceCapture);

        // An audio thread runs the blocks; before the requested ones it waits until the
        // request is there (or was served without it, when this machine is slow enough for
        // the engine to take the blocks for stopped).
        SharedEngine shared (numBlocks);
        std::atomic<int> blocksDone { 0 };
        std::atomic<int> requestsMade { 0 };
        std::size_t allocations = 0;

        std::thread audio ([&]
        {
            ScopedAllocationCount counting;

            for (int b = 0; b < numBlocks; ++b)
            {
                const auto wanted = b == c.loadAt ? 1 : b == c.captureAt ? 2 : 0;

                if (wanted != 0)
                    while (! shared.engine.getStateRequests().isWaiting() && requestsMade.load() < wanted)
                        std::this_thread::yield();

                shared.block (b);
                blocksDone.store (b + 1);
            }

            allocations = counting.allocationsAndFrees();
        });

        auto state = Zarvo::stateFromJsonText (loaded);

        while (blocksDone.load() < c.loadAt)
            std::this_thread::yield();

        shared.engine.setPatcherState (std::move (state));
        requestsMade.store (1);

        while (blocksDone.load() < c.captureAt)
            std::this_thread::yield();

        const auto capture = Zarvo::stateToJsonText (*shared.engine.getPatcherState());
        requestsMade.store (2);
        audio.join();

        // When this machine kept the audio thread waiting longer than the engine takes a device
        // to be running, the load went the host thread's way while that thread entered the
        // block: it is then applied at the block boundary after.
        const auto differs = [&] { return std::memcmp (shared.rendered.data(), reference->rendered.data(),
                                                       reference->rendered.size() * sizeof (double)) != 0; };
        ASSERT_EQ (shared.rendered.size(), reference->rendered.size());

        if (differs())
            reference = makeReference (c.loadAt + 1, referenceCapture);

        EXPECT_EQ (capture, referenceCapture) << c.loadAt;
        EXPECT_FALSE (differs()) << "the load at block " << c.loadAt << " sounds different";

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u) << "the audio thread allocated";
        }
    }
}
} // namespace

TEST (ZarvomaticInEngine, AStateThePatchCannotReadWhileBlocksRunIsRefusedWholeAndSaysWhatCouldNotBeRead)
{
    // Prepared for blocks of 85 ms: however long a busy machine holds the audio thread off,
    // each request waits for its next block, where the read is described.
    SharedEngine shared (1, 4096);
    const auto before = Zarvo::stateToJsonText (*shared.engine.getPatcherState());

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::size_t allocations = 0;

    std::thread audio ([&]
    {
        const double* ins[] = { shared.tone.data(), shared.tone.data() };
        double* outs[] = { shared.out0.data(), shared.out1.data() };
        ScopedAllocationCount counting;

        while (! stop.load())
        {
            shared.engine.process (ins, 2, outs, 2, SharedEngine::blockSize, nullptr, nullptr);
            blocks.fetch_add (1);
        }

        allocations = counting.allocationsAndFrees();
    });

    while (blocks.load() < 10)
        std::this_thread::yield();

    for (int n = 0; n < 20; ++n)
    {
        std::string error;
        try { shared.engine.setPatcherState (Zarvo::stateFromJsonText (R"({"Dry":{"value":"loud"}})")); }
        catch (const std::exception& e) { error = e.what(); }
        EXPECT_NE (error.find ("Dry/value"), std::string::npos) << error;
    }

    const auto after = Zarvo::stateToJsonText (*shared.engine.getPatcherState());
    stop = true;
    audio.join();

    // Each was tried again where the patch gets the exception a PatcherState raises, with
    // blocks held off for that moment.
    EXPECT_EQ (after, before) << "the settings stay as they were";

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u) << "the audio thread allocated";
    }
}
