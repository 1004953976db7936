#pragma once

#include "engine/parameters/ParameterEventInterfaceImpl.h"

#include <vector>

namespace Zarvo
{

class EngineCore;
class EventHandler;

/** A parameter event interface without queues: it schedules straight into the engine's
    event lists and calls its handler on whatever thread produces a report.

    For hosts that drive the engine from one thread (or serialise every call to it,
    processing included); it must be made, used and destroyed on that thread.
*/
class ParameterInterfaceSync : public ParameterEventInterfaceImpl
{
public:
    ParameterInterfaceSync (EngineCore& engine, EventHandler* handler);
    ~ParameterInterfaceSync() override;

    ParameterInterfaceSync (const ParameterInterfaceSync&) = delete;
    ParameterInterfaceSync& operator= (const ParameterInterfaceSync&) = delete;

    //==============================================================================
    ParameterIndex getNumParameters() const override;
    const char* getParameterName (ParameterIndex index) const override;
    const char* getParameterId (ParameterIndex index) const override;
    void getParameterInfo (ParameterIndex index, ParameterInfo* info) const override;

    /** Reads the patcher: a value set here shows only once the engine has delivered it. */
    number getParameterValue (ParameterIndex index) const override;

    /** Schedules the change as an event from this interface; the patch constrains it. */
    void setParameterValue (ParameterIndex index, number value, MillisecondTime time) override;

    number convertToNormalizedParameterValue (ParameterIndex index, number value) const override;
    number convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const override;
    number constrainParameterValue (ParameterIndex index, number value) const override;

    //==============================================================================
    /** Raises a past time to now; a preset get is answered at once, on this thread. */
    void scheduleEvent (EventVariant event) override;
    void setScheduleCallback (ScheduleCallback) override {}
    void drainEvents() override {}

    //==============================================================================
    void refreshParameterValues() override;
    void queueParameterNotification (const ParameterEvent& cause, ParameterIndex index, number value) override;
    std::size_t pullEvents (EventList&, MillisecondTime, std::size_t) override { return 0; }
    void flushNotifications (MillisecondTime) override {}
    void pushEvent (EventVariant event) override;
    void notifyEventsPending() override {}
    bool isActive() const override { return true; }
    void deactivate() override {}
    void requestRemoval() override {}

protected:
    EngineCore& engine;
    EventHandler* const handler;

    /** The last value this interface knows of, per parameter. */
    std::vector<number> values;
};

} // namespace Zarvo
