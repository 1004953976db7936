#pragma once

#include "engine/vocabulary/List.h"
#include "engine/vocabulary/Types.h"

#include <cstdint>

namespace Zarvo
{

class EngineLink;
class EventTarget;

/** The engine operations a patcher may call, reached through its EngineLink. The send
    operations for MIDI, tempo, transport, beat time, time signature, messages and
    parameter changes report to the host; they never reach the patcher. */
class EngineInterface
{
public:
    virtual void scheduleClockEvent (EventTarget* target, ClockId clockIndex, MillisecondTime time) = 0;
    virtual void scheduleClockEventWithValue (EventTarget* target, ClockId clockIndex, MillisecondTime time, number value) = 0;
    virtual void flushClockEvents (EventTarget* target, ClockId clockIndex, bool execute) = 0;
    virtual void flushClockEventsWithValue (EventTarget* target, ClockId clockIndex, number value, bool execute) = 0;

    virtual void sendMidiEvent (std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2, MillisecondTime time) = 0;
    virtual void sendMidiEventList (std::int32_t port, const list& data, MillisecondTime time) = 0;

    /** A child object's outlet value for its parent patcher; offset in samples within the block. */
    virtual void sendOutlet (EngineLink* sender, OutletIndex index, number value, SampleOffset offset) = 0;

    virtual void sendDataRefUpdated (DataRefIndex index) = 0;

    virtual void sendTempoEvent (number tempo) = 0;
    virtual void sendTransportEvent (std::int32_t state) = 0;
    virtual void sendBeatTimeEvent (number beatTime) = 0;
    virtual void sendTimeSignatureEvent (std::int64_t numerator, std::int64_t denominator) = 0;

    virtual void sendNumberMessage (MessageTag tag, MessageTag objectId, number payload, MillisecondTime time) = 0;
    virtual void sendListMessage (MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time) = 0;
    virtual void sendBangMessage (MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;

    /** A parameter changed inside the patch. */
    virtual void notifyParameterValueChanged (ParameterIndex index, number value, bool ignoreValue) = 0;

    /** offset: milliseconds from now. */
    virtual void scheduleParameterChange (ParameterIndex index, number value, MillisecondTime offset) = 0;
    virtual void scheduleParameterBang (ParameterIndex index, MillisecondTime offset) = 0;

    virtual void rescheduleEventsForTarget (EventTarget* oldTarget, EventTarget* newTarget) = 0;
    virtual void rescheduleEventsForTarget (EventTarget* target) = 0;

    /** Now: the start time of the block being processed. */
    virtual MillisecondTime getCurrentTime() = 0;

    /** The patch's state changed. */
    virtual void markStateDirty() = 0;

protected:
    ~EngineInterface() = default;
};

} // namespace Zarvo
