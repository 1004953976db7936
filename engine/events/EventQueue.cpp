#include "engine/events/EventQueue.h"

namespace Zarvo
{

EventQueuePtr makeSingleProducerEventQueue()
{
    return std::make_unique<SingleProducerEventQueue<EventVariant>>();
}

EventQueuePtr makeMultiProducerEventQueue()
{
    return std::make_unique<MultiProducerEventQueue<EventVariant>>();
}

} // namespace Zarvo
