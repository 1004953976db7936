/*
 * Gives the patch its services by turning each call into entries in the shared event lists or into
 * reports to the parameter interfaces. Clock calls go through scheduleEvent and then the schedule
 * callback. Flushes take matching clocks out of the current run (only past the delivery cursor)
 * and out of the pending list, and may deliver them. MIDI, tempo, transport and message calls are
 * broadcast to the interfaces. Outlet values and data-ref updates either act at once or become
 * scheduled events, depending on inProcess and whether an event is being delivered.
 */
#include "engine/core/EngineCore.h"

#include "engine/interfaces/EngineLink.h"
#include "engine/events/EventTarget.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/events/PatcherEventTarget.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// The services the engine gives the patch: clocks, MIDI, outlets, reports and messages.
namespace Zarvo
{

namespace
{
    /** MIDI length from the status byte. */
    std::size_t midiLengthForStatus (std::uint8_t status) noexcept
    {
        // Following the MIDI standard, 0xc0–0xdf (program change, channel pressure), 0xf1 and 0xf3
        // carry one data byte; every value not matched here or below, including bytes under 0x80,
        // counts as three.
        if ((status >= 0xc0 && status <= 0xdf) || status == 0xf1 || status == 0xf3)
            return 2;

        // 0xf6 and the real-time range 0xf8–0xff are a lone status byte.
        if (status == 0xf6 || status >= 0xf8)
            return 1;

        return 3;
    }

    /** The low 8 bits of the number truncated toward zero; 0 for NaN and infinities. */
    std::uint8_t numberToMidiByte (double value) noexcept
    {
        if (! std::isfinite (value))
            return 0;

        // fmod is exact, so this keeps the low bits of any finite integer value.
        const auto wrapped = std::fmod (std::trunc (value), 256.0);
        // Negative values wrap through the mask: -1 truncates to -1, fmod keeps -1, and -1 & 0xff
        // gives 255; 300.7 truncates to 300 and gives 44.
        return static_cast<std::uint8_t> (static_cast<int> (wrapped) & 0xff);
    }

    // A null value matches a clock of any value; otherwise the clock's value must compare equal.
    bool isMatchingClock (const EventVariant& event, EventTarget* target, ClockId clockIndex, const number* value) noexcept
    {
        const auto* clock = event.getIf<ClockEvent>();

        return clock != nullptr
            && clock->target == target
            && clock->clockIndex == clockIndex
            && (value == nullptr || clock->value == *value);
    }
}

//==============================================================================
void EngineCore::callScheduleCallback (MillisecondTime time)
{
    if (scheduleCallback)
        scheduleCallback (time);
}

void EngineCore::scheduleClockEvent (EventTarget* target, ClockId clockIndex, MillisecondTime time)
{
    // The callback gets the requested time, even when scheduleEvent replaces a non-finite time or
    // moves a colliding clock one sample later.
    scheduleEvent (ClockEvent { clockIndex, time, 0, false, target });
    callScheduleCallback (time);
}

void EngineCore::scheduleClockEventWithValue (EventTarget* target, ClockId clockIndex, MillisecondTime time, number value)
{
    scheduleEvent (ClockEvent { clockIndex, time, value, true, target });
    callScheduleCallback (time);
}

void EngineCore::flushClockEvents (EventTarget* target, ClockId clockIndex, bool execute)
{
    flushMatchingClockEvents (target, clockIndex, nullptr, execute);
}

void EngineCore::flushClockEventsWithValue (EventTarget* target, ClockId clockIndex, number value, bool execute)
{
    flushMatchingClockEvents (target, clockIndex, &value, execute);
}

void EngineCore::flushMatchingClockEvents (EventTarget* target, ClockId clockIndex, const number* value, bool execute)
{
    auto matches = [=] (const EventVariant& e) { return isMatchingClock (e, target, clockIndex, value); };

    // Without execute, matches are only erased. In the current run, the event being delivered and
    // those before it have already been moved out, so the search starts past the cursor.
    if (! execute)
    {
        if (currentDelivery != nullptr)
        {
            const auto first = currentBlockEvents.begin() + static_cast<std::ptrdiff_t> (currentDelivery->position + 1);
            currentBlockEvents.erase (std::remove_if (first, currentBlockEvents.end(), matches), currentBlockEvents.end());
        }

        pendingEvents.removeIf (matches);
        return;
    }

    // Every match is taken out before any is delivered: a handler that schedules or
    // flushes again then cannot make us erase the wrong event or loop for ever.
    std::vector<EventVariant> flushed;
    // A nested flush finds flushScratch empty after this swap, so it grows a vector of its own.
    flushed.swap (flushScratch); // reuse the reserved storage (a nested flush gets a fresh one)

    // Whichever vector ends up with the larger capacity is kept for the next flush.
    auto restoreScratch = onScopeExit ([this, &flushed]
    {
        flushed.clear();
        if (flushScratch.capacity() < flushed.capacity())
            flushScratch.swap (flushed);
    });

    // Compacts the list in place, so the events that stay keep their order. Matches are appended
    // in list order: first those of the current run, then the pending ones in time order.
    auto collectFrom = [&] (EventList& events, std::size_t first)
    {
        auto out = events.begin() + static_cast<std::ptrdiff_t> (first);

        for (auto it = out; it != events.end(); ++it)
        {
            if (matches (*it))
                flushed.push_back (std::move (*it));
            else
                *out++ = std::move (*it);
        }

        events.erase (out, events.end());
    };

    if (currentDelivery != nullptr)
        collectFrom (currentBlockEvents, currentDelivery->position + 1);

    collectFrom (pendingEvents, 0);

    if (flushed.empty())
        return;

    // Every flushed clock is delivered now, at the current time, whatever time it was scheduled
    // for.
    auto sender = makeSender();

    for (auto& e : flushed)
        sender.sendEvent (e);
}

void EngineCore::sendMidiOutput (const MidiEvent& record)
{
    // With no output list for the block, the record is still reported to the interfaces.
    if (midiOutput != nullptr)
        midiOutput->insert (record);

    broadcastToInterfaces (record);
}

void EngineCore::sendMidiEvent (std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2, MillisecondTime time)
{
    // Only the low 8 bits count: b0 = 0x190 gives status 0x90 and a length of 3.
    const auto status = static_cast<std::uint8_t> (b0 & 0xff);

    MidiEvent record;
    // A time in the past is raised to the current time.
    record.time = std::max (currentTime, time);
    record.port = port;
    record.length = midiLengthForStatus (status);
    record.data[0] = status;
    record.data[1] = static_cast<std::uint8_t> (b1 & 0xff);
    record.data[2] = static_cast<std::uint8_t> (b2 & 0xff);
    sendMidiOutput (record);
}

void EngineCore::sendMidiEventList (std::int32_t port, const list& data, MillisecondTime time)
{
    const auto t = std::max (currentTime, time);
    const auto count = data.size();

    // The list is cut into records of up to three bytes, whatever the status bytes say. For
    // example, seven numbers give records of 3, 3 and 1 bytes, all at the same time.
    for (std::uint64_t i = 0; i < count; i += 3)
    {
        MidiEvent record;
        record.time = t;
        record.port = port;
        record.length = static_cast<std::size_t> (std::min<std::uint64_t> (3, count - i));

        for (std::size_t b = 0; b < record.length; ++b)
            record.data[b] = numberToMidiByte (data[i + b]);

        sendMidiOutput (record);
    }
}

void EngineCore::sendOutlet (EngineLink* sender, OutletIndex index, number value, SampleOffset offset)
{
    // Only a child object has a parent to receive its outlet values.
    auto* parent = sender != nullptr ? sender->getParentEventTarget() : nullptr;

    if (parent == nullptr)
        return;

    // Outside a block, the parent takes the value at once.
    if (! inProcess)
    {
        parent->processOutletAtCurrentTime (sender, index, value);
        return;
    }

    // One maximum block after the block's start plus the offset: with full-size blocks the
    // value arrives at the same sample position of the next block.
    const auto samples = static_cast<double> (patcher->getMaxBlockSize()) + static_cast<double> (offset);
    // For example, a max block of 64, an offset of 10 and 48000 Hz give 74 samples, about 1.54 ms
    // after currentTime.
    const auto time = currentTime + samples * (1000.0 / patcher->getSampleRate());

    OutletEvent event;
    event.time = time;
    event.sender = sender;
    event.index = index;
    event.value = value;
    event.target = parent;
    scheduleEvent (event);
}

void EngineCore::sendDataRefUpdated (DataRefIndex index)
{
    // During delivery, the update is handled at once, at the time of the event being delivered,
    // instead of being queued.
    if (currentDelivery != nullptr)
    {
        patcher->processDataRefEvent (index, getEventTime (*currentDelivery->event));
        return;
    }

    // Otherwise it waits in the event lists, stamped with the current time and addressed to the
    // patcher's parent target.
    scheduleEvent (DataRefEvent { index, currentTime, DataRefEvent::Updated, patcher->getParentEventTarget() });
}

void EngineCore::sendTempoEvent (number tempo)
{
    // These four reports reach only the interfaces, stamped with the current time; the patcher
    // gets no event from them.
    broadcastToInterfaces (TempoEvent { currentTime, tempo });
}

void EngineCore::sendTransportEvent (std::int32_t state)
{
    broadcastToInterfaces (TransportEvent { currentTime, state });
}

void EngineCore::sendBeatTimeEvent (number beatTime)
{
    broadcastToInterfaces (BeatTimeEvent { currentTime, beatTime });
}

void EngineCore::sendTimeSignatureEvent (std::int64_t numerator, std::int64_t denominator)
{
    broadcastToInterfaces (TimeSignatureEvent { currentTime, numerator, denominator });
}

void EngineCore::sendNumberMessage (MessageTag tag, MessageTag objectId, number payload, MillisecondTime time)
{
    // Message times are passed on as given, not raised to the current time as MIDI times are.
    broadcastToInterfaces (MessageEvent (tag, objectId, time, MessageEvent::Number, payload, nullptr,
                                         patcher->getParentEventTarget()));
}

void EngineCore::sendListMessage (MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time)
{
    // Every interface gets a list of its own: hosts may keep or change what they receive.
    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
        parameterInterfaces[i]->pushEvent (MessageEvent (tag, objectId, time, MessageEvent::List, 0,
                                                         std::make_shared<list> (payload),
                                                         patcher->getParentEventTarget()));
}

void EngineCore::sendBangMessage (MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    broadcastToInterfaces (MessageEvent (tag, objectId, time, MessageEvent::Bang, 0, nullptr,
                                         patcher->getParentEventTarget()));
}

void EngineCore::notifyParameterValueChanged (ParameterIndex index, number value, bool ignoreValue)
{
    // Used when no parameter event is being delivered, or when ignoreValue is set: the index is
    // the largest ParameterIndex and the source is null.
    ParameterEvent cause { std::numeric_limits<ParameterIndex>::max(), 0, 0, nullptr, nullptr };

    if (currentDelivery != nullptr && ! ignoreValue)
        if (const auto* delivered = currentDelivery->event->getIf<ParameterEvent>())
            cause = *delivered;

    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
    {
        auto* parameterInterface = parameterInterfaces[i];

        // notifyImmediately holds from a startup Begin event (or setNotifyImmediately). While it
        // is set, each interface gets an event at once; otherwise the report goes to the
        // interface's queue for coalescing.
        if (notifyImmediately)
            parameterInterface->pushEvent (ParameterEvent { index, currentTime, value, cause.source, nullptr });
        else
            parameterInterface->queueParameterNotification (cause, index, value);
    }
}

void EngineCore::scheduleParameterChange (ParameterIndex index, number value, MillisecondTime offset)
{
    // The offset counts from the current time; scheduleEvent replaces a time that is not finite
    // with the current time.
    scheduleEvent (ParameterEvent { index, getCurrentTime() + offset, value, nullptr, nullptr });
}

void EngineCore::scheduleParameterBang (ParameterIndex index, MillisecondTime offset)
{
    scheduleEvent (ParameterBangEvent { index, getCurrentTime() + offset, nullptr });
}

// The engine core moves no events here; both overloads do nothing.
void EngineCore::rescheduleEventsForTarget (EventTarget*, EventTarget*) {}
void EngineCore::rescheduleEventsForTarget (EventTarget*) {}

MillisecondTime EngineCore::getCurrentTime()
{
    return currentTime;
}

void EngineCore::markStateDirty()
{
    // Marks made while notifying immediately leave the state unmarked.
    if (! notifyImmediately)
        stateDirty = true;
}

} // namespace Zarvo
