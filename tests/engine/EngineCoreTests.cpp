/*
 * Tests EngineCore, which holds a patcher, tracks time from the sample rate and, in each block,
 * delivers scheduled events, host MIDI and events from parameter interfaces to the patch before
 * filling its outputs. An EngineFixture or a bare engine with RecordingPatcher and
 * RecordingInterface objects logs each delivery, report and call, so each test can compare the
 * exact order. The tests pin the rules for block ends, ties between sources, late events, clock
 * collisions, exact block sizes and surplus outputs. They also cover the start-up and preset-set
 * spans, during which reports go out at once instead of being coalesced, and how exceptions from
 * the patch or an interface leave the engine. A last test checks that steady blocks do not
 * allocate.
 */
#include "EngineTestSupport.h"

#include "engine/state/PatcherState.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace VornaskTest;

using Log = std::vector<std::string>;

// Even with no patcher installed, the engine holds a non-null default patcher with no parameters
// and a sample rate of 0.
TEST (EngineCore, StartsWithAnUnpreparedNullPatcher)
{
    EngineCore engine;
    ASSERT_NE (engine.getPatcher(), nullptr);
    EXPECT_EQ (engine.getPatcher()->getSampleRate(), 0);
    EXPECT_EQ (engine.getMsPerSample(), 0.02267573696);
    EXPECT_EQ (engine.getCurrentTime(), 0);
    EXPECT_EQ (engine.getNumParameters(), 0u);
    EXPECT_TRUE (engine.prepareToProcess (48000, 128));
    EXPECT_EQ (engine.getMsPerSample(), 1000.0 / 48000);

    // No rate, no sample duration: the last one stays.
    EXPECT_TRUE (engine.prepareToProcess (0, 128));
    EXPECT_EQ (engine.getMsPerSample(), 1000.0 / 48000);
}

TEST (EngineCore, BlockEndIsInclusiveAndComesFromTheSampleRate)
{
    EngineFixture f (48000, 256);
    // 256 samples at 48 kHz make 5.333 ms; an event exactly at that time belongs to this block,
    // and one a single double step later belongs to the next.
    const double end = 256 * (1000.0 / 48000);

    f.engine.scheduleEvent (ParameterEvent { 0, end, 1, nullptr, nullptr });
    f.engine.scheduleEvent (ParameterEvent { 1, std::nextafter (end, 100.0), 2, nullptr, nullptr });
    f.block();

    EXPECT_EQ (f.patcher->log, (Log { "param 0 1 @" + fmt (end) }));
    EXPECT_EQ (f.engine.getCurrentTime(), end);

    f.patcher->log.clear();
    f.block();
    EXPECT_EQ (f.patcher->log.size(), 1u);
    // The second block delivers the held-back event and ends at 10.667 ms.
    EXPECT_EQ (f.engine.getCurrentTime(), 2 * end);
}

TEST (EngineCore, EqualTimesGoPendingThenHostMidiThenInterfaces)
{
    EngineFixture f;
    RecordingInterface a (f.engine), b (f.engine);
    // The first block delivers the start-up events so that they do not mix into the order being
    // checked.
    f.block(); // start-up

    const double t = f.engine.getCurrentTime() + 1;
    f.patcher->log.clear();
    f.engine.scheduleEvent (ParameterEvent { 0, t, 1, nullptr, nullptr });
    a.toHandOver.push_back (ParameterEvent { 1, t, 1, nullptr, nullptr });
    b.toHandOver.push_back (ParameterEvent { 2, t, 1, nullptr, nullptr });

    MidiEventList midi;
    midi.insert (MidiEvent { t, 0, 3, { 0x90, 60, 100 }, nullptr });
    f.block (256, &midi);

    // With equal times the engine's own pending event comes first, then host MIDI, then each
    // interface in order of construction.
    EXPECT_EQ (f.patcher->log, (Log { "param 0 1 @" + fmt (t), "midi 144 60 100 @" + fmt (t),
                                      "param 1 1 @" + fmt (t), "param 2 1 @" + fmt (t) }));
}

TEST (EngineCore, LateEventsArriveAtTheBlockStart)
{
    EngineFixture f;
    f.block();
    f.block();
    const double start = f.engine.getCurrentTime();

    // An event 2 ms before the block start is not dropped but is delivered at the start time,
    // ahead of the one at start + 1.
    f.engine.scheduleEvent (ParameterEvent { 3, start - 2, 7, nullptr, nullptr });
    f.engine.scheduleEvent (ParameterEvent { 2, start + 1, 8, nullptr, nullptr });
    f.block();

    EXPECT_EQ (f.patcher->log, (Log { "param 3 7 @" + fmt (start), "param 2 8 @" + fmt (start + 1) }));
}

TEST (EngineCore, ClockCollisionRule)
{
    struct Case { ClockId id; double time; double expected; };
    const double sample = 1000.0 / 48000;
    // One sample at 48 kHz is about 0.0208 ms; 10.05 is 0.05 ms after the first tick, more than
    // one sample, so it keeps its time.
    const Case cases[] = {
        { 7, 10.0, 10.0 + sample },  // the same clock at the same moment: one sample later
        { 8, 10.0, 10.0 },           // another clock index keeps its time
        { 7, 10.05, 10.05 },         // more than a sample later keeps its time
    };

    for (const auto& c : cases)
    {
        EngineFixture f (48000, 1024); // one block covers 0 .. 21.3 ms
        auto* engine = f.patcher->engineInterface();
        auto* target = f.patcher->getEventTarget();
        bool rescheduled = false;

        // The handler reschedules only once, on the first tick of clock 7, so the log holds
        // exactly two clock entries.
        f.patcher->onClock = [&] (ClockId id, MillisecondTime)
        {
            if (id == 7 && ! rescheduled)
            {
                rescheduled = true;
                engine->scheduleClockEvent (target, c.id, c.time);
            }
        };

        engine->scheduleClockEvent (target, 7, 10.0);
        f.block (1024);

        EXPECT_EQ (f.patcher->log, (Log { "clock 7 @10", "clock " + std::to_string (c.id) + " @" + fmt (c.expected) }))
            << c.id << " " << c.time;
    }
}

TEST (EngineCore, EventScheduledBeforeTheDeliveredOneIsDeliveredNext)
{
    EngineFixture f (48000, 1024);
    auto* engine = f.patcher->engineInterface();
    bool once = false;

    // The change is asked for at 2 ms, earlier than the 5 ms event being delivered; it is
    // delivered next at 5 ms, before parameter 2's event at the same time.
    f.patcher->onParameter = [&] (ParameterIndex i, number, MillisecondTime)
    {
        if (i == 1 && ! once)
        {
            once = true;
            engine->scheduleParameterChange (9, 1, 2.0); // now + 2 ms, before the event at 5 ms
        }
    };

    f.engine.scheduleEvent (ParameterEvent { 0, 1.0, 0, nullptr, nullptr });
    f.engine.scheduleEvent (ParameterEvent { 1, 5.0, 0, nullptr, nullptr });
    f.engine.scheduleEvent (ParameterEvent { 2, 5.0, 0, nullptr, nullptr });
    f.block (1024);

    EXPECT_EQ (f.patcher->log, (Log { "param 0 0 @1", "param 1 0 @5", "param 9 1 @5", "param 2 0 @5" }));
}

TEST (EngineCore, ExactBlockSizeRule)
{
    for (bool exact : { true, false })
    {
        EngineFixture f (48000, 128);
        // With exact blocks the patch is prepared for 128 frames and must not run a 100-frame
        // block.
        f.patcher->exactBlocks = exact;
        f.engine.scheduleEvent (ParameterEvent { 0, 0, 1, nullptr, nullptr });

        f.block (100);

        // Time advances by the 100 frames in both cases, about 2.083 ms.
        EXPECT_EQ (f.engine.getCurrentTime(), 100 * (1000.0 / 48000));
        // An exact patch skips the block: it is not processed, its events stay pending and its
        // outputs stay zeroed; otherwise the patch runs and writes its 0.5.
        EXPECT_EQ (f.patcher->processCalls, exact ? 0 : 1);
        EXPECT_EQ (f.patcher->log.size(), exact ? 0u : 1u);
        EXPECT_EQ (f.engine.getNumPendingEvents(), exact ? 3u : 0u); // with the two start-up events

        for (auto& channel : f.outputBuffers)
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ (channel[i], exact ? 0.0 : 0.5);
    }
}

TEST (EngineCore, SurplusOutputsAreZeroed)
{
    EngineFixture f;
    // The patch writes only one channel, so the engine must clear the second of the two buffers
    // for the block's 256 frames.
    f.patcher->outputs = 1;
    f.block (256);

    EXPECT_EQ (f.patcher->lastNumOutputs, 1u);
    EXPECT_EQ (f.outputBuffers[0][255], 0.5);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (f.outputBuffers[1][i], 0.0);
    EXPECT_EQ (f.outputBuffers[1][256], 1.0); // nothing beyond the block
}

TEST (EngineCore, BlockBeforePreparationIsSilentAndKeepsTime)
{
    EngineCore engine;
    auto* patcher = new RecordingPatcher();
    engine.setPatcher (UniquePatcherInterfacePtr (patcher));

    std::vector<double> left (64, 1.0), right (64, 1.0);
    double* outs[] = { left.data(), right.data() };
    // Before preparation the block is silenced: the ones written into both channels are cleared,
    // time stays at 0 and the patch is not processed.
    engine.process (nullptr, 0, outs, 2, 64, nullptr, nullptr);

    EXPECT_EQ (engine.getCurrentTime(), 0);
    EXPECT_EQ (patcher->processCalls, 0);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (left[i] + right[i], 0.0);

    engine.prepareToProcess (48000, 64);
    engine.process (nullptr, 0, outs, 2, 64, nullptr, nullptr);
    EXPECT_TRUE (std::isfinite (engine.getCurrentTime()));
    // After preparation a 64-frame block at 48 kHz moves time to 1.333 ms.
    EXPECT_EQ (engine.getCurrentTime(), 64 * (1000.0 / 48000));
}

TEST (EngineCore, StartupBracketsThePatchersOwnEvents)
{
    EngineCore engine;
    RecordingInterface host (engine);
    auto* patcher = new RecordingPatcher();

    // Events the patch schedules from initialize belong to the start-up span.
    patcher->onInitialize = [patcher]
    {
        patcher->engineInterface()->scheduleParameterBang (3, 0);
        patcher->engineInterface()->scheduleParameterChange (1, 0.5, 0);
    };

    // The patch reports every change it applies.
    patcher->onParameter = [patcher] (ParameterIndex i, number v, MillisecondTime)
    {
        patcher->engineInterface()->notifyParameterValueChanged (i, v, false);
    };

    engine.setPatcher (UniquePatcherInterfacePtr (patcher));
    // Installing the patcher asks each interface for one refresh.
    EXPECT_EQ (host.refreshes, 1);
    engine.prepareToProcess (48000, 64);
    engine.scheduleEvent (ParameterEvent { 2, 0, 0.25, nullptr, nullptr }); // after the start-up end

    std::vector<double> l (64), r (64);
    double* outs[] = { l.data(), r.data() };
    engine.process (nullptr, 0, outs, 2, 64, nullptr, nullptr);

    // The start-up events come first; parameter 2, scheduled after preparation, follows them
    // although all three are at time 0.
    EXPECT_EQ (patcher->log, (Log { "initialize", "bang 3 @0", "param 1 0.5 @0", "param 2 0.25 @0" }));

    // Inside the span the report goes out at once, after the begin event; outside it is coalesced.
    ASSERT_GE (host.pushed.size(), 3u);
    EXPECT_EQ (host.pushed[0].get<StartupEvent>().kind, StartupEvent::Begin);
    EXPECT_EQ (host.pushed[1].get<ParameterEvent>().index, 1u);
    EXPECT_EQ (host.pushed[2].get<StartupEvent>().kind, StartupEvent::End);
    // The report for parameter 2, made outside the span, is queued for coalescing rather than
    // pushed at once.
    ASSERT_EQ (host.queued.size(), 1u);
    EXPECT_EQ (host.queued[0].first, 2u);
}

TEST (EngineCore, InstallingAPatcherDropsTargetedPendingEvents)
{
    EngineFixture f;
    RecordingPatcher other;
    // One event targets a patcher that is never installed, the other has no target.
    f.engine.scheduleEvent (ParameterEvent { 0, 1, 1, nullptr, other.getPatcherEventTarget() });
    f.engine.scheduleEvent (ParameterEvent { 1, 1, 1, nullptr, nullptr });

    auto* next = new RecordingPatcher();
    f.install (next, 48000, 256);
    f.block();

    // Installing the next patcher drops the event aimed at the other one; the untargeted one
    // reaches the new patcher.
    EXPECT_EQ (next->log, (Log { "param 1 1 @1" }));
    EXPECT_TRUE (other.log.empty());
}

TEST (EngineCore, StateChangedIsReportedOnceAfterTheNotifications)
{
    EngineFixture f;
    RecordingInterface host (f.engine);
    f.block();
    host.calls.clear();

    f.patcher->onProcess = [&] { f.patcher->engineInterface()->markStateDirty(); };
    f.block();
    f.patcher->onProcess = nullptr;
    f.block();

    // The dirty mark yields a single preset 1 call, between the flush and the pending call of that
    // block; the next block, without a mark, has none.
    EXPECT_EQ (host.calls, (Log { "flush", "preset 1", "pending", "flush", "pending" }));
}

namespace
{
    // Records its own destruction through the flag, so tests can see when the engine lets go of a
    // state it was given.
    struct TrackedState : PatcherState
    {
        explicit TrackedState (bool& d) : destroyed (d) {}
        ~TrackedState() override { destroyed = true; }
        bool& destroyed;
    };
}

TEST (EngineCore, AppliedStateReportsImmediatelyBetweenSetBeginAndSetEnd)
{
    EngineFixture f;
    RecordingInterface host (f.engine);
    f.block();
    host.pushed.clear();
    host.calls.clear();

    f.patcher->onSetPreset = [&] (MillisecondTime, PatcherStateInterface& s)
    {
        f.patcher->engineInterface()->notifyParameterValueChanged (0, s.getDouble ("p0"), false);
        f.patcher->engineInterface()->markStateDirty();
    };

    bool destroyed = false;
    auto state = std::make_unique<TrackedState> (destroyed);
    state->add ("p0", 0.75);
    // The state is applied within this call, and the engine has destroyed it by the time the call
    // returns.
    f.engine.setPatcherState (std::move (state));

    EXPECT_TRUE (destroyed);
    ASSERT_EQ (host.pushed.size(), 3u);
    EXPECT_EQ (host.pushed[0].get<PresetEvent>().kind, PresetEvent::SetBegin);
    EXPECT_EQ (host.pushed[1].get<ParameterEvent>().value, 0.75);
    EXPECT_EQ (host.pushed[2].get<PresetEvent>().kind, PresetEvent::SetEnd);
    EXPECT_TRUE (host.queued.empty());

    // The calls show the two span entries and an ordinary block with no preset 1, because the mark
    // made while applying does not count.
    f.block(); // the dirty mark made while applying is ignored
    EXPECT_EQ (host.calls, (Log { "preset 3", "preset 4", "flush", "pending" }));
}

TEST (EngineCore, FailingStateStillEndsTheSpanAndReachesTheCaller)
{
    EngineFixture f;
    RecordingInterface host (f.engine);
    f.block();
    host.pushed.clear();

    f.patcher->onSetPreset = [] (MillisecondTime, PatcherStateInterface&) { throw std::runtime_error ("bad preset"); };

    bool destroyed = false;
    // The patch's exception reaches the caller, and the state is still destroyed.
    EXPECT_THROW (f.engine.setPatcherState (std::make_unique<TrackedState> (destroyed)), std::runtime_error);
    EXPECT_TRUE (destroyed);

    // Both span ends are pushed even though the patch raised between them.
    ASSERT_EQ (host.pushed.size(), 2u);
    EXPECT_EQ (host.pushed[1].get<PresetEvent>().kind, PresetEvent::SetEnd);

    // The span is over: reports are coalesced again and dirty marks count.
    f.patcher->onSetPreset = nullptr;
    f.patcher->engineInterface()->notifyParameterValueChanged (0, 1, false);
    // Outside the span the report is queued for coalescing instead of pushed.
    EXPECT_EQ (host.queued.size(), 1u);
    f.patcher->onProcess = [&] { f.patcher->engineInterface()->markStateDirty(); };
    host.calls.clear();
    f.block();
    EXPECT_EQ (host.calls, (Log { "flush", "preset 1", "pending" }));
}

TEST (EngineCore, EveryInterfaceHearsTheWholeSpanWhateverAnEarlierOneRaises)
{
    // An interface before the host's that raises at one end of the span.
    struct RaisingInterface : RecordingInterface
    {
        using RecordingInterface::RecordingInterface;
        // Chooses the end of the set span at which this interface throws.
        std::int32_t raisesAt = PresetEvent::SetBegin;

        void pushEvent (EventVariant event) override
        {
            if (const auto* p = event.getIf<PresetEvent>(); p != nullptr && p->kind == raisesAt)
                throw std::runtime_error ("cannot take it");
        }
    };

    struct Case { const char* what; std::int32_t raisesAt; bool patchRaises; };

    for (const auto& c : { Case { "raises at the begin", PresetEvent::SetBegin, false },
                           Case { "raises at the end", PresetEvent::SetEnd, false },
                           Case { "raises at the end, and the patch raises", PresetEvent::SetEnd, true } })
    {
        SCOPED_TRACE (c.what);
        EngineFixture f;
        // Constructed before the host interface, so it is reached first at each end of the span.
        RaisingInterface raising (f.engine);
        RecordingInterface host (f.engine);
        raising.raisesAt = c.raisesAt;
        f.block();
        host.calls.clear();

        if (c.patchRaises)
            f.patcher->onSetPreset = [] (MillisecondTime, PatcherStateInterface&) { throw std::runtime_error ("bad preset"); };

        EXPECT_THROW (f.engine.setPatcherState (std::make_unique<PatcherState>()), std::runtime_error);
        // Whichever end the earlier interface raises at, and even when the patch raises too, the
        // host still hears both ends and the exception still reaches the caller.
        EXPECT_EQ (host.calls, (Log { "preset 3", "preset 4" }));
    }
}

TEST (EngineCore, PresetEventsWithoutStateOrCallbackAreIgnored)
{
    EngineFixture f;
    RecordingInterface host (f.engine);
    f.block();
    host.pushed.clear();

    // A set event with no state and a get event with no callback produce no span and no patch
    // call.
    f.engine.scheduleEvent (PresetEvent (0, PresetEvent::Set));
    f.engine.scheduleEvent (PresetEvent (0, PresetEvent::Get));
    f.block();

    EXPECT_TRUE (host.pushedOf<PresetEvent>().empty());
    EXPECT_TRUE (f.patcher->log.empty());
}

TEST (EngineCore, PresetEventsSetAndGetTheState)
{
    EngineFixture f;
    f.patcher->parameterValues[0] = 0.3;

    auto preset = std::make_shared<PatcherState>();
    std::shared_ptr<PatcherState> captured;

    // The set at 1 ms passes an empty state to the patch; the get at 2 ms hands the callback a
    // state read from the patch, holding p0's 0.3.
    f.engine.scheduleEvent (PresetEvent (1.0, PresetEvent::Set, preset));
    f.engine.scheduleEvent (PresetEvent (2.0, PresetEvent::Get, nullptr,
                                         [&] (std::shared_ptr<PatcherState> s) { captured = std::move (s); }));
    f.block();

    EXPECT_EQ (f.patcher->log, (Log { "setPreset @1" }));
    ASSERT_NE (captured, nullptr);
    EXPECT_EQ (captured->getDouble ("p0"), 0.3);

    // A direct snapshot outside any block reads the same value.
    auto snapshot = f.engine.getPatcherState();
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (snapshot->getDouble ("p0"), 0.3);
}

TEST (EngineCore, ExceptionInDeliveryLeavesNothingBehindAndDeliversNothingTwice)
{
    EngineFixture f;
    RecordingInterface host (f.engine);
    f.block();
    f.patcher->log.clear();

    bool fail = true;
    f.patcher->onParameter = [&] (ParameterIndex i, number, MillisecondTime)
    {
        if (i == 1 && fail)
            throw std::runtime_error ("patch failed");
    };

    const double now = f.engine.getCurrentTime();
    for (ParameterIndex i = 0; i < 3; ++i)
        f.engine.scheduleEvent (ParameterEvent { i, now + 1, 0, nullptr, nullptr });

    MidiEventList midiOut;
    // Parameter 0 is delivered and parameter 1 throws; the exception must leave the engine outside
    // event delivery.
    EXPECT_THROW (f.block (256, nullptr, &midiOut), std::runtime_error);
    EXPECT_FALSE (f.engine.isDeliveringEvents());

    // No block is running any more: MIDI goes only to the interfaces, outlets arrive at once.
    f.patcher->engineInterface()->sendMidiEvent (0, 0x90, 1, 1, 0);
    EXPECT_EQ (midiOut.size(), 0u);

    RecordingPatcher child;
    child.setEngineAndParent (&f.engine, f.target());
    f.patcher->engineInterface()->sendOutlet (&child, 0, 1, 0);

    fail = false;
    f.patcher->log.clear();
    f.block();

    // The delivered event and the failed one are not delivered again; the rest is.
    EXPECT_EQ (f.patcher->log, (Log { "param 2 0 @" + fmt (now + 1) }));
}

TEST (EngineCore, ExceptionInTheBlockResetsTheBlockState)
{
    EngineFixture f;
    f.block();
    // A throwing process must still clear the block state, or later MIDI and outlets would be
    // treated as if inside a block.
    f.patcher->onProcess = [] { throw std::runtime_error ("process failed"); };

    MidiEventList midiOut;
    EXPECT_THROW (f.block (256, nullptr, &midiOut), std::runtime_error);

    f.patcher->onProcess = nullptr;
    f.patcher->engineInterface()->sendMidiEvent (0, 0x90, 1, 1, 0);
    EXPECT_EQ (midiOut.size(), 0u);

    RecordingPatcher child;
    child.setEngineAndParent (&f.engine, f.target());
    f.patcher->engineInterface()->sendOutlet (&child, 4, 2, 0);
    // With the block state reset, the outlet reaches the patch at once.
    EXPECT_EQ (f.patcher->log, (Log { "outlet now 4 2" }));
}

namespace
{
    /** Reschedules its clock every millisecond and reports a parameter at each tick. */
    struct TickingPatcher : NullPatcher
    {
        int ticks = 0;

        // Each tick sends a report and a MIDI note and schedules the next tick 1 ms later, so the
        // clock keeps feeding all three paths in every block.
        void processClockEvent (MillisecondTime t, ClockId id, bool, number) override
        {
            ++ticks;
            getEngine()->notifyParameterValueChanged (0, t, false);
            getEngine()->sendMidiEvent (0, 0x90, 60, 100, t);
            getEngine()->scheduleClockEvent (getEventTarget(), id, t + 1.0);
        }
    };
}

TEST (EngineCore, SteadyBlocksDoNotAllocate)
{
    if (! VornaskTest::AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    EngineCore engine;
    RecordingInterface host (engine);
    // Reserving the recorders' storage keeps their logging out of the allocation count.
    host.pushed.reserve (10000);
    host.queued.reserve (10000);
    host.queuedCauses.reserve (10000);
    host.calls.reserve (10000);

    auto* patcher = new TickingPatcher();
    engine.setPatcher (UniquePatcherInterfacePtr (patcher));
    engine.prepareToProcess (48000, 128);
    patcher->getEngine()->scheduleClockEvent (patcher->getEventTarget(), 1, 0);

    std::vector<double> l (128), r (128);
    double* outs[] = { l.data(), r.data() };
    // The MIDI output list is sized up front and cleared before each block.
    MidiEventList midiOut (64);

    // Four warm-up blocks let queues and lists reach their steady size before counting starts.
    for (int i = 0; i < 4; ++i)
    {
        midiOut.clear();
        engine.process (nullptr, 0, outs, 2, 128, nullptr, &midiOut);
    }

    const int ticksBefore = patcher->ticks;
    std::size_t allocations = 0;
    {
        VornaskTest::ScopedAllocationCount counting;
        for (int i = 0; i < 8; ++i)
        {
            midiOut.clear();
            engine.process (nullptr, 0, outs, 2, 128, nullptr, &midiOut);
        }
        allocations = counting.allocationsAndFrees();
    }

    // A 128-frame block at 48 kHz lasts 2.667 ms, so eight blocks give about 21 ticks, more than
    // the 16 required.
    EXPECT_GT (patcher->ticks, ticksBefore + 8 * 2);
    EXPECT_EQ (allocations, 0u);
}
