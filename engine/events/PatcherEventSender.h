#pragma once

#include "engine/events/EventSender.h"

namespace Zarvo
{

class PatcherEventTarget;

/** Delivers every event kind to a patcher's entry points, each at the later of now and its
    own time: an event that became due late arrives with the block's start time. */
class PatcherEventSender : public EventSender
{
public:
    PatcherEventSender (PatcherEventTarget* patcher, MillisecondTime currentTime) noexcept;

    void sendEvent (const EventVariant& event) override;
    MillisecondTime adjustTime (MillisecondTime time) const override;

private:
    PatcherEventTarget* patcherTarget;
    MillisecondTime now;
};

} // namespace Zarvo
