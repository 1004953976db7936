#include "engine/core/EngineCore.h"

#include "engine/interfaces/EngineLink.h"
#include "engine/events/EventTarget.h"
#include "engine/core/NullPatcher.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/core/ParameterInterfaceSync.h"
#include "engine/core/ParameterInterfaceTrigger.h"
#include "engine/core/PatcherChangedHandler.h"
#include "engine/events/PatcherEventTarget.h"
#include "engine/state/PatcherState.h"
#include "engine/state/PatcherStateDummy.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace Zarvo
{

namespace
{
    /** MIDI length from the status byte. */
    std::size_t midiLengthForStatus (std::uint8_t status) noexcept
    {
        if ((status >= 0xc0 && status <= 0xdf) || status == 0xf1 || status == 0xf3)
            return 2;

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
        return static_cast<std::uint8_t> (static_cast<int> (wrapped) & 0xff);
    }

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
EngineCore::EngineCore()
    : patcher (new NullPatcher())
{
    parameterInterfaces.reserve (4);
    flushScratch.reserve (16);
}

EngineCore::~EngineCore()
{
    // Members go in reverse order of declaration: the schedule callback first, the
    // interface list, both event lists, and the patcher last.
}

//==============================================================================
PatcherEventSender EngineCore::makeSender()
{
    return PatcherEventSender (patcher->getPatcherEventTarget(), getCurrentTime());
}

void EngineCore::scheduleEvent (EventVariant event)
{
    // An empty event has no time to be ordered by and reaches nobody.
    if (event.isValueless() || event.is<EmptyEvent>())
        return;

    auto time = getEventTime (event);

    // A NaN or infinite time would never fall due, or before all (NaN would break the ordering).
    if (! std::isfinite (time))
    {
        time = currentTime;
        setEventTime (event, time);
    }

    if (currentDelivery != nullptr)
    {
        auto& cursor = *currentDelivery;
        const auto deliveredTime = getEventTime (*cursor.event);

        // A clock that reschedules itself for the moment it is being delivered at is pushed
        // one sample later instead of being delivered again at once.
        if (auto* clock = event.getIf<ClockEvent>(); clock != nullptr && msPerSample > time - deliveredTime)
        {
            for (auto j = cursor.position + 1; j-- > 0;)
            {
                const auto& e = j == cursor.position ? *cursor.event : currentBlockEvents[j];
                const auto eventTime = getEventTime (e);

                if (time - eventTime > msPerSample)
                    break;

                if (const auto* other = e.getIf<ClockEvent>();
                    other != nullptr && other->target == clock->target && other->clockIndex == clock->clockIndex)
                {
                    time = eventTime + msPerSample;
                    clock->time = time;
                    break;
                }
            }
        }

        if (time <= cursor.endTime)
        {
            // An event earlier than the one being delivered would land behind the cursor and
            // be lost: it goes right after it instead, at the delivered event's time.
            if (time < deliveredTime)
            {
                setEventTime (event, deliveredTime);
                currentBlockEvents.insertAt (cursor.position + 1, std::move (event));
            }
            else
            {
                insertIntoCurrentBlock (std::move (event));
            }

            return;
        }
    }

    pendingEvents.insert (std::move (event));
}

void EngineCore::insertIntoCurrentBlock (EventVariant event)
{
    const auto position = currentBlockEvents.insert (std::move (event));

    // Keep the cursor on the event being delivered, so nothing is delivered twice.
    if (currentDelivery != nullptr && position <= currentDelivery->position)
        ++currentDelivery->position;
}

void EngineCore::setScheduleCallback (ScheduleCallback callback)
{
    scheduleCallback = std::move (callback);
}

void EngineCore::moveDueEvents (MillisecondTime endTime)
{
    if (pendingEvents.empty())
        return;

    const auto due = pendingEvents.upperBound (endTime);

    for (std::size_t i = 0; i < due; ++i)
        currentBlockEvents.insert (std::move (pendingEvents[i]));

    pendingEvents.erase (0, due);
}

void EngineCore::reserveEventLists (std::size_t numEvents)
{
    keptRoom = std::max (keptRoom, numEvents);
    pendingEvents.reserve (numEvents);
    currentBlockEvents.reserve (numEvents);
}

void EngineCore::giveBackGrownRoom()
{
    if (pendingEvents.empty() && currentBlockEvents.empty() && pendingEvents.capacity() + currentBlockEvents.capacity() > 2 * keptRoom)
    {
        pendingEvents = EventList (keptRoom);
        currentBlockEvents = EventList (keptRoom);
    }
}

bool EngineCore::pullInterfaceEvents (bool mayGrow)
{
    const auto hasRoom = [this] { return pendingEvents.size() < pendingEvents.capacity(); };
    const auto n = parameterInterfaces.size();

    // Between blocks, what was queued is taken in whole; the next block's intake starts afresh.
    if (mayGrow)
        intakeLeft = std::numeric_limits<std::ptrdiff_t>::max();

    for (;; pendingEvents.reserve (2 * pendingEvents.capacity() + 256), currentBlockEvents.reserve (pendingEvents.capacity()))
    {
        for (std::size_t k = 0; k < n && hasRoom() && intakeLeft > 0; ++k)
        {
            const auto i = (firstToPull + k) % n;
            tookIn (parameterInterfaces[i]->pullEvents (pendingEvents, currentTime, getIntakeLeft()));

            // Cut short, it pulls first in the next block, or the one after it does when it pulled
            // first in this one: each interface pulls first within as many blocks as there are.
            if (! hasRoom() || intakeLeft <= 0)
                firstToPull = k == 0 ? (i + 1) % n : i;
        }

        // Room and intake left over mean every queue was taken in whole.
        if (const auto all = hasRoom() && intakeLeft > 0; all || ! mayGrow)
            return all;
    }
}

void EngineCore::removeTargetedEvents()
{
    pendingEvents.removeIf ([] (const EventVariant& e) { return getEventTarget (e) != nullptr; });
}

void EngineCore::parkTargetedEvents()
{
    parkedEvents.clear();

    for (const auto& event : pendingEvents)
        if (getEventTarget (event) != nullptr)
            parkedEvents.insertAt (parkedEvents.size(), event);

    removeTargetedEvents();
}

void EngineCore::rescheduleParkedEvents (EventTarget* oldTarget, EventTarget* newTarget)
{
    for (const auto& parked : parkedEvents)
    {
        if (getEventTarget (parked) != oldTarget)
            continue;

        auto event = parked;

        if (newTarget != oldTarget)
            setEventTarget (event, newTarget);

        pendingEvents.insert (std::move (event));
    }
}

void EngineCore::dropParkedEvents() noexcept
{
    parkedEvents.clear();
}

void EngineCore::processEventsUntil (MillisecondTime endTime)
{
    if (currentDelivery != nullptr)
        return;

    const auto end = std::max (currentTime, endTime);
    moveDueEvents (end);

    if (currentBlockEvents.empty())
        return;

    auto sender = makeSender();
    DeliveryCursor cursor;
    cursor.endTime = end;

    try
    {
        for (cursor.position = 0; cursor.position < currentBlockEvents.size(); ++cursor.position)
        {
            // The list may grow (and move) while the patch schedules: deliver a local copy.
            EventVariant event (std::move (currentBlockEvents[cursor.position]));
            cursor.event = &event;
            currentDelivery = &cursor;
            deliverEvent (event, sender);
            currentDelivery = nullptr;
        }
    }
    catch (...)
    {
        currentDelivery = nullptr;

        // The events after the one that failed were never delivered: they wait for the next
        // run. The delivered ones, and the failed one, go.
        const auto firstUndelivered = std::min (cursor.position + 1, currentBlockEvents.size());

        try
        {
            for (auto i = firstUndelivered; i < currentBlockEvents.size(); ++i)
                pendingEvents.insert (std::move (currentBlockEvents[i]));
        }
        catch (...)
        {
            currentBlockEvents.clear();
            throw;
        }

        currentBlockEvents.clear();
        throw;
    }

    currentBlockEvents.clear();
}

void EngineCore::deliverEvent (EventVariant& event, PatcherEventSender& sender)
{
    if (auto* preset = event.getIf<PresetEvent>())
    {
        processPresetEvent (*preset);

        if (preset->preset != nullptr)
            retirePresetState (std::move (preset->preset));
    }
    else if (auto* startup = event.getIf<StartupEvent>())
    {
        for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
            parameterInterfaces[i]->pushEvent (*startup);

        notifyImmediately = startup->kind == StartupEvent::Begin;
    }
    else
    {
        sender.sendEvent (event);

        // A host may send a list and keep nothing of it: the last share may be this one.
        if (auto* message = event.getIf<MessageEvent>(); message != nullptr && message->list != nullptr)
            retireMessageList (std::move (message->list));
    }
}

void EngineCore::processPresetEvent (const PresetEvent& event)
{
    if (event.kind == PresetEvent::Set)
    {
        // A set event without a state has nothing to apply.
        if (event.preset != nullptr)
            applyPresetEvent (event.time, *event.preset);
    }
    else if (event.kind == PresetEvent::Get)
    {
        // Without a callback nobody would receive the state.
        if (! event.callback)
            return;

        auto state = std::make_shared<PatcherState>();
        patcher->getPreset (*state);
        event.callback (std::move (state));
    }
}

void EngineCore::applyPresetEvent (MillisecondTime time, PatcherStateInterface& state)
{
    applyPatcherState (time, state);
}

void EngineCore::retirePresetState (std::shared_ptr<PatcherState>&& state)
{
    state.reset();
}

void EngineCore::applyPatcherState (MillisecondTime time, PatcherStateInterface& state)
{
    notifyImmediately = true;
    auto clearFlag = onScopeExit ([this] { notifyImmediately = false; });

    try
    {
        broadcastToInterfaces (PresetEvent (time, PresetEvent::SetBegin));
        patcher->setPreset (time, state);
    }
    catch (...)
    {
        // Every interface began the span; the patch's error (or an interface's) is what the
        // caller must see.
        endPresetSpan (time);
        throw;
    }

    broadcastToInterfaces (PresetEvent (time, PresetEvent::SetEnd));
}

void EngineCore::endPresetSpan (MillisecondTime time) noexcept
{
    try { broadcastToInterfaces (PresetEvent (time, PresetEvent::SetEnd)); }
    catch (...) {}
}

void EngineCore::broadcastToInterfaces (EventVariant event)
{
    // An interface that raises keeps none after it from the event; the first failure is
    // passed on once all have had it.
    std::exception_ptr failure;

    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
    {
        try { parameterInterfaces[i]->pushEvent (event); }
        catch (...) { if (failure == nullptr) failure = std::current_exception(); }
    }

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

//==============================================================================
// Services to the patch

void EngineCore::callScheduleCallback (MillisecondTime time)
{
    if (scheduleCallback)
        scheduleCallback (time);
}

void EngineCore::scheduleClockEvent (EventTarget* target, ClockId clockIndex, MillisecondTime time)
{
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
    flushed.swap (flushScratch); // reuse the reserved storage (a nested flush gets a fresh one)

    auto restoreScratch = onScopeExit ([this, &flushed]
    {
        flushed.clear();
        if (flushScratch.capacity() < flushed.capacity())
            flushScratch.swap (flushed);
    });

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

    auto sender = makeSender();

    for (auto& e : flushed)
        sender.sendEvent (e);
}

void EngineCore::sendMidiOutput (const MidiEvent& record)
{
    if (midiOutput != nullptr)
        midiOutput->insert (record);

    broadcastToInterfaces (record);
}

void EngineCore::sendMidiEvent (std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2, MillisecondTime time)
{
    const auto status = static_cast<std::uint8_t> (b0 & 0xff);

    MidiEvent record;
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

    if (! inProcess)
    {
        parent->processOutletAtCurrentTime (sender, index, value);
        return;
    }

    // One maximum block after the block's start plus the offset: with full-size blocks the
    // value arrives at the same sample position of the next block.
    const auto samples = static_cast<double> (patcher->getMaxBlockSize()) + static_cast<double> (offset);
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
    if (currentDelivery != nullptr)
    {
        patcher->processDataRefEvent (index, getEventTime (*currentDelivery->event));
        return;
    }

    scheduleEvent (DataRefEvent { index, currentTime, DataRefEvent::Updated, patcher->getParentEventTarget() });
}

void EngineCore::sendTempoEvent (number tempo)
{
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
    ParameterEvent cause { std::numeric_limits<ParameterIndex>::max(), 0, 0, nullptr, nullptr };

    if (currentDelivery != nullptr && ! ignoreValue)
        if (const auto* delivered = currentDelivery->event->getIf<ParameterEvent>())
            cause = *delivered;

    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
    {
        auto* parameterInterface = parameterInterfaces[i];

        if (notifyImmediately)
            parameterInterface->pushEvent (ParameterEvent { index, currentTime, value, cause.source, nullptr });
        else
            parameterInterface->queueParameterNotification (cause, index, value);
    }
}

void EngineCore::scheduleParameterChange (ParameterIndex index, number value, MillisecondTime offset)
{
    scheduleEvent (ParameterEvent { index, getCurrentTime() + offset, value, nullptr, nullptr });
}

void EngineCore::scheduleParameterBang (ParameterIndex index, MillisecondTime offset)
{
    scheduleEvent (ParameterBangEvent { index, getCurrentTime() + offset, nullptr });
}

void EngineCore::rescheduleEventsForTarget (EventTarget*, EventTarget*) {}
void EngineCore::rescheduleEventsForTarget (EventTarget*) {}

MillisecondTime EngineCore::getCurrentTime()
{
    return currentTime;
}

void EngineCore::markStateDirty()
{
    if (! notifyImmediately)
        stateDirty = true;
}

//==============================================================================
PatcherInterface* EngineCore::getPatcher() const
{
    return patcher.get();
}

bool EngineCore::prepareToProcess (number sampleRate, Index maxBlockSize, bool force)
{
    // An infinite or NaN rate is no rate at all: the patch would compute NaN from it for good.
    if (! std::isfinite (sampleRate))
        return false;

    // A sample without a rate has no duration: keep the last one, or the clock collision
    // rule would push clocks to infinity.
    if (sampleRate > 0)
        msPerSample = 1000.0 / sampleRate;

    patcher->prepareToProcess (sampleRate, maxBlockSize, force);
    return true;
}

bool EngineCore::setPatcher (UniquePatcherInterfacePtr newPatcher)
{
    if (newPatcher == nullptr)
        newPatcher.reset (new NullPatcher());

    // Targets of pending events belong to the outgoing patcher.
    removeTargetedEvents();

    installPatcher (std::move (newPatcher));

    PatcherStateDummy noState;
    initializePatcher (noState);

    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
        parameterInterfaces[i]->refreshParameterValues();

    if (patcherChangedHandler != nullptr)
        patcherChangedHandler->patcherChanged();

    return true;
}

UniquePatcherInterfacePtr EngineCore::installPatcher (UniquePatcherInterfacePtr newPatcher)
{
    std::swap (patcher, newPatcher);
    patcher->setEngineAndParent (this, nullptr);
    return newPatcher;
}

void EngineCore::initializePatcher (PatcherStateInterface& state)
{
    scheduleEvent (StartupEvent { currentTime, StartupEvent::Begin });

    try
    {
        patcher->initializeWithState (state);
    }
    catch (...)
    {
        // Close the start-up span anyway, or reports would bypass coalescing for good.
        scheduleEvent (StartupEvent { currentTime, StartupEvent::End });
        throw;
    }

    scheduleEvent (StartupEvent { currentTime, StartupEvent::End });
}

ParameterEventInterfaceUniquePtr EngineCore::createParameterInterface (ParameterEventInterface::Kind kind, EventHandler* handler)
{
    if (kind == ParameterEventInterface::trigger)
        return std::make_unique<ParameterInterfaceTrigger> (*this, handler);

    return std::make_unique<ParameterInterfaceSync> (*this, handler);
}

void EngineCore::clearOutputs (SampleArray outputs, Index first, Index numOutputs, Index sampleFrames) noexcept
{
    if (outputs == nullptr)
        return;

    for (auto channel = first; channel < numOutputs; ++channel)
        if (auto* out = outputs[channel])
            std::fill (out, out + sampleFrames, 0.0);
}

void EngineCore::process (ConstSampleArray inputs, Index numInputs,
                          SampleArray outputs, Index numOutputs,
                          Index sampleFrames,
                          const MidiEventList* midiInput, MidiEventList* midiOutputList)
{
    const auto sampleRate = patcher->getSampleRate();

    // Before the patcher knows its sample rate a block has no duration: render silence
    // and leave the engine time alone instead of making it infinite or NaN.
    if (! (sampleRate > 0))
    {
        clearOutputs (outputs, 0, numOutputs, sampleFrames);
        return;
    }

    const auto start = currentTime;
    const auto end = start + static_cast<double> (sampleFrames) * (1000.0 / sampleRate);

    if (sampleFrames != patcher->getMaxBlockSize() && patcher->requiresExactBlockSize())
    {
        clearOutputs (outputs, 0, numOutputs, sampleFrames);
        currentTime = end;
        return;
    }

    // Whatever leaves this block, the flags and the output list must not outlive it.
    auto resetBlockState = onScopeExit ([this] { inProcess = false; midiOutput = nullptr; });

    beginProcessDataRefs();

    if (midiInput != nullptr)
        for (const auto& record : *midiInput)
            scheduleEvent (record);

    midiOutput = midiOutputList;

    pullInterfaceEvents();
    processEventsUntil (end);

    inProcess = true;

    const auto usableInputs = patcher->getNumInputChannels() + patcher->getNumExtraInputSignals();
    const auto usableOutputs = patcher->getNumOutputChannels() + patcher->getNumExtraOutputSignals();

    patcher->process (inputs, std::min (numInputs, usableInputs),
                      outputs, std::min (numOutputs, usableOutputs),
                      sampleFrames);

    clearOutputs (outputs, usableOutputs, numOutputs, sampleFrames);

    inProcess = false;

    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
    {
        auto* parameterInterface = parameterInterfaces[i];
        parameterInterface->flushNotifications (currentTime);

        if (stateDirty)
            parameterInterface->pushEvent (PresetEvent (currentTime, PresetEvent::StateChanged));

        parameterInterface->notifyEventsPending();
    }

    stateDirty = false;

    endProcessDataRefs();

    midiOutput = nullptr;
    currentTime = end;
}

void EngineCore::abandonBlock (SampleArray outputs, Index numOutputs, Index sampleFrames, MillisecondTime startTime) noexcept
{
    clearOutputs (outputs, 0, numOutputs, sampleFrames);

    const auto sampleRate = patcher->getSampleRate();

    if (sampleRate > 0 && currentTime == startTime)
        currentTime = startTime + static_cast<double> (sampleFrames) * (1000.0 / sampleRate);
}

void EngineCore::setPatcherState (std::unique_ptr<PatcherStateInterface> state)
{
    if (state == nullptr)
        return;

    applyPatcherState (currentTime, *state);
}

std::shared_ptr<PatcherState> EngineCore::getPatcherState()
{
    auto state = std::make_shared<PatcherState>();
    patcher->getPreset (*state);
    return state;
}

void EngineCore::beginProcessDataRefs() {}
void EngineCore::endProcessDataRefs() {}

//==============================================================================
ParameterIndex EngineCore::getNumParameters() const { return readPatcher ([] (auto& p) { return p.getNumParameters(); }, ParameterIndex (0)); }
const char* EngineCore::getParameterName (ParameterIndex i) const { return readPatcher ([i] (auto& p) { return p.getParameterName (i); }, ""); }
const char* EngineCore::getParameterId (ParameterIndex i) const { return readPatcher ([i] (auto& p) { return p.getParameterId (i); }, ""); }
void EngineCore::getParameterInfo (ParameterIndex i, ParameterInfo* info) const
    { readPatcher ([=] (auto& p) { p.getParameterInfo (i, info); return info; }, info); }
number EngineCore::getParameterValue (ParameterIndex i) const { return readPatcher ([i] (auto& p) { return p.getParameterValue (i); }, number (0)); }
number EngineCore::convertToNormalizedParameterValue (ParameterIndex i, number v) const
    { return readPatcher ([=] (auto& p) { return p.convertToNormalizedParameterValue (i, v); }, v); }
number EngineCore::convertFromNormalizedParameterValue (ParameterIndex i, number v) const
    { return readPatcher ([=] (auto& p) { return p.convertFromNormalizedParameterValue (i, v); }, v); }
number EngineCore::constrainParameterValue (ParameterIndex i, number v) const
    { return readPatcher ([=] (auto& p) { return p.constrainParameterValue (i, v); }, v); }
void* EngineCore::getProbingData() { return readPatcher ([] (auto& p) { return p.getProbingData(); }, static_cast<void*> (nullptr)); }

//==============================================================================
void EngineCore::addParameterInterface (ParameterEventInterfaceImpl* parameterInterface)
{
    if (parameterInterface != nullptr)
        parameterInterfaces.push_back (parameterInterface);
}

void EngineCore::removeParameterInterface (ParameterEventInterfaceImpl* parameterInterface)
{
    parameterInterfaces.erase (std::remove (parameterInterfaces.begin(), parameterInterfaces.end(), parameterInterface),
                               parameterInterfaces.end());
}

} // namespace Zarvo
