/*
 * Checks how the engine parks events aimed at a target and lets another target claim them. The
 * calls involved are parkTargetedEvents, rescheduleParkedEvents and dropParkedEvents, plus
 * rescheduleEventsForTarget during a patcher swap. NamedTarget writes each clock or MIDI call into
 * a log shared with the fixture's patcher, whose parameter entries land in the same log. One
 * vector therefore shows the order of delivery across every target and the patcher.
 */
#include "EngineTestSupport.h"

#include "engine/core/Engine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace VornaskTest;

using Log = std::vector<std::string>;

namespace
{
/** A patch object that writes its clocks into a log it shares with others. */
struct NamedTarget : EventTarget
{
    // Holds the log by reference, so the log must outlive the target.
    NamedTarget (std::string n, Log& l) : name (std::move (n)), log (l) {}

    void processMidiEvent (MillisecondTime t, std::int32_t, const std::uint8_t*, std::size_t) override
    {
        log.push_back (name + " midi @" + fmt (t));
    }

    void processClockEvent (MillisecondTime t, ClockId id, bool, number) override
    {
        // An entry reads like "C clock 1 @1" for clock id 1 delivered to C at 1 ms.
        log.push_back (name + " clock " + std::to_string (id) + " @" + fmt (t));
    }

    std::string name;
    Log& log;
};
} // namespace

TEST (EventScheduling, ParkedEventsComeBackOnlyWhereClaimedAndBehindEqualTimes)
{
    enum Who { A, B, C, D };
    struct Claim { Who from, to; };
    struct Case
    {
        const char* name;
        std::vector<Claim> claims;
        bool dropFirst;
        Log expected;
    };

    // Each case lists (from, to) claims applied after parking, and the log expected after one
    // block. In "claimed by a new target", A's clocks at 1 and 3 move to C. B's clock at 2 is
    // never claimed and is dropped. The two parameter events at 2 sit between C's clocks.
    const Case cases[] = {
        { "unclaimed events are dropped", {}, false,
          { "param 0 0 @2", "param 1 0 @2" } },
        { "claimed by a new target", { { A, C } }, false,
          { "C clock 1 @1", "param 0 0 @2", "param 1 0 @2", "C clock 3 @3" } },
        { "claimed by the same target", { { B, B } }, false,
          { "param 0 0 @2", "param 1 0 @2", "B clock 2 @2" } },
        { "parked events stay parked for a second claim", { { A, C }, { A, D } }, false,
          { "C clock 1 @1", "D clock 1 @1", "param 0 0 @2", "param 1 0 @2", "C clock 3 @3", "D clock 3 @3" } },
        { "nothing to claim once dropped", { { A, C }  }, true,
          { "param 0 0 @2", "param 1 0 @2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (48000, 1024); // one block covers 0 .. 21.3 ms
        auto& log = f.patcher->log;
        NamedTarget targets[] = { { "A", log }, { "B", log }, { "C", log }, { "D", log } };

        f.engine.scheduleClockEvent (&targets[A], 1, 1);
        f.engine.scheduleEvent (ParameterEvent { 0, 2, 0, nullptr, nullptr });
        f.engine.scheduleClockEvent (&targets[B], 2, 2);
        f.engine.scheduleClockEvent (&targets[A], 3, 3);
        // Three clocks were scheduled here; whatever else is pending is untargeted.
        const auto untargeted = f.engine.getNumPendingEvents() - 3;

        // Parking takes exactly the three targeted clocks out of the pending set and leaves the
        // parameter event.
        f.engine.parkTargetedEvents();
        EXPECT_EQ (f.engine.getNumPendingEvents(), untargeted);

        // Scheduled meanwhile, as a new patcher's start-up events are: claims land behind it.
        f.engine.scheduleEvent (ParameterEvent { 1, 2, 0, nullptr, nullptr });

        // In the dropFirst case the parked events are discarded before any claim, so the claim
        // that follows finds nothing.
        if (c.dropFirst)
            f.engine.dropParkedEvents();

        // Claims run in list order. Two claims from A each bring back their own copy, which shows
        // that a claim does not use up the parked events.
        for (const auto& claim : c.claims)
            f.engine.rescheduleParkedEvents (&targets[claim.from], &targets[claim.to]);

        // After this drop the parked events are gone for good.
        f.engine.dropParkedEvents();
        f.engine.rescheduleParkedEvents (&targets[A], &targets[D]); // too late: nothing comes back
        f.block (1024);

        EXPECT_EQ (log, c.expected);
        // Every event was either delivered in the block or dropped, so nothing may stay pending.
        EXPECT_EQ (f.engine.getNumPendingEvents(), 0u);
    }
}

TEST (EventScheduling, OnlyAnIncomingPatcherClaimsTheOutgoingOnesEvents)
{
    Engine engine;
    auto* first = new RecordingPatcher();
    engine.setPatcher (UniquePatcherInterfacePtr (first));
    engine.prepareToProcess (48000, 1024);

    Log log;
    NamedTarget outgoing ("old", log), incoming ("new", log);

    // Outside a swap a claim changes nothing: the clock stays where and when it was.
    engine.scheduleClockEvent (&outgoing, 1, 2);
    const auto pending = engine.getNumPendingEvents();
    engine.rescheduleEventsForTarget (&outgoing, &incoming);
    // The one-argument form brings the clocks back for the outgoing target itself, which is where
    // the "old clock" entries in the final log come from.
    engine.rescheduleEventsForTarget (&outgoing);
    EXPECT_EQ (engine.getNumPendingEvents(), pending);

    // During the swap each form brings back a copy of every parked clock of the old target.
    engine.scheduleClockEvent (&outgoing, 2, 3);
    auto* second = new RecordingPatcher();
    // onInitialize runs inside setPatcher, the only window in which parked events can be claimed.
    second->onInitialize = [&]
    {
        engine.rescheduleEventsForTarget (&outgoing, &incoming);
        engine.rescheduleEventsForTarget (&outgoing);
    };

    ASSERT_TRUE (engine.setPatcher (UniquePatcherInterfacePtr (second)));

    // After the swap the parked events are gone: a late claim brings nothing back.
    const auto afterSwap = engine.getNumPendingEvents();
    engine.rescheduleEventsForTarget (&outgoing, &incoming);
    EXPECT_EQ (engine.getNumPendingEvents(), afterSwap);

    std::vector<double> l (1024), r (1024);
    double* outs[] = { l.data(), r.data() };
    // One 1024-sample block at 48 kHz covers the clocks at 2 and 3 ms.
    engine.process (nullptr, 0, outs, 2, 1024, nullptr, nullptr);

    // Clock 1 stayed with the old target, so the swap parked it along with clock 2, and both came
    // back. At each time "new" comes before "old" because the two-argument claim ran first in
    // onInitialize.
    EXPECT_EQ (log, (Log { "new clock 1 @2", "old clock 1 @2", "new clock 2 @3", "old clock 2 @3" }));
}
