#pragma once

#include "engine/events/EventVariant.h"

#include <concurrentqueue/concurrentqueue.h>
#include <readerwriterqueue/readerwriterqueue.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

namespace Zarvo
{

/** A lock-free hand-over of elements from producer thread(s) to one consumer thread. */
template <typename T>
class EventQueueBase
{
public:
    virtual ~EventQueueBase() = default;

    /** Copies the element in. Never blocks and never refuses: a full queue grows. */
    virtual void enqueue (const T& element) = 0;

    /** Moves the oldest element into out; false (out untouched) when the queue is empty. */
    virtual bool tryDequeue (T& out) = 0;

    /** Copies the element in when there is room; false (nothing changed) when the queue is
        full. Never allocates, so the audio thread may use it. */
    virtual bool tryEnqueueWithoutGrowing (const T& element) = 0;

    /** How many elements are queued; exact only while no other thread uses the queue. */
    virtual std::size_t sizeApprox() const = 0;
};

namespace detail
{
    /** How many elements each queue engine makes room for when it is built. */
    template <typename Queue>
    struct InitialQueueSize;

    // 255 rather than 256: the ring keeps one slot free, so one block of 256 slots holds it.
    template <typename T, std::size_t maxBlockSize>
    struct InitialQueueSize<moodycamel::ReaderWriterQueue<T, maxBlockSize>>
    {
        static constexpr std::size_t value = 255;
    };

    template <typename T, typename Traits>
    struct InitialQueueSize<moodycamel::ConcurrentQueue<T, Traits>>
    {
        static constexpr std::size_t value = 4 * Traits::BLOCK_SIZE;
    };
} // namespace detail

/** EventQueueBase over one of the moodycamel queue engines.

    Queue is either a single-producer moodycamel::ReaderWriterQueue (one thread at a time
    may enqueue, one may dequeue) or a multi-producer moodycamel::ConcurrentQueue (any
    number of producers; each producing thread's elements keep their order).
*/
template <typename T, typename Queue>
class EventQueue final : public EventQueueBase<T>
{
public:
    EventQueue()
        : queue (detail::InitialQueueSize<Queue>::value)
    {
    }

    /** Room for at least numElements before the queue has to grow. */
    explicit EventQueue (std::size_t numElements)
        : queue (std::max (numElements, detail::InitialQueueSize<Queue>::value))
    {
    }

    void enqueue (const T& element) override
    {
        // The allocating form: adds storage when the current blocks are full. When even that
        // fails the element is lost, which nothing downstream can repair, so it stays silent.
        (void) queue.enqueue (element);
    }

    bool tryDequeue (T& out) override
    {
        return queue.try_dequeue (out);
    }

    bool tryEnqueueWithoutGrowing (const T& element) override
    {
        return queue.try_enqueue (element);
    }

    std::size_t sizeApprox() const override { return queue.size_approx(); }

private:
    Queue queue;
};

template <typename T>
using SingleProducerEventQueue = EventQueue<T, moodycamel::ReaderWriterQueue<T, 512>>;

template <typename T>
using MultiProducerEventQueue = EventQueue<T, moodycamel::ConcurrentQueue<T>>;

using EventQueuePtr = std::unique_ptr<EventQueueBase<EventVariant>>;

/** An event queue for exactly one producing thread at a time. */
EventQueuePtr makeSingleProducerEventQueue();

/** The same with room for at least numElements before it has to grow. */
EventQueuePtr makeSizedSingleProducerEventQueue (std::size_t numElements);

/** An event queue that any number of threads may fill at once. */
EventQueuePtr makeMultiProducerEventQueue();

} // namespace Zarvo
