#pragma once

#include "engine/events/EventVariant.h"

namespace Zarvo
{

class EventTarget;

/** Delivers clock and MIDI events to an EventTarget (the event's own target, else the
    default one); every other kind is ignored. */
class EventSender
{
public:
    explicit EventSender (EventTarget* defaultEventTarget = nullptr) noexcept
        : defaultTarget (defaultEventTarget) {}

    virtual ~EventSender() = default;

    virtual void sendEvent (const EventVariant& event);

    /** The time an event is delivered with; unchanged here. */
    virtual MillisecondTime adjustTime (MillisecondTime time) const { return time; }

protected:
    void sendClockEvent (const ClockEvent& event);
    void sendMidiEvent (const MidiEvent& event);

    EventTarget* defaultTarget;
};

} // namespace Zarvo
