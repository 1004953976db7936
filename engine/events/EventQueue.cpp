/*
 * Factories that hide which moodycamel engine backs an event queue; callers only see
 * EventQueueBase through an EventQueuePtr.
 */
#include "engine/events/EventQueue.h"

namespace Zarvo
{

EventQueuePtr makeSingleProducerEventQueue()
{
    return std::make_unique<SingleProducerEventQueue<EventVariant>>();
}

// Requests below 255 still get 255 slots.
EventQueuePtr makeSizedSingleProducerEventQueue (std::size_t numElements)
{
    return std::make_unique<SingleProducerEventQueue<EventVariant>> (numElements);
}

EventQueuePtr makeMultiProducerEventQueue()
{
    return std::make_unique<MultiProducerEventQueue<EventVariant>>();
}

} // namespace Zarvo
