/*
 * Schedules through the synchronous interface, then has the engine deliver what is due by the
 * event's time, holding its process data references for that run.
 */
#include "engine/core/ParameterInterfaceTrigger.h"

#include "engine/core/EngineCore.h"
#include "engine/vocabulary/ScopeExit.h"

#include <utility>

namespace Zarvo
{

void ParameterInterfaceTrigger::scheduleEvent (EventVariant event)
{
    if (event.isValueless())
        return;

    // Read before the event is moved away.
    const auto requestedTime = getEventTime (event);
    ParameterInterfaceSync::scheduleEvent (std::move (event));

    if (engine.isDeliveringEvents())
        return;

    engine.beginProcessDataRefs();
    auto endDataRefs = onScopeExit ([this] { engine.endProcessDataRefs(); });

    engine.processEventsUntil (requestedTime);
}

void ParameterInterfaceTrigger::setScheduleCallback (ScheduleCallback callback)
{
    engine.setScheduleCallback (std::move (callback));
}

} // namespace Zarvo
