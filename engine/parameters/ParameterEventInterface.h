#pragma once

#include "engine/events/EventVariant.h"
#include "engine/parameters/ParameterInterface.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Zarvo
{

/** The handle through which code outside the audio path talks to a running engine. */
class ParameterEventInterface : public ParameterInterface
{
public:
    enum Kind : std::int32_t
    {
        asyncSingleWriter = 0,
        asyncMultiWriter = 1,
        sync = 2,
        trigger = 3
    };

    using ScheduleCallback = std::function<void (MillisecondTime)>;

    virtual ~ParameterEventInterface() = default;

    /** Hands an event to the engine. */
    virtual void scheduleEvent (EventVariant event) = 0;

    /** A callback for newly scheduled clock events, called with their time. */
    virtual void setScheduleCallback (ScheduleCallback callback) = 0;

    /** Delivers the engine's queued reports to the handler, on the caller's thread. */
    virtual void drainEvents() = 0;
};

using ParameterEventInterfaceUniquePtr = std::unique_ptr<ParameterEventInterface>;

} // namespace Zarvo
