#pragma once

#include "engine/core/ParameterInterfaceSync.h"

namespace Zarvo
{

/** A synchronous interface that runs the engine's event delivery as soon as it schedules
    something, for hosts that drive the engine by triggers instead of audio blocks. The
    engine's time does not advance here. */
class ParameterInterfaceTrigger : public ParameterInterfaceSync
{
public:
    using ParameterInterfaceSync::ParameterInterfaceSync;

    /** Schedules like the synchronous interface, then delivers everything due by the
        event's own time, unless the engine is already delivering (no nested runs). */
    void scheduleEvent (EventVariant event) override;

    /** Handed on to the engine, which calls it with the time of every clock event the patch
        schedules, so the host knows when to call in next. */
    void setScheduleCallback (ScheduleCallback callback) override;
};

} // namespace Zarvo
