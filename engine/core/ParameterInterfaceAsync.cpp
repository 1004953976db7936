/*
 * Builds the handle's shared implementation, choosing its shadow-value type and event queue from
 * the interface kind and whether a handler is given, then registers it with the engine. Every
 * parameter query, set and event is forwarded to that implementation unchanged. On destruction the
 * handle asks the engine to drop the implementation if it is still active, then detaches the
 * handler.
 */
#include "engine/core/ParameterInterfaceAsync.h"

#include "engine/core/Engine.h"
#include "engine/events/EventHandler.h"
#include "engine/core/ParameterInterfaceAsyncImpl.h"

#include <utility>

namespace Zarvo
{

// Without a handler the engine side writes the shadow values itself when it reports a change, so
// they stay atomic even for a single writer; only a single writer with a handler gets plain
// ShadowValue.
ParameterInterfaceAsync::ParameterInterfaceAsync (Engine& engine, EventHandler* handler, Kind kind)
{
    if (handler != nullptr)
        handler->setParameterEventInterface (this);

    // The implementation makes its own road for the reports (a ReportChannel per patcher):
    // a single producer for both kinds, since the engine side (a block, or a state applied
    // at once) only ever has one thread at a time, and one queue keeps the reports in the
    // order the changes were made.
    if (kind == asyncMultiWriter)
        implementation = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>> (
            engine, handler, makeMultiProducerEventQueue());
    else if (handler != nullptr)
        implementation = std::make_shared<ParameterInterfaceAsyncImpl<ShadowValue>> (
            engine, handler, makeSingleProducerEventQueue());
    else
        implementation = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>> (
            engine, handler, makeSingleProducerEventQueue());

    // Registered only once built with its queue; from here the engine shares ownership of it.
    engine.addAsyncInterface (implementation);
}

ParameterInterfaceAsync::~ParameterInterfaceAsync()
{
    if (implementation == nullptr)
        return;

    // Removal is posted only while the implementation is still active; detaching the handler runs
    // in every case and waits, bounded by the engine's limit, for handler calls already under way.
    if (implementation->isActive())
        implementation->requestRemoval();

    implementation->detachHandler();
}

// Each call forwards unchanged; every constructor path sets implementation, so none checks it for
// null.
ParameterIndex ParameterInterfaceAsync::getNumParameters() const                     { return implementation->getNumParameters(); }
const char* ParameterInterfaceAsync::getParameterName (ParameterIndex index) const   { return implementation->getParameterName (index); }
const char* ParameterInterfaceAsync::getParameterId (ParameterIndex index) const     { return implementation->getParameterId (index); }
number ParameterInterfaceAsync::getParameterValue (ParameterIndex index) const       { return implementation->getParameterValue (index); }

void ParameterInterfaceAsync::getParameterInfo (ParameterIndex index, ParameterInfo* info) const
{
    implementation->getParameterInfo (index, info);
}

void ParameterInterfaceAsync::setParameterValue (ParameterIndex index, number value, MillisecondTime time)
{
    implementation->setParameterValue (index, value, time);
}

number ParameterInterfaceAsync::convertToNormalizedParameterValue (ParameterIndex index, number value) const
{
    return implementation->convertToNormalizedParameterValue (index, value);
}

number ParameterInterfaceAsync::convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const
{
    return implementation->convertFromNormalizedParameterValue (index, normalizedValue);
}

number ParameterInterfaceAsync::constrainParameterValue (ParameterIndex index, number value) const
{
    return implementation->constrainParameterValue (index, value);
}

void ParameterInterfaceAsync::scheduleEvent (EventVariant event)
{
    implementation->scheduleEvent (std::move (event));
}

void ParameterInterfaceAsync::drainEvents()
{
    implementation->drainEvents();
}

} // namespace Zarvo
