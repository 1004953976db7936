#pragma once

#include "engine/events/EventVariant.h"

namespace Zarvo
{

class ParameterEventInterface;

/** The receiving side of a parameter event interface, implemented by a host. Every
    interface created with a handler sets the handler's interface pointer to itself. */
class EventHandler
{
public:
    virtual ~EventHandler() = default;

    /** Reports wait to be drained; called on the thread that produced them (often the audio thread). */
    virtual void eventsAvailable() = 0;

    virtual void handleParameterEvent (const ParameterEvent&) {}
    virtual void handleMidiEvent (const MidiEvent&) {}
    virtual void handleMessageEvent (const MessageEvent&) {}
    virtual void handlePresetEvent (const PresetEvent&) {}
    virtual void handleTempoEvent (const TempoEvent&) {}
    virtual void handleTransportEvent (const TransportEvent&) {}
    virtual void handleBeatTimeEvent (const BeatTimeEvent&) {}
    virtual void handleTimeSignatureEvent (const TimeSignatureEvent&) {}
    virtual void handleStartupEvent (const StartupEvent&) {}
    virtual void handleBBUEvent (const BBUEvent&) {}

    ParameterEventInterface* getParameterEventInterface() const noexcept { return parameterEventInterface; }
    void setParameterEventInterface (ParameterEventInterface* newInterface) noexcept { parameterEventInterface = newInterface; }

private:
    ParameterEventInterface* parameterEventInterface = nullptr;
};

/** The delivery rule every interface kind shares: each reportable kind goes to the handler
    operation of its name; empty, clock, data-reference, outlet, parameter-bang and reserved
    events, and a valueless event, are dropped without a call. */
void deliverToHandler (EventHandler& handler, const EventVariant& event);

} // namespace Zarvo
