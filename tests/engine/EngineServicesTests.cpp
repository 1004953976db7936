/*
 * Tests the services a patcher reaches through its engine interface: MIDI output, outlet values,
 * clock scheduling and flushing, parameter reports, host reports, data-ref updates and the current
 * time. Each test builds an EngineFixture, hooks the recording patcher's onProcess or onParameter
 * so that engine-interface calls happen inside a block or a delivery, runs blocks with f.block,
 * and compares the patcher's log strings, the MIDI output list or what RecordingInterface objects
 * were pushed. Several tests make the same call again outside any block, to show how the engine
 * treats it when no block or delivery is under way.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace VornaskTest;

using Log = std::vector<std::string>;

namespace
{
    // Turns each event into a vector of only its first length bytes, so a whole output list
    // compares in one EXPECT_EQ and a wrong length shows up as a vector of the wrong size.
    std::vector<std::vector<int>> bytesOf (const MidiEventList& midi)
    {
        std::vector<std::vector<int>> result;
        for (const auto& m : midi)
        {
            std::vector<int> bytes;
            for (std::size_t i = 0; i < m.length; ++i)
                bytes.push_back (m.data[i]);
            result.push_back (bytes);
        }
        return result;
    }
}

// Follows the MIDI rule for message size. Channel statuses 0xc0 to 0xdf, and 0xf1 and 0xf3, give 2
// bytes. 0xf6 and 0xf8 to 0xff give 1 byte. Other channel statuses give 3 bytes. This engine also
// gives 3 bytes for 0xf0 and 0xf2.
TEST (EngineServices, MidiLengthFollowsTheStatusByte)
{
    struct Case { int status; std::size_t length; };
    const Case cases[] = {
        { 0xc3, 2 }, { 0xd0, 2 }, { 0xdf, 2 }, { 0xf1, 2 }, { 0xf3, 2 },
        { 0xf6, 1 }, { 0xf8, 1 }, { 0xff, 1 },
        { 0x90, 3 }, { 0xb0, 3 }, { 0xe0, 3 }, { 0xf2, 3 }, { 0xbf, 3 }, { 0xf0, 3 },
    };

    EngineFixture f;
    // Registered only so an interface exists while MIDI is sent; nothing pushed to it is checked
    // here.
    RecordingInterface host (f.engine);

    for (const auto& c : cases)
    {
        MidiEventList out;
        // Runs inside f.block's process call, where out is the block's output list; the lambda is
        // replaced each iteration and reads c by reference.
        f.patcher->onProcess = [&] { f.patcher->engineInterface()->sendMidiEvent (0, c.status, 5, 0, 0); };
        f.block (256, nullptr, &out);

        ASSERT_EQ (out.size(), 1u) << c.status;
        EXPECT_EQ (out[0].length, c.length) << c.status;
        EXPECT_EQ (out[0].data[0], c.status);
        EXPECT_EQ (out[0].data[1], 5); // all three bytes kept
    }
}

TEST (EngineServices, MidiOutputIsRaisedToNowAndReachesEveryInterface)
{
    EngineFixture f;
    RecordingInterface a (f.engine), b (f.engine);
    f.block();
    // Taken after one block, so now is the start of the next block, the one in which the event is
    // sent.
    const double now = f.engine.getCurrentTime();

    MidiEventList out;
    // now - 1 lies before the block's start, which is why the output is expected at now rather
    // than at the requested time.
    f.patcher->onProcess = [&] { f.patcher->engineInterface()->sendMidiEvent (2, 0xc3, 5, 0, now - 1); };
    f.block (256, nullptr, &out);
    f.patcher->onProcess = nullptr;

    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].time, now);
    EXPECT_EQ (out[0].port, 2);
    EXPECT_EQ (a.pushedOf<MidiEvent>().size(), 1u);
    EXPECT_EQ (b.pushedOf<MidiEvent>().size(), 1u);

    // Outside a block there is no output list, but the interfaces still hear it.
    f.patcher->engineInterface()->sendMidiEvent (0, 0x90, 60, 100, 0);
    // The list handed to block is only written during that block, so the later send leaves it at
    // one event.
    EXPECT_EQ (out.size(), 1u);
    EXPECT_EQ (a.pushedOf<MidiEvent>().size(), 2u);
}

TEST (EngineServices, MidiListIsCutIntoThreesWithDefinedBytes)
{
    EngineFixture f;
    MidiEventList out;

    f.patcher->onProcess = [&]
    {
        // 144, 60, 100 and 128, 60, 0 fill two groups of three; the 248 left over becomes a
        // one-byte event.
        f.patcher->engineInterface()->sendMidiEventList (0, list { 144, 60, 100, 128, 60, 0, 248 }, 0);
        // Bytes come from truncating toward zero and wrapping modulo 256: 300.7 gives 300, and 300
        // - 256 = 44 = 0x2c; -1 gives 0xff; -0.5 truncates to 0; 255.9 gives 0xff as a last group
        // of one.
        f.patcher->engineInterface()->sendMidiEventList (1, list { 300.7, -1, -0.5, 255.9 }, 0);

        const double inf = std::numeric_limits<double>::infinity();
        // NaN and both infinities become 0, 513 wraps to 1, and the two huge values are checked
        // against the fmod results computed below; an empty list sends nothing.
        f.patcher->engineInterface()->sendMidiEventList (2, list { std::nan (""), inf, -inf, 1e300, -1e300, 513 }, 0);
        f.patcher->engineInterface()->sendMidiEventList (3, list {}, 0);
    };
    f.block (256, nullptr, &out);

    // Computed with fmod rather than written out, so the expectation follows the same double
    // arithmetic whatever residue it yields.
    const auto huge = static_cast<int> (std::fmod (1e300, 256.0));
    // fmod keeps the sign of -1e300, so the & 0xff maps the negative remainder into 0..255 as a
    // wrapped byte.
    const auto hugeNegative = static_cast<int> (std::fmod (-1e300, 256.0)) & 0xff;

    EXPECT_EQ (bytesOf (out), (std::vector<std::vector<int>> {
        { 0x90, 0x3c, 0x64 }, { 0x80, 0x3c, 0x00 }, { 0xf8 },
        { 0x2c, 0xff, 0x00 }, { 0xff },
        { 0, 0, 0 }, { huge, hugeNegative, 1 },
    }));

    for (const auto& m : out)
        EXPECT_EQ (m.time, 0);
}

TEST (EngineServices, OutletValuesDuringTheBlockArriveOneMaximumBlockLater)
{
    // Block size 128 at 48000 Hz: one maximum block is 128 samples, about 2.67 ms.
    EngineFixture f (48000, 128);
    RecordingPatcher child;
    // The child's parent is the fixture's patcher target, so sendOutlet from the child is
    // delivered to the recording patcher.
    child.setEngineAndParent (&f.engine, f.target());

    f.block (128);
    const double now = f.engine.getCurrentTime();
    f.patcher->log.clear();

    f.patcher->onProcess = [&] { f.patcher->engineInterface()->sendOutlet (&child, 3, 0.5, 10); };
    f.block (128);
    f.patcher->onProcess = nullptr;
    // During the block nothing is logged; the value is held for a later block.
    EXPECT_TRUE (f.patcher->log.empty());

    f.block (128);
    f.block (128);
    // Expected at now plus 138 samples at 48000 Hz, about 2.875 ms: 128 of those samples are one
    // maximum block.
    EXPECT_EQ (f.patcher->log, (Log { "outlet 3 0.5 @" + fmt (now + 138 * (1000.0 / 48000)) }));

    f.patcher->log.clear();
    f.patcher->engineInterface()->sendOutlet (&child, 1, 2, 10);
    // Outside a block the outlet is delivered at once through processOutletAtCurrentTime, logged
    // without a time.
    EXPECT_EQ (f.patcher->log, (Log { "outlet now 1 2" }));
}

TEST (EngineServices, OutletFromASenderWithoutParentIsIgnored)
{
    EngineFixture f;
    // The installed patcher has no parent, and a null sender has none either; two blocks then show
    // that no delayed delivery turns up.
    f.patcher->engineInterface()->sendOutlet (f.patcher, 0, 1, 0);
    f.patcher->engineInterface()->sendOutlet (nullptr, 0, 1, 0);
    f.patcher->onProcess = [&] { f.patcher->engineInterface()->sendOutlet (f.patcher, 0, 1, 0); };
    f.block();
    f.block();
    EXPECT_TRUE (f.patcher->log.empty());
}

TEST (EngineServices, FlushDuringDeliveryLooksOnlyAfterTheDeliveredEvent)
{
    EngineFixture f (48000, 1024);
    auto* engine = f.patcher->engineInterface();
    auto* t = f.patcher->getEventTarget();
    RecordingPatcher other;
    auto* otherTarget = other.getEventTarget();

    // Fires while the event at time 3 is being delivered, so the flush starts from that point in
    // the pending list.
    f.patcher->onParameter = [&] (ParameterIndex i, number, MillisecondTime)
    {
        if (i == 2)
            engine->flushClockEvents (t, 7, true);
    };

    engine->scheduleClockEvent (t, 7, 1);              // before the delivered event: left alone
    // Index 1 at 2 ms with value 0 and no source.
    f.engine.scheduleEvent (ParameterEvent { 1, 2, 0, nullptr, nullptr });
    f.engine.scheduleEvent (ParameterEvent { 2, 3, 0, nullptr, nullptr });
    engine->scheduleClockEvent (t, 7, 4);              // flushed and delivered at once
    engine->scheduleClockEvent (otherTarget, 7, 4.5);  // another target: stays, delivered in turn
    engine->scheduleClockEvent (t, 7, 50);             // a later block: delivered at once, own time
    // 1024 frames at 48000 Hz cover about 21.3 ms, so the clock at 50 belongs to a later block yet
    // is still logged here by the flush.
    f.block (1024);

    EXPECT_EQ (f.patcher->log, (Log { "clock 7 @1", "param 1 0 @2", "param 2 0 @3", "clock 7 @4", "clock 7 @50" }));
    EXPECT_EQ (other.log, (Log { "clock 7 @4.5" }));
    // Nothing is left, not even the clock scheduled at 50.
    EXPECT_EQ (f.engine.getNumPendingEvents(), 0u);
}

TEST (EngineServices, FlushWithValueMatchesExactlyAndTreatsNoValueAsZero)
{
    EngineFixture f;
    auto* engine = f.patcher->engineInterface();
    auto* t = f.patcher->getEventTarget();

    engine->scheduleClockEvent (t, 7, 1);
    engine->scheduleClockEventWithValue (t, 7, 2, 0);
    engine->scheduleClockEventWithValue (t, 7, 3, 0.5);
    // Value 0.5 and NaN must survive: the 0 flush takes both the valueless clock and the value-0
    // clock, and execute false removes them without delivering.
    engine->scheduleClockEventWithValue (t, 7, 4, std::nan (""));
    engine->flushClockEventsWithValue (t, 7, 0, false);
    engine->flushClockEventsWithValue (t, 7, std::nan (""), false); // NaN never matches
    f.block();

    EXPECT_EQ (f.patcher->log, (Log { "clock 7 0.5 @3", "clock 7 nan @4" }));
}

TEST (EngineServices, FlushWithExecuteSurvivesAHandlerThatReschedules)
{
    EngineFixture f (48000, 1024);
    auto* engine = f.patcher->engineInterface();
    auto* t = f.patcher->getEventTarget();
    int clocks = 0;

    // Each flushed clock schedules the same clock again for right now.
    f.patcher->onClock = [&] (ClockId id, MillisecondTime time)
    {
        // Caps rescheduling at 49, so the test would still end if the flush went on to run the
        // clocks its handler adds; as checked, only the two flushed ones run.
        if (++clocks < 50)
            engine->scheduleClockEvent (t, id, time);
    };

    engine->scheduleClockEvent (t, 7, 100);
    engine->scheduleClockEvent (t, 7, 200);
    engine->scheduleClockEvent (t, 8, 150);
    // Called outside any block, so the flushed clocks are delivered at once; clock 8 is a
    // different id and stays.
    engine->flushClockEvents (t, 7, true);

    EXPECT_EQ (f.patcher->log, (Log { "clock 7 @100", "clock 7 @200" }));
    // The two new ones and the other clock wait in the list.
    EXPECT_EQ (f.engine.getNumPendingEvents(), 2u + 1u + 2u); // with the two start-up events
}

TEST (EngineServices, ScheduleCallbackSeesEveryClockTime)
{
    EngineFixture f;
    std::vector<double> times;
    // Called once per scheduled clock with its time, before any block runs.
    f.engine.setScheduleCallback ([&] (MillisecondTime t) { times.push_back (t); });
    f.patcher->engineInterface()->scheduleClockEvent (f.patcher->getEventTarget(), 1, 3);
    f.patcher->engineInterface()->scheduleClockEventWithValue (f.patcher->getEventTarget(), 1, 5, 2);
    EXPECT_EQ (times, (std::vector<double> { 3, 5 }));
}

TEST (EngineServices, ParameterReportsCarryTheSourceOfTheirCause)
{
    EngineFixture f;
    RecordingInterface a (f.engine), host (f.engine);
    f.block();

    for (bool ignoreValue : { false, true })
    {
        host.queuedCauses.clear();
        f.patcher->onParameter = [&] (ParameterIndex i, number v, MillisecondTime)
        {
            // Called from inside delivery of the event whose source is a, so the report can carry
            // that event as its cause.
            f.patcher->engineInterface()->notifyParameterValueChanged (i, v, ignoreValue);
        };
        f.engine.scheduleEvent (ParameterEvent { 2, 0, 0.5, &a, nullptr });
        f.block();

        ASSERT_EQ (host.queuedCauses.size(), 1u);
        EXPECT_EQ (host.queuedCauses[0].source, ignoreValue ? nullptr : &a);
        // With ignoreValue true the cause has no source and its index is the largest
        // ParameterIndex.
        EXPECT_EQ (host.queuedCauses[0].index, ignoreValue ? std::numeric_limits<ParameterIndex>::max() : 2u);
    }

    // Outside any delivery the cause is empty.
    host.queuedCauses.clear();
    f.patcher->engineInterface()->notifyParameterValueChanged (1, 1, false);
    ASSERT_EQ (host.queuedCauses.size(), 1u);
    EXPECT_EQ (host.queuedCauses[0].source, nullptr);
    // A report made outside any delivery has a cause with no source and time 0.
    EXPECT_EQ (host.queuedCauses[0].time, 0);
}

TEST (EngineServices, HostReportsGoToEveryInterfaceAtNow)
{
    EngineFixture f;
    RecordingInterface a (f.engine), b (f.engine);
    f.block();
    const double now = f.engine.getCurrentTime();
    auto* engine = f.patcher->engineInterface();

    // These reports take no time argument and are stamped with now, the current engine time.
    engine->sendTempoEvent (120);
    engine->sendTransportEvent (1);
    engine->sendBeatTimeEvent (4);
    engine->sendTimeSignatureEvent (7, 8);
    engine->sendNumberMessage (11, 12, 0.5, now + 3);
    engine->sendBangMessage (11, 12, now + 4);
    engine->sendListMessage (11, 12, list { 1, 2 }, now + 5);

    for (auto* i : { &a, &b })
    {
        EXPECT_EQ (i->pushedOf<TempoEvent>().at (0).time, now);
        EXPECT_EQ (i->pushedOf<TransportEvent>().at (0).state, 1);
        EXPECT_EQ (i->pushedOf<BeatTimeEvent>().at (0).beatTime, 4);
        // Only the denominator is checked of the 7/8 signature.
        EXPECT_EQ (i->pushedOf<TimeSignatureEvent>().at (0).denominator, 8);

        const auto messages = i->pushedOf<MessageEvent>();
        ASSERT_EQ (messages.size(), 3u);
        EXPECT_EQ (messages[0].number, 0.5);
        EXPECT_EQ (messages[0].time, now + 3); // messages keep their own time
        EXPECT_EQ (messages[1].kind, MessageEvent::Bang);
        EXPECT_EQ ((*messages[2].list)[1], 2);
    }

    // Each interface gets a list of its own.
    EXPECT_NE (a.pushedOf<MessageEvent>()[2].list, b.pushedOf<MessageEvent>()[2].list);
    // None of these reports is delivered to the patcher.
    EXPECT_TRUE (f.patcher->log.empty());
}

TEST (EngineServices, ParameterChangesAndBangsAreScheduledFromNow)
{
    EngineFixture f;
    f.block();
    const double now = f.engine.getCurrentTime();
    // Change to 0.25 at 1.5 ms after now; the bang's 0 puts it at now.
    f.patcher->engineInterface()->scheduleParameterChange (2, 0.25, 1.5);
    f.patcher->engineInterface()->scheduleParameterBang (3, 0);
    f.engine.scheduleEvent (TimeSignatureEvent { now, 7, 8 });
    f.block();

    // The bang and the time signature both fall at now and come out in the order they were
    // scheduled; the change at now + 1.5 comes last.
    EXPECT_EQ (f.patcher->log, (Log { "bang 3 @" + fmt (now), "timesig 7/8 @" + fmt (now),
                                      "param 2 0.25 @" + fmt (now + 1.5) }));
}

TEST (EngineServices, DataRefUpdatesAreImmediateDuringDelivery)
{
    EngineFixture f;
    f.block();
    const double now = f.engine.getCurrentTime();

    f.patcher->onParameter = [&] (ParameterIndex, number, MillisecondTime) { f.patcher->engineInterface()->sendDataRefUpdated (4); };
    f.engine.scheduleEvent (ParameterEvent { 0, now + 2, 0, nullptr, nullptr });
    f.block();
    // The update is logged right after the parameter event, stamped with that event's time, now +
    // 2.
    EXPECT_EQ (f.patcher->log, (Log { "param 0 0 @" + fmt (now + 2), "dataref 4 @" + fmt (now + 2) }));

    f.patcher->log.clear();
    f.patcher->engineInterface()->sendDataRefUpdated (5);
    // Sent outside a block, the update waits for the next block.
    EXPECT_TRUE (f.patcher->log.empty());
    f.block();
    // After the block the current time has moved 256 frames on, so subtracting 256 samples' worth
    // of milliseconds gives the block's start, where the update was logged.
    EXPECT_EQ (f.patcher->log, (Log { "dataref 5 @" + fmt (f.engine.getCurrentTime() - 256 * (1000.0 / 48000)) }));
}

TEST (EngineServices, CurrentTimeIsTheBlockStartDuringDeliveryAndProcessing)
{
    EngineFixture f;
    f.block();
    const double start = f.engine.getCurrentTime();
    std::vector<double> seen;

    f.patcher->onParameter = [&] (ParameterIndex, number, MillisecondTime) { seen.push_back (f.patcher->engineInterface()->getCurrentTime()); };
    f.patcher->onProcess = [&] { seen.push_back (f.patcher->engineInterface()->getCurrentTime()); };
    // Scheduled 3 ms into the block, yet the delivery reads the block's start, like processing
    // does.
    f.engine.scheduleEvent (ParameterEvent { 0, start + 3, 0, nullptr, nullptr });
    f.block();

    EXPECT_EQ (seen, (std::vector<double> { start, start }));
}
