#include "AsyncTestSupport.h"

#include "engine/core/ParameterInterfaceSync.h"
#include "engine/core/ParameterInterfaceTrigger.h"

#include <gtest/gtest.h>

using namespace VornaskTest;

namespace
{
/** An engine core with the test patcher, prepared for 5 ms blocks. */
struct SyncFixture
{
    SyncFixture()
    {
        core.setPatcher (makeTestPatcher());
        core.prepareToProcess (32000.0, 160);
    }

    void block()
    {
        std::vector<double> a (160), b (160);
        double* outputs[] = { a.data(), b.data() };
        core.process (nullptr, 0, outputs, 2, 160, nullptr, nullptr);
    }

    TestPatcher& patcher() { return installedPatcher (core); }

    EngineCore core;
};
} // namespace

TEST (ParameterInterfaceSync, JoinsAndLeavesTheEngineDirectly)
{
    SyncFixture f;
    RecordingHandler handler;

    {
        auto sync = f.core.createParameterInterface (ParameterEventInterface::sync, &handler);
        EXPECT_NE (dynamic_cast<ParameterInterfaceSync*> (sync.get()), nullptr);
        EXPECT_EQ (handler.getParameterEventInterface(), sync.get());
        ASSERT_EQ (f.core.getParameterInterfaces().size(), 1u);
    }

    EXPECT_TRUE (f.core.getParameterInterfaces().empty());

    // Later reports no longer reach the destroyed interface's handler.
    f.patcher().setValue (1, 0.7);
    EXPECT_TRUE (handler.parameters.empty());

    auto trigger = f.core.createParameterInterface (ParameterEventInterface::trigger, nullptr);
    EXPECT_NE (dynamic_cast<ParameterInterfaceTrigger*> (trigger.get()), nullptr);
}

TEST (ParameterInterfaceSync, ValuesShowOnlyOnceDeliveredAndPastTimesMoveToNow)
{
    SyncFixture f;
    f.block();
    f.block();
    const auto now = f.core.getCurrentTime();
    ASSERT_DOUBLE_EQ (now, 10.0);

    auto sync = f.core.createParameterInterface (ParameterEventInterface::sync, nullptr);

    // A clock already waiting at now: a change scheduled for time 0 goes after it, at now.
    f.core.scheduleClockEvent (f.patcher().getEventTarget(), 7, now);
    sync->setParameterValue (2, 0.25, 0.0);

    EXPECT_EQ (sync->getParameterValue (2), 0.0) << "reads the patcher, which has not seen it yet";
    f.block();
    EXPECT_EQ (sync->getParameterValue (2), 0.25);
    EXPECT_EQ (f.patcher().deliveries, (std::vector<std::string> { "clock7@10", "p2=0.25@10" }));
}

TEST (ParameterInterfaceSync, PresetGetIsAnsweredBeforeScheduleReturns)
{
    SyncFixture f;
    f.patcher().values[1] = 0.75;
    auto sync = f.core.createParameterInterface (ParameterEventInterface::sync, nullptr);

    std::shared_ptr<PatcherState> captured;
    sync->scheduleEvent (PresetEvent (0, PresetEvent::Get, {}, [&] (std::shared_ptr<PatcherState> s) { captured = std::move (s); }));

    ASSERT_NE (captured, nullptr);
    EXPECT_EQ (captured->getSubState ("p1").getDouble ("value"), 0.75);
}

TEST (ParameterInterfaceSync, EchoesOfItsOwnChangesAreDropped)
{
    SyncFixture f;
    RecordingHandler mine, theirs;
    auto sync = f.core.createParameterInterface (ParameterEventInterface::sync, &mine);
    auto other = f.core.createParameterInterface (ParameterEventInterface::sync, &theirs);

    // The first report tells this interface the value; the same change again is an echo it
    // already knows. The other interface hears both, marked with the interface that made them.
    sync->setParameterValue (0, 0.5, 0);
    f.block();
    sync->setParameterValue (0, 0.5, 0);
    f.block();
    EXPECT_EQ (mine.valuesOf (0), std::vector<double> { 0.5 });
    ASSERT_EQ (theirs.parameters.size(), 2u);
    EXPECT_EQ (theirs.parameters[1].source, sync.get());
    EXPECT_EQ (theirs.parameters[1].value, 0.5);
    mine.clear();

    // Constrained by the patch: not an echo, so it comes back with the patch's value.
    sync->setParameterValue (0, 3.0, 0);
    f.block();
    ASSERT_EQ (mine.parameters.size(), 1u);
    EXPECT_EQ (mine.parameters[0].value, 1.0);

    // A change the patch makes by itself reaches both, each marked with itself as source.
    mine.clear();
    theirs.clear();
    f.patcher().setValue (3, 0.125);
    ASSERT_EQ (mine.parameters.size(), 1u);
    ASSERT_EQ (theirs.parameters.size(), 1u);
    EXPECT_EQ (mine.parameters[0].source, sync.get());
    EXPECT_EQ (theirs.parameters[0].source, other.get());
}

TEST (ParameterInterfaceSync, WithoutHandlerEventsStillApplyAndReportsAreDropped)
{
    SyncFixture f;
    auto sync = f.core.createParameterInterface (ParameterEventInterface::sync, nullptr);
    sync->setParameterValue (1, 0.5, 0);
    f.block();
    EXPECT_EQ (f.patcher().values[1], 0.5);
}

TEST (ParameterInterfaceTrigger, AppliesAtOnceWithoutMovingTime)
{
    SyncFixture f;
    f.block();
    RecordingHandler handler;
    auto trigger = f.core.createParameterInterface (ParameterEventInterface::trigger, &handler);

    trigger->setParameterValue (1, 0.5, 0.0);   // in the past: delivered now
    EXPECT_EQ (f.patcher().values[1], 0.5);
    EXPECT_EQ (trigger->getParameterValue (1), 0.5);
    EXPECT_DOUBLE_EQ (f.core.getCurrentTime(), 5.0);

    // The trigger delivers up to the event's own time: a host driving by triggers asks for
    // the moment it wants, and the engine's clock stays where it is.
    trigger->setParameterValue (2, 0.5, 100.0);
    EXPECT_EQ (f.patcher().values[2], 0.5);
    EXPECT_EQ (f.patcher().deliveries.back(), "p2=0.5@100");
    EXPECT_DOUBLE_EQ (f.core.getCurrentTime(), 5.0);
}

TEST (ParameterInterfaceTrigger, NoNestedDeliveryFromInsideAHandler)
{
    SyncFixture f;
    auto trigger = f.core.createParameterInterface (ParameterEventInterface::trigger, nullptr);

    // While p0 is being delivered, the patch side asks the trigger for another change.
    bool nested = false;
    f.patcher().onParameterEvent = [&] (ParameterIndex i, double)
    {
        if (i == 0)
        {
            trigger->setParameterValue (1, 0.5, f.core.getCurrentTime());
            nested = f.patcher().values[1] == 0.5;
        }
    };

    trigger->setParameterValue (0, 0.25, 0);
    EXPECT_FALSE (nested) << "the second change must wait for the running delivery";
    EXPECT_EQ (f.patcher().values[1], 0.5) << "and is delivered later in the same run";
}

TEST (ParameterInterfaceTrigger, ScheduleCallbackGoesToTheEngine)
{
    SyncFixture f;
    auto trigger = f.core.createParameterInterface (ParameterEventInterface::trigger, nullptr);
    auto sync = f.core.createParameterInterface (ParameterEventInterface::sync, nullptr);

    std::vector<double> times;
    sync->setScheduleCallback ([&] (double t) { times.push_back (-t); });   // ignored
    trigger->setScheduleCallback ([&] (double t) { times.push_back (t); });

    f.core.scheduleClockEvent (f.patcher().getEventTarget(), 1, 12.5);
    EXPECT_EQ (times, std::vector<double> { 12.5 });
}
