/*
 * Checks the event queues built by makeSingleProducerEventQueue and makeMultiProducerEventQueue.
 * The tests cover first-in, first-out order, when the single-producer queue allocates, that a
 * failed tryDequeue leaves its out argument alone, per-thread order with two concurrent producers,
 * and that destroying a queue also destroys the events still inside it. Two helpers build and read
 * ParameterEvents so that each event can be told apart by its index.
 */
#include "engine/events/EventQueue.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Zarvo;
using VornaskTest::AllocationCounter;
using VornaskTest::ScopedAllocationCount;

namespace
{
// Returns the ParameterEvent as an EventVariant, so callers can pass it straight to enqueue.
EventVariant parameterEvent (ParameterIndex index, double value = 0.0)
{
    ParameterEvent e;
    e.index = index;
    e.value = value;
    return e;
}

ParameterIndex indexOf (const EventVariant& e)
{
    // Precondition: e holds a ParameterEvent, because get is asked for exactly that kind.
    return e.get<ParameterEvent>().index;
}
} // namespace

TEST (EventQueue, SingleProducerHolds255BeforeGrowingAndKeepsOrder)
{
    // Where the hooks cannot count, the allocation expectations below would mean nothing, so the
    // test is skipped.
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation hooks are off under sanitizers";

    // The test expects a fresh queue to hold 255 events without allocating or freeing anything.
    auto queue = makeSingleProducerEventQueue();
    const auto first = parameterEvent (0);

    {
        ScopedAllocationCount count;
        for (ParameterIndex i = 0; i < 255; ++i)
            queue->enqueue (parameterEvent (i));
        EXPECT_EQ (count.allocationsAndFrees(), 0u);
    }
    {
        ScopedAllocationCount count;
        // Only allocations are counted here, and exactly one is expected for the 256th event.
        queue->enqueue (parameterEvent (255));
        EXPECT_EQ (count.count(), 1u) << "the 256th event takes one new block";
    }

    EventVariant out;
    // Order must hold across the point where the queue grew: indexes come out 0 to 255 in turn,
    // then the queue reports empty.
    for (ParameterIndex i = 0; i < 256; ++i)
    {
        ASSERT_TRUE (queue->tryDequeue (out));
        EXPECT_EQ (indexOf (out), i);
    }
    EXPECT_FALSE (queue->tryDequeue (out));

    // The blocks stay in the ring: the same burst again needs no memory.
    ScopedAllocationCount count;
    // Each round fills the queue and then drains it completely, so the ring is empty again before
    // the next round starts.
    for (int round = 0; round < 3; ++round)
    {
        for (ParameterIndex i = 0; i < 700; ++i)
            queue->enqueue (parameterEvent (i));
        for (ParameterIndex i = 0; i < 700; ++i)
            queue->tryDequeue (out);
    }
    EXPECT_EQ (count.allocationsAndFrees(), 0u);
}

TEST (EventQueue, EmptyQueueLeavesOutUntouched)
{
    // Both queue kinds get the same empty-queue check.
    EventQueuePtr queues[] = { makeSingleProducerEventQueue(), makeMultiProducerEventQueue() };
    for (auto& queue : queues)
    {
        // out is pre-filled with a recognisable event (index 42, value 0.5), so any write by a
        // failing tryDequeue would show.
        EventVariant out = parameterEvent (42, 0.5);
        EXPECT_FALSE (queue->tryDequeue (out));
        ASSERT_TRUE (out.is<ParameterEvent>());
        EXPECT_EQ (indexOf (out), 42u);
        EXPECT_EQ (out.get<ParameterEvent>().value, 0.5);
    }
}

TEST (EventQueue, MultiProducerKeepsEachThreadsOrder)
{
    auto queue = makeMultiProducerEventQueue();
    constexpr ParameterIndex perThread = 5000;

    // Each producer uses its thread number as the index and a running count as the value. The
    // consumer can then check order within each thread without assuming any order between threads.
    auto produce = [&] (ParameterIndex thread)
    {
        for (ParameterIndex i = 0; i < perThread; ++i)
            queue->enqueue (parameterEvent (thread, static_cast<double> (i)));
    };

    std::thread a (produce, 0), b (produce, 1);
    a.join();
    b.join();

    // next[k] is the value expected next from thread k. For example, after thread 1's values 0, 1
    // and 2 arrive, next[1] is 3, so a lost or swapped event fails at the first gap.
    double next[2] = { 0.0, 0.0 };
    EventVariant out;
    std::size_t total = 0;
    while (queue->tryDequeue (out))
    {
        const auto& p = out.get<ParameterEvent>();
        ASSERT_LT (p.index, 2u);
        EXPECT_EQ (p.value, next[p.index]) << "thread " << p.index << " out of order";
        next[p.index] = p.value + 1.0;
        ++total;
    }
    // Both producers were joined before the drain, so all 10000 events must be there.
    EXPECT_EQ (total, 2 * perThread);
}

TEST (EventQueue, DestroyingAQueueReleasesWhatItHolds)
{
    // The PresetEvent callback captures a copy of state. After the local reset, the weak_ptr
    // expires only if both queues destroyed the event they still held.
    auto state = std::make_shared<int> (7);
    std::weak_ptr<int> watch = state;

    for (auto makeQueue : { &makeSingleProducerEventQueue, &makeMultiProducerEventQueue })
    {
        auto queue = makeQueue();
        // Enqueued and never dequeued, so the queue goes out of scope with the event still inside
        // it.
        queue->enqueue (PresetEvent (1.0, PresetEvent::Get, {}, [state] (std::shared_ptr<PatcherState>) {}));
    }
    state.reset();
    EXPECT_TRUE (watch.expired());
}
