/*
 * Tests CoreObject, which builds its patch from a factory, routes host and editor parameter calls
 * to an engine and runs audio blocks, along with its ChannelBufferArray. Each test builds a
 * CoreObject from a factory that seeds a TestPatcher with given values, prepares it and runs
 * fixed-size blocks, then reads the installed patcher back through the engine. Values set by the
 * host or an editor can be read back at once but reach the patch only in the next block. Whole
 * states apply at once, and presets wait for a block. Report-queue room, memory across patcher
 * swaps and allocation-free transport delivery are checked through handler logs, mallinfo2 and a
 * scoped allocation counter.
 */
#include "AsyncTestSupport.h"
#include "AllocationCounter.h"

#include "engine/core/CoreObject.h"
#include "engine/core/ParameterInterfaceAsync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <malloc.h>
#include <string>
#include <thread>

using namespace VornaskTest;

namespace
{
// Returns a factory that captures the values by copy, so each call builds a fresh TestPatcher
// sized to them and seeded with them, and hands ownership to the returned pointer.
CoreObject::PatcherFactory testPatcherWith (std::vector<double> values)
{
    return [values]
    {
        auto* patcher = new TestPatcher (values.size());
        patcher->values = values;
        return UniquePatcherInterfacePtr (patcher);
    };
}

// Gives a reference to the patcher currently installed in the engine, so assertions see what the
// patch itself received after a block rather than what the host interface reports.
TestPatcher& patcherOf (CoreObject& core)
{
    return installedPatcher (core.getEngine());
}

// One 160-frame block with no inputs and two outputs; at the 32000 Hz the tests prepare with, 160
// frames last 5 ms, which is why a single block moves the current time to 5.0.
void runBlock (CoreObject& core)
{
    std::vector<double> a (160), b (160);
    double* outputs[] = { a.data(), b.data() };
    core.process (nullptr, 0, outputs, 2, 160);
}
} // namespace

TEST (CoreObject, ConstructionInstallsThePatchAndBindsTheHandler)
{
    RecordingHandler handler;
    CoreObject core (&handler, testPatcherWith ({ 0.1, 0.2, 0.3, 0.4 }));

    EXPECT_EQ (core.getNumParameters(), 4u);
    EXPECT_STREQ (core.getParameterName (2), "p2");
    // Index 9 is past the four parameters; the test expects the placeholder id "bogus" rather than
    // a failure.
    EXPECT_STREQ (core.getParameterId (9), "bogus");

    // Before any block, the host interface already holds the installed patcher's values.
    const double expected[] = { 0.1, 0.2, 0.3, 0.4 };
    for (ParameterIndex i = 0; i < 4; ++i)
        EXPECT_EQ (core.getParameterValue (i), expected[i]);

    EXPECT_EQ (handler.getParameterEventInterface(), &core.getHostInterface());
    EXPECT_NE (dynamic_cast<ParameterInterfaceAsync*> (&core.getHostInterface()), nullptr);
    EXPECT_EQ (core.getNumInputChannels(), 2u);
    EXPECT_EQ (core.getNumOutputChannels(), 2u);
    EXPECT_EQ (core.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ (core.getProbingData(), nullptr);

    // Nothing prepared yet: the placeholder before the patch never was.
    EXPECT_EQ (core.getSampleRate(), 0.0);
    EXPECT_TRUE (core.prepareToProcess (32000.0, 160));
    EXPECT_EQ (core.getSampleRate(), 32000.0);
}

TEST (CoreObject, ValuesAreReadBackAtOnceAndReachThePatchAtTheNextBlock)
{
    CoreObject core (nullptr, testPatcherWith ({ 0, 0, 0, 0 }));
    core.prepareToProcess (32000.0, 160);

    // Both sets use time 0, which is already past, so they are due at the very next block.
    core.setParameterValue (1, 0.5, 0);
    core.setNormalizedParameterValue (2, 0.25, 0);
    EXPECT_EQ (core.getParameterValue (1), 0.5);
    EXPECT_EQ (core.getNormalizedParameterValue (2), 0.25);
    // Constraining clamps to the parameter's range, so 7.0 comes back as 1.0.
    EXPECT_EQ (core.constrainParameterValue (1, 7.0), 1.0);
    // The host side already reads 0.5, but the patch still holds 0 because no block has run to
    // deliver the change.
    EXPECT_EQ (patcherOf (core).values[1], 0.0);

    runBlock (core);
    EXPECT_EQ (patcherOf (core).values[1], 0.5);
    EXPECT_EQ (patcherOf (core).values[2], 0.25);
    EXPECT_DOUBLE_EQ (core.getCurrentTime(), 5.0);
}

TEST (CoreObject, PresetsApplyAtTheStartOfTheNextBlock)
{
    RecordingHandler handler;
    CoreObject core (&handler, testPatcherWith ({ 0, 0, 0, 0 }));
    core.prepareToProcess (32000.0, 160);
    runBlock (core);
    // The first block and its drain clear the start-up reports, so the later log holds only what
    // the preset produced.
    core.getHostInterface().drainEvents();

    core.setPreset (makeState ({ { "p3", 0.75 } }));
    // setPreset only queues the preset, so the state still reads 0 until a block applies it.
    EXPECT_EQ (core.getPatcherState()->getSubState ("p3").getDouble ("value"), 0.0);

    runBlock (core);
    EXPECT_EQ (core.getPatcherState()->getSubState ("p3").getDouble ("value"), 0.75);

    handler.clear();
    core.getHostInterface().drainEvents();
    // The preset's parameter report sits between the two calls logged for the set span.
    EXPECT_EQ (handler.log, (std::vector<std::string> { "preset 3", "p3=0.75", "preset 4" }));
}

TEST (CoreObject, StatesApplyAtOnceOrNotAtAll)
{
    RecordingHandler handler;
    CoreObject core (&handler, testPatcherWith ({ 0, 0, 0, 0 }));

    // Unlike setPreset, setPatcherState applies before it returns, with no block needed.
    core.setPatcherState (makeState ({ { "p0", 0.5 } }));
    EXPECT_EQ (patcherOf (core).values[0], 0.5);

    auto bad = makeState ({ { "p0", 0.9 } });
    // A boolean where a number is expected makes the state unreadable; the check must run before
    // anything is applied, because p0's 0.9 must not land either.
    bad->getSubState ("p1").add ("value", true);
    EXPECT_THROW (core.setPatcherState (std::move (bad)), UnreadableState);
    EXPECT_EQ (patcherOf (core).values[0], 0.5);
}

TEST (CoreObject, SetPatcherReportsWhatTheEngineDid)
{
    // An empty factory leaves the engine with no parameters.
    CoreObject core (nullptr, {});
    EXPECT_EQ (core.getNumParameters(), 0u);
    EXPECT_TRUE (core.setPatcher (makeTestPatcher (3)));
    EXPECT_EQ (core.getNumParameters(), 3u);
    // Installing no patcher reports false, and the parameter count drops back to 0.
    EXPECT_FALSE (core.setPatcher (nullptr));
    EXPECT_EQ (core.getNumParameters(), 0u);
}

TEST (CoreObject, EditorInterfacesAreSingleWriterHandles)
{
    CoreObject core (nullptr, testPatcherWith ({ 0.5, 0, 0, 0 }));
    RecordingHandler editor;
    // Each editor gets its own interface bound to its handler, separate from the host interface.
    auto editorInterface = core.createParameterInterface (&editor);

    EXPECT_NE (dynamic_cast<ParameterInterfaceAsync*> (editorInterface.get()), nullptr);
    EXPECT_EQ (editor.getParameterEventInterface(), editorInterface.get());
    EXPECT_EQ (editorInterface->getParameterValue (0), 0.5);
}

TEST (CoreObject, ChannelBuffersKeepTheirStorageForAnyShapeWithinTheirRoom)
{
    ChannelBufferArray buffers;
    EXPECT_EQ (buffers.getChannels(), nullptr);

    buffers.resize (2, 64);
    ASSERT_NE (buffers.getChannels(), nullptr);
    buffers.getChannels()[1][63] = 0.5;
    auto* channel = buffers.getChannels()[1];

    // Resizing to the same shape keeps both the channel pointer and the sample written at frame
    // 63.
    buffers.resize (2, 64);
    EXPECT_EQ (buffers.getChannels()[1], channel);
    EXPECT_EQ (buffers.getChannels()[1][63], 0.5);

    buffers.resize (3, 32);
    EXPECT_EQ (buffers.getNumChannels(), 3u);
    EXPECT_EQ (buffers.getNumFrames(), 32u);

    // Within the reserved room any shape keeps the storage and its contents.
    buffers.reserve (2, 128);
    buffers.getChannels()[1][127] = 0.25;
    channel = buffers.getChannels()[1];
    EXPECT_EQ (buffers.getNumChannels(), 3u);

    // The shapes include one channel, a ragged frame count, the full reserved room and even 0 by
    // 0; in each one channel 1 and its sample at frame 127 must survive, since nothing outgrows
    // the reserved room.
    for (const auto& [c, n] : std::vector<std::pair<std::size_t, std::size_t>> { { 1, 1 }, { 3, 37 }, { 2, 128 }, { 0, 0 }, { 3, 64 } })
    {
        buffers.resize (c, n);
        EXPECT_EQ (buffers.getNumChannels(), c);
        EXPECT_EQ (buffers.getNumFrames(), n);
        EXPECT_EQ (buffers.getChannels()[1], channel);
        EXPECT_EQ (buffers.getChannels()[1][127], 0.25);
    }

    EXPECT_EQ (buffers.getChannelCapacity(), 3u);
    EXPECT_EQ (buffers.getFrameCapacity(), 128u);

    // After release, both the storage and the shape are gone.
    buffers.release();
    EXPECT_EQ (buffers.getChannels(), nullptr);
    EXPECT_EQ (buffers.getNumChannels(), 0u);
}

TEST (CoreObject, TheReportQueueHasRoomForThePatcherItServesAlsoAfterASwap)
{
    // A state whose load moves every parameter 60 times: one report for each move, as long
    // as the queue has room for 64 reports per parameter; a queue too small for them would
    // coalesce what does not fit into the newest value of each parameter.
    constexpr int rounds = 60;
    RecordingHandler handler;
    // The patcher starts with 9 parameters; the second pass swaps in one with 20 to check that the
    // queue is rebuilt for the new count.
    CoreObject core (&handler, [] { return makeTestPatcher (9); });

    for (const std::size_t numParameters : { 9u, 20u })
    {
        SCOPED_TRACE (numParameters);

        if (numParameters != 9u)
        {
            ASSERT_TRUE (core.setPatcher (makeTestPatcher (numParameters)));
        }

        // Loading the empty state makes the patch move every parameter 60 times: 540 reports for 9
        // parameters and 1200 for 20, each of which must arrive uncoalesced.
        patcherOf (core).onSetPreset = [&]
        {
            for (int k = 0; k < rounds; ++k)
                for (ParameterIndex i = 0; i < numParameters; ++i)
                    patcherOf (core).setValue (i, (k + 1) / 100.0);
        };

        handler.clear();
        core.setPatcherState (makeState ({}));
        core.getHostInterface().drainEvents();
        EXPECT_EQ (handler.parameters.size(), rounds * numParameters);
    }
}

TEST (CoreObject, SwapsWithoutADrainKeepTheMemoryOfTheReportChannelsBounded)
{
    // Each swap leaves the outgoing patcher's channel behind (its parameter count differs, so
    // it cannot serve the next one); nobody drains.
    RecordingHandler handler;
    // The counts alternate between 41 and 40, so each swap changes the parameter count and no
    // channel can be reused.
    CoreObject core (&handler, [] { return makeTestPatcher (40); });
    ASSERT_TRUE (core.prepareToProcess (32000.0, 160));

    auto swaps = [&] (int count)
    {
        for (int n = 0; n < count; ++n)
            ASSERT_TRUE (core.setPatcher (makeTestPatcher (n % 2 == 0 ? 41 : 40)));
    };

    // Twenty swaps first let the allocator reach a steady state before the baseline is taken.
    swaps (20);
    const auto before = mallinfo2().uordblks;
    swaps (300);
    // The min guards against unsigned wrap-around if usage shrank below the baseline.
    const auto grown = mallinfo2().uordblks - std::min (before, mallinfo2().uordblks);

    // One channel for 40 parameters alone takes more than 64 kB.
    EXPECT_LT (grown, 4u << 20) << "bytes in use grew by " << grown;

    runBlock (core);
    core.getHostInterface().drainEvents();
    EXPECT_FALSE (handler.log.empty()) << "the installed patcher's channel still works";
}

TEST (CoreObject, AnEventWithoutATimeThatComesIsAppliedAtTheNextBlockOnEveryRoute)
{
    enum class Route { hostSet, editorSet, scheduledEvent, midiInput };
    const std::pair<Route, const char*> routes[] = {
        { Route::hostSet, "CoreObject::setParameterValue" }, { Route::editorSet, "an editor's set" },
        { Route::scheduledEvent, "CoreObject::scheduleEvent" }, { Route::midiInput, "host MIDI" },
    };
    const double inf = std::numeric_limits<double>::infinity();
    // None of these times falls inside an ordinary block; each must still be applied at the next
    // block instead of staying pending or being lost.
    const double times[] = { std::nan (""), inf, -inf, -1e300 };

    for (const auto& [route, name] : routes)
    {
        for (const auto time : times)
        {
            SCOPED_TRACE (std::string (name) + " at " + std::to_string (time));
            CoreObject core (nullptr, testPatcherWith ({ 0, 0, 0, 0 }));
            core.prepareToProcess (32000.0, 160);
            auto editor = core.createParameterInterface (nullptr);
            // A first block delivers the start-up events, so only the event under test can be
            // pending afterwards.
            runBlock (core);

            MidiEventList midi;
            std::vector<double> a (160), b (160);
            double* outputs[] = { a.data(), b.data() };

            switch (route)
            {
                case Route::hostSet:        core.setParameterValue (0, 0.5, time); break;
                case Route::editorSet:      editor->setParameterValue (0, 0.5, time); break;
                case Route::scheduledEvent: core.scheduleEvent (ParameterEvent { 0, time, 0.5, nullptr, nullptr }); break;
                case Route::midiInput:      midi.insert (MidiEvent { time, 0, 3, { 0xb0, 0, 127 }, nullptr }); break;
            }

            core.process (nullptr, 0, outputs, 2, 160, &midi);

            // The MIDI route carries no 0.5, so the patch sees the value the message yields, which
            // the test expects to be 1.0.
            EXPECT_EQ (patcherOf (core).values[0], route == Route::midiInput ? 1.0 : 0.5);
            EXPECT_EQ (core.getEngine().getNumPendingEvents(), 0u) << "nothing is left pending for good";
        }
    }
}

TEST (CoreObject, TheTransportTheAudioThreadHandsInBeforeEachBlockAllocatesNothingThereAndArrivesInOrder)
{
    struct TransportRecorder : TestPatcher
    {
        // Beats are reserved ahead and only pushed while there is capacity, so recording never
        // allocates inside the counted blocks.
        TransportRecorder() { logDeliveries = false; beats.reserve (2000); }
        void processBeatTimeEvent (MillisecondTime, number beat) override { if (beats.size() < beats.capacity()) beats.push_back (beat); }
        void processTempoEvent (MillisecondTime, number t) override { tempo = t; }
        std::vector<double> beats;
        double tempo = 0;
    };

    // A quiet host, and one whose sets, queued before, keep the queue's blocks in use.
    for (const auto hostSets : { 0, 3000 })
    {
        SCOPED_TRACE (std::to_string (hostSets) + " host sets");
        auto* recorder = new TransportRecorder();
        CoreObject core (nullptr, [recorder] { return UniquePatcherInterfacePtr (recorder); });
        core.prepareToProcess (48000.0, 64);

        // The host sets run on another thread and are joined before the first block, so in the
        // second pass 3000 queued sets are already waiting when the counted blocks start.
        std::thread ([&]
        {
            for (int i = 0; i < hostSets; ++i)
                core.setParameterValue (static_cast<ParameterIndex> (i % 4), (i % 100) / 100.0, 0);
        }).join();

        std::vector<double> a (64), b (64);
        double* outputs[] = { a.data(), b.data() };
        std::size_t allocations = 0, frees = 0;

        // As the host processor does before each block: one beat time, now and then a tempo.
        for (int block = 0; block < 2000; ++block)
        {
            VornaskTest::ScopedAllocationCount count;
            // Tells the engine a block is coming before the transport events are scheduled for it,
            // in the same order as the host processor.
            core.getEngine().noteBlockComing();
            core.scheduleEvent (BeatTimeEvent { core.getCurrentTime(), static_cast<double> (block) });

            // A tempo every 100 blocks; the last one, at block 1900, carries 100 + 1900 = 2000,
            // which the check below expects.
            if (block % 100 == 0)
                core.scheduleEvent (TempoEvent { core.getCurrentTime(), 100.0 + block });

            core.process (nullptr, 0, outputs, 2, 64);
            allocations += count.count();
            frees += count.frees();
        }

        // The counts are checked only where the counter works; tempo and beat order are checked in
        // every build.
        if (VornaskTest::AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (frees, 0u);
        }

        EXPECT_EQ (recorder->tempo, 2000.0);
        ASSERT_EQ (recorder->beats.size(), 2000u);

        for (std::size_t i = 0; i < recorder->beats.size(); ++i)
            ASSERT_EQ (recorder->beats[i], static_cast<double> (i)) << "each in its own block, in order";
    }
}
