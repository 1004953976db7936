/*
 * Routes a clock or MIDI event to its receiver: the event's own target when set, otherwise the
 * sender's default target, and with neither the event is dropped silently. Times pass through the
 * virtual adjustTime, which subclasses override.
 */
#include "engine/events/EventSender.h"

#include "engine/events/EventTarget.h"

#include <algorithm>

namespace Zarvo
{

void EventSender::sendEvent (const EventVariant& event)
{
    // Other kinds, and a valueless event, fail both getIf checks and are ignored.
    if (auto* clock = event.getIf<ClockEvent>())
        sendClockEvent (*clock);
    else if (auto* midi = event.getIf<MidiEvent>())
        sendMidiEvent (*midi);
}

void EventSender::sendClockEvent (const ClockEvent& event)
{
    if (auto* receiver = event.target != nullptr ? event.target : defaultTarget)
        receiver->processClockEvent (adjustTime (event.time), event.clockIndex, event.hasValue, event.value);
}

void EventSender::sendMidiEvent (const MidiEvent& event)
{
    // A record from a host may claim more bytes than a MIDI event holds.
    const auto length = std::min<std::size_t> (event.length, sizeof (event.data));

    if (auto* receiver = event.target != nullptr ? event.target : defaultTarget)
        receiver->processMidiEvent (adjustTime (event.time), event.port, event.data, length);
}

} // namespace Zarvo
