/*
 * Overrides the scheduling, MIDI, outlet, message, parameter and transport calls of
 * Zarvo::EngineInterface with bodies that drop their arguments. A test engine derives from it and
 * overrides only the calls whose arguments it wants to keep. Nothing is queued, so nothing the
 * patcher hands over is ever delivered or replayed.
 */
#pragma once

#include "engine/interfaces/EngineInterface.h"

namespace VornaskTest
{

/** An engine that ignores whatever a patcher asks of it, at time zero: stand-ins derive
    from it and override only what they record. */
struct StubEngineInterface : Zarvo::EngineInterface
{
    // Clock events are neither stored nor fired, so a flush has nothing to remove.
    void scheduleClockEvent (Zarvo::EventTarget*, Zarvo::ClockId, Zarvo::MillisecondTime) override {}
    void scheduleClockEventWithValue (Zarvo::EventTarget*, Zarvo::ClockId, Zarvo::MillisecondTime, Zarvo::number) override {}
    void flushClockEvents (Zarvo::EventTarget*, Zarvo::ClockId, bool) override {}
    void flushClockEventsWithValue (Zarvo::EventTarget*, Zarvo::ClockId, Zarvo::number, bool) override {}
    // MIDI and outlet output is thrown away; a derived engine overrides these calls to capture
    // what a patcher emits.
    void sendMidiEvent (std::int32_t, std::int32_t, std::int32_t, std::int32_t, Zarvo::MillisecondTime) override {}
    void sendMidiEventList (std::int32_t, const Zarvo::list&, Zarvo::MillisecondTime) override {}
    void sendOutlet (Zarvo::EngineLink*, Zarvo::OutletIndex, Zarvo::number, Zarvo::SampleOffset) override {}
    void sendDataRefUpdated (Zarvo::DataRefIndex) override {}
    void sendTempoEvent (Zarvo::number) override {}
    void sendTransportEvent (std::int32_t) override {}
    void sendBeatTimeEvent (Zarvo::number) override {}
    void sendTimeSignatureEvent (std::int64_t, std::int64_t) override {}
    void sendNumberMessage (Zarvo::MessageTag, Zarvo::MessageTag, Zarvo::number, Zarvo::MillisecondTime) override {}
    void sendListMessage (Zarvo::MessageTag, Zarvo::MessageTag, const Zarvo::list&, Zarvo::MillisecondTime) override {}
    void sendBangMessage (Zarvo::MessageTag, Zarvo::MessageTag, Zarvo::MillisecondTime) override {}
    // Changes that a patcher reports or schedules are not applied anywhere.
    void notifyParameterValueChanged (Zarvo::ParameterIndex, Zarvo::number, bool) override {}
    void scheduleParameterChange (Zarvo::ParameterIndex, Zarvo::number, Zarvo::MillisecondTime) override {}
    void scheduleParameterBang (Zarvo::ParameterIndex, Zarvo::MillisecondTime) override {}
    // No events are held, so moving a target's events, through either overload, has nothing to do.
    void rescheduleEventsForTarget (Zarvo::EventTarget*, Zarvo::EventTarget*) override {}
    void rescheduleEventsForTarget (Zarvo::EventTarget*) override {}
    // The clock stays at 0 ms, so any time a patcher schedules counts from zero.
    Zarvo::MillisecondTime getCurrentTime() override { return 0; }
    // Dirty marks are dropped; no state is saved because of them.
    void markStateDirty() override {}
};

} // namespace VornaskTest
