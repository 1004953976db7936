/*
 * Hands one event variant to the EventHandler operation named for its type; any type without a
 * case here is dropped without a call.
 */
#include "engine/events/EventHandler.h"

namespace Zarvo
{

void deliverToHandler (EventHandler& handler, const EventVariant& event)
{
    // A valueless variant holds no event, so it is dropped before getType or get touches it.
    if (event.isValueless())
        return;

    // Each case reads the alternative its type names, so get always asks for the event the variant
    // holds.
    switch (event.getType())
    {
        case EventType::Parameter:      handler.handleParameterEvent (event.get<ParameterEvent>()); break;
        case EventType::Midi:           handler.handleMidiEvent (event.get<MidiEvent>()); break;
        case EventType::Message:        handler.handleMessageEvent (event.get<MessageEvent>()); break;
        case EventType::Preset:         handler.handlePresetEvent (event.get<PresetEvent>()); break;
        case EventType::Tempo:          handler.handleTempoEvent (event.get<TempoEvent>()); break;
        case EventType::Transport:      handler.handleTransportEvent (event.get<TransportEvent>()); break;
        case EventType::BeatTime:       handler.handleBeatTimeEvent (event.get<BeatTimeEvent>()); break;
        case EventType::TimeSignature:  handler.handleTimeSignatureEvent (event.get<TimeSignatureEvent>()); break;
        case EventType::Startup:        handler.handleStartupEvent (event.get<StartupEvent>()); break;
        case EventType::BBU:            handler.handleBBUEvent (event.get<BBUEvent>()); break;
        // Clock, outlet, reserved and other unlisted types reach no handler operation.
        default: break;
    }
}

} // namespace Zarvo
