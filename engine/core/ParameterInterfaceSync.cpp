/*
 * A synchronous parameter interface that registers itself with the engine core, passes name, info,
 * value and conversion queries straight through, and sends scheduled events to the engine stamped
 * no earlier than its current time. Reports come back through queueParameterNotification, which
 * drops the echo of this interface's own unchanged set and hands the rest to pushEvent. pushEvent
 * calls the handler on the reporting thread and records each reported parameter value in a local
 * cache. That cache serves only the echo check: getParameterValue reads the engine.
 */
#include "engine/core/ParameterInterfaceSync.h"

#include "engine/core/EngineCore.h"
#include "engine/events/EventHandler.h"

#include <cmath>
#include <utility>

namespace Zarvo
{

ParameterInterfaceSync::ParameterInterfaceSync (EngineCore& e, EventHandler* h)
    : engine (e), handler (h)
{
    // The engine can reach this object from this registration until the destructor removes it.
    engine.addParameterInterface (this);

    if (handler != nullptr)
        handler->setParameterEventInterface (this);

    // Fills the cache that the echo check in queueParameterNotification compares against.
    refreshParameterValues();
}

ParameterInterfaceSync::~ParameterInterfaceSync()
{
    engine.removeParameterInterface (this);
}

//==============================================================================
ParameterIndex ParameterInterfaceSync::getNumParameters() const                        { return engine.getNumParameters(); }
const char* ParameterInterfaceSync::getParameterName (ParameterIndex index) const      { return engine.getParameterName (index); }
const char* ParameterInterfaceSync::getParameterId (ParameterIndex index) const        { return engine.getParameterId (index); }
void ParameterInterfaceSync::getParameterInfo (ParameterIndex index, ParameterInfo* info) const { engine.getParameterInfo (index, info); }
number ParameterInterfaceSync::getParameterValue (ParameterIndex index) const          { return engine.getParameterValue (index); }

void ParameterInterfaceSync::setParameterValue (ParameterIndex index, number value, MillisecondTime time)
{
    // Through the most derived scheduleEvent: a trigger interface applies the change at once.
    scheduleEvent (ParameterEvent { index, time, value, this, nullptr });
}

number ParameterInterfaceSync::convertToNormalizedParameterValue (ParameterIndex index, number value) const
{
    return engine.convertToNormalizedParameterValue (index, value);
}

number ParameterInterfaceSync::convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const
{
    return engine.convertFromNormalizedParameterValue (index, normalizedValue);
}

number ParameterInterfaceSync::constrainParameterValue (ParameterIndex index, number value) const
{
    return engine.constrainParameterValue (index, value);
}

//==============================================================================
void ParameterInterfaceSync::scheduleEvent (EventVariant event)
{
    if (event.isValueless())
        return;

    const auto now = engine.getCurrentTime();

    // An event stamped in the past is moved up to now: time 5 with the engine at 12 is scheduled
    // at 12.
    if (now > getEventTime (event))
        setEventTime (event, now);

    // A preset Get is served by the engine at once instead of being queued.
    if (const auto* preset = event.getIf<PresetEvent>(); preset != nullptr && preset->kind == PresetEvent::Get)
    {
        engine.processPresetEvent (*preset);
        return;
    }

    engine.scheduleEvent (std::move (event));
}

//==============================================================================
void ParameterInterfaceSync::refreshParameterValues()
{
    const auto n = engine.getNumParameters();
    // Existing entries are kept and new ones start at 0 until the loop below overwrites every
    // entry.
    values.resize (static_cast<std::size_t> (n), 0.0);

    for (ParameterIndex i = 0; i < n; ++i)
        values[static_cast<std::size_t> (i)] = engine.getParameterValue (i);
}

void ParameterInterfaceSync::queueParameterNotification (const ParameterEvent& cause, ParameterIndex index, number value)
{
    // NaN never equals itself, so two NaNs also count as the same value.
    const auto sameValue = cause.value == value || (std::isnan (cause.value) && std::isnan (value));

    // The echo of this interface's own change, which the patch took as it was.
    if (cause.source == this && cause.index == index && sameValue && cause.target == nullptr
        && index < values.size() && values[static_cast<std::size_t> (index)] == value)
        return;

    // A cause without a source is reported as coming from this interface.
    auto* source = cause.source != nullptr ? cause.source : static_cast<ParameterEventInterface*> (this);
    pushEvent (ParameterEvent { index, cause.time, value, source, nullptr });
}

void ParameterInterfaceSync::pushEvent (EventVariant event)
{
    // Without a handler nothing is reported, and the cache is not updated either.
    if (handler == nullptr)
        return;

    if (const auto* p = event.getIf<ParameterEvent>())
    {
        // An index past the cache, for example after the parameter count grew without a refresh,
        // is still reported but not cached.
        if (p->index < values.size())
            values[static_cast<std::size_t> (p->index)] = p->value;

        handler->handleParameterEvent (*p);
        return;
    }

    deliverToHandler (*handler, event);
}

} // namespace Zarvo
