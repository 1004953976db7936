#pragma once

#include "engine/parameters/ParameterEventInterface.h"

#include <memory>

namespace Zarvo
{

class Engine;
class EventHandler;
class ParameterInterfaceAsyncImplBase;

/** The handle of an asynchronous parameter interface, owned by whoever asked the engine for
    it. Host threads set and read parameters here without touching the audio thread's data;
    the handler's thread drains the engine's reports.

    asyncMultiWriter: any number of host threads may set values and schedule events.
    asyncSingleWriter: exactly one host thread does, and (with a handler) drains as well.

    The implementation is shared with the engine, which keeps using it until its next block
    after the handle is gone. Destroying the handle also waits (bounded) until the engine
    can no longer call the handler, so the handler may go right after the handle.
*/
class ParameterInterfaceAsync final : public ParameterEventInterface
{
public:
    ParameterInterfaceAsync (Engine& engine, EventHandler* handler, Kind kind);
    ~ParameterInterfaceAsync() override;

    ParameterInterfaceAsync (const ParameterInterfaceAsync&) = delete;
    ParameterInterfaceAsync& operator= (const ParameterInterfaceAsync&) = delete;

    ParameterIndex getNumParameters() const override;
    const char* getParameterName (ParameterIndex index) const override;
    const char* getParameterId (ParameterIndex index) const override;
    void getParameterInfo (ParameterIndex index, ParameterInfo* info) const override;
    number getParameterValue (ParameterIndex index) const override;
    void setParameterValue (ParameterIndex index, number value, MillisecondTime time) override;
    number convertToNormalizedParameterValue (ParameterIndex index, number value) const override;
    number convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const override;
    number constrainParameterValue (ParameterIndex index, number value) const override;

    void scheduleEvent (EventVariant event) override;
    void setScheduleCallback (ScheduleCallback) override {}
    void drainEvents() override;

private:
    std::shared_ptr<ParameterInterfaceAsyncImplBase> implementation;
};

} // namespace Zarvo
