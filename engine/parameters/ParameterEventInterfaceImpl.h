#pragma once

#include "engine/events/EventList.h"
#include "engine/parameters/ParameterEventInterface.h"

namespace Zarvo
{

/** The engine-facing side of a parameter event interface. */
class ParameterEventInterfaceImpl : public ParameterEventInterface
{
public:
    /** Re-reads the parameter count and values from the installed patcher. */
    virtual void refreshParameterValues() = 0;

    /** A parameter changed inside the patch outside a span of immediate reports. */
    virtual void queueParameterNotification (const ParameterEvent& cause, ParameterIndex index, number value) = 0;

    /** Moves requests queued by other threads into the engine's pending list (audio thread, block
        start) while budget entries are left (the last may go beyond); answers the entries taken. */
    virtual std::size_t pullEvents (EventList& pendingEvents, MillisecondTime now, std::size_t budget) = 0;

    /** Sends coalesced reports (audio thread, block end). */
    virtual void flushNotifications (MillisecondTime now) = 0;

    /** One report from the engine to this interface's host side. */
    virtual void pushEvent (EventVariant event) = 0;

    /** Tells the handler that reports wait (block end). */
    virtual void notifyEventsPending() = 0;

    virtual bool isActive() const = 0;
    virtual void deactivate() = 0;
    virtual void requestRemoval() = 0;
};

} // namespace Zarvo
