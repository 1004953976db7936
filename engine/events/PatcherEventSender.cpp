/*
 * Dispatches one event to a patcher's entry points for the current block. Each kind maps to one
 * PatcherEventTarget method; kinds that carry a target go to that target, else to the patcher
 * given at construction, while tempo, transport, beat-time, time-signature and BBU events always
 * go to that patcher. Every delivered time is clamped by adjustTime to at least now, and clock and
 * MIDI events reuse the base EventSender path, which picks up the clamp through the virtual call.
 */
#include "engine/events/PatcherEventSender.h"

#include "engine/events/PatcherEventTarget.h"

#include <algorithm>

namespace Zarvo
{

// The patcher doubles as the base's default target, so clock and MIDI events without a target
// reach it too.
PatcherEventSender::PatcherEventSender (PatcherEventTarget* patcher, MillisecondTime currentTime) noexcept
    : EventSender (patcher), patcherTarget (patcher), now (currentTime)
{
}

MillisecondTime PatcherEventSender::adjustTime (MillisecondTime time) const
{
    // Example: with now 100, event time 80 gives 100, while event time 120 stays 120.
    return std::max (now, time);
}

void PatcherEventSender::sendEvent (const EventVariant& event)
{
    // With no patcher every event is dropped; checking for valueless first keeps getType from
    // throwing.
    if (event.isValueless() || patcherTarget == nullptr)
        return;

    // Returns the event's own target when set, else the patcher; never null here, since
    // patcherTarget was checked above.
    auto receiverOf = [this] (PatcherEventTarget* target) { return target != nullptr ? target : patcherTarget; };

    switch (event.getType())
    {
        case EventType::Clock:
        case EventType::Midi:
            EventSender::sendEvent (event);
            break;

        case EventType::DataRef:
        {
            const auto& e = event.get<DataRefEvent>();
            // Only the Updated kind is delivered; any other kind value is dropped.
            if (e.kind == DataRefEvent::Updated)
                receiverOf (e.target)->processDataRefEvent (e.index, adjustTime (e.time));
            break;
        }

        case EventType::Outlet:
        {
            const auto& e = event.get<OutletEvent>();
            receiverOf (e.target)->processOutletEvent (e.sender, e.index, e.value, adjustTime (e.time));
            break;
        }

        case EventType::Parameter:
        {
            const auto& e = event.get<ParameterEvent>();
            receiverOf (e.target)->processParameterEvent (e.index, e.value, adjustTime (e.time));
            break;
        }

        case EventType::Message:
        {
            const auto& e = event.get<MessageEvent>();
            auto* receiver = receiverOf (e.target);

            // A kind of -1, as left in a moved-from message, matches none of these and is dropped.
            if (e.kind == MessageEvent::Number)
                receiver->processNumberMessage (e.tag, e.objectId, adjustTime (e.time), e.number);
            else if (e.kind == MessageEvent::List)
                receiver->processListMessage (e.tag, e.objectId, adjustTime (e.time), e.list);
            else if (e.kind == MessageEvent::Bang)
                receiver->processBangMessage (e.tag, e.objectId, adjustTime (e.time));
            break;
        }

        case EventType::Tempo:
        {
            const auto& e = event.get<TempoEvent>();
            patcherTarget->processTempoEvent (adjustTime (e.time), e.tempo);
            break;
        }

        case EventType::Transport:
        {
            const auto& e = event.get<TransportEvent>();
            patcherTarget->processTransportEvent (adjustTime (e.time), e.state);
            break;
        }

        case EventType::BeatTime:
        {
            const auto& e = event.get<BeatTimeEvent>();
            patcherTarget->processBeatTimeEvent (adjustTime (e.time), e.beatTime);
            break;
        }

        case EventType::TimeSignature:
        {
            const auto& e = event.get<TimeSignatureEvent>();
            patcherTarget->processTimeSignatureEvent (adjustTime (e.time), e.numerator, e.denominator);
            break;
        }

        case EventType::ParameterBang:
        {
            const auto& e = event.get<ParameterBangEvent>();
            receiverOf (e.target)->processParameterBangEvent (e.index, adjustTime (e.time));
            break;
        }

        case EventType::BBU:
        {
            const auto& e = event.get<BBUEvent>();
            patcherTarget->processBBUEvent (adjustTime (e.time), e.bars, e.beats, e.units);
            break;
        }

        default: // empty, reserved, preset and start-up events are the engine's own
            break;
    }
}

} // namespace Zarvo
