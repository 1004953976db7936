#pragma once

#include "engine/interfaces/EngineInterface.h"
#include "engine/events/EventList.h"
#include "engine/parameters/ParameterEventInterface.h"
#include "engine/events/PatcherEventSender.h"
#include "engine/interfaces/PatcherInterface.h"
#include "engine/interfaces/ProbingInterface.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace Zarvo
{

class EventHandler;
class ParameterEventInterfaceImpl;
class PatcherChangedHandler;
class PatcherState;
class PatcherStateInterface;

/** Drives one patcher through time: engine time, the time-ordered event lists, one audio
    block at a time, patcher installation, and applying and capturing patch states.

    It takes no locks and must be driven from one thread at a time (the audio thread);
    Engine adds what is needed when other threads share it. Engine derives from this
    class and replaces some of its virtual operations; it reaches the event lists only
    through the operations here, so the rules that order them live in this class alone.
*/
class EngineCore : public EngineInterface,
                   public ParameterEventInterface,
                   public ProbingInterface
{
public:
    EngineCore();
    ~EngineCore() override;

    EngineCore (const EngineCore&) = delete;
    EngineCore& operator= (const EngineCore&) = delete;

    //==============================================================================
    // Services to the patch
    void scheduleClockEvent (EventTarget* target, ClockId clockIndex, MillisecondTime time) override;
    void scheduleClockEventWithValue (EventTarget* target, ClockId clockIndex, MillisecondTime time, number value) override;
    void flushClockEvents (EventTarget* target, ClockId clockIndex, bool execute) override;
    void flushClockEventsWithValue (EventTarget* target, ClockId clockIndex, number value, bool execute) override;
    void sendMidiEvent (std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2, MillisecondTime time) override;
    void sendMidiEventList (std::int32_t port, const list& data, MillisecondTime time) override;
    void sendOutlet (EngineLink* sender, OutletIndex index, number value, SampleOffset offset) override;
    void sendDataRefUpdated (DataRefIndex index) override;
    void sendTempoEvent (number tempo) override;
    void sendTransportEvent (std::int32_t state) override;
    void sendBeatTimeEvent (number beatTime) override;
    void sendTimeSignatureEvent (std::int64_t numerator, std::int64_t denominator) override;
    void sendNumberMessage (MessageTag tag, MessageTag objectId, number payload, MillisecondTime time) override;
    void sendListMessage (MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time) override;
    void sendBangMessage (MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void notifyParameterValueChanged (ParameterIndex index, number value, bool ignoreValue) override;
    void scheduleParameterChange (ParameterIndex index, number value, MillisecondTime offset) override;
    void scheduleParameterBang (ParameterIndex index, MillisecondTime offset) override;
    void rescheduleEventsForTarget (EventTarget* oldTarget, EventTarget* newTarget) override;
    void rescheduleEventsForTarget (EventTarget* target) override;
    MillisecondTime getCurrentTime() override;
    void markStateDirty() override;

    //==============================================================================
    virtual PatcherInterface* getPatcher() const;

    /** Sets the duration of a sample and prepares the patcher; answers true. A rate that is
        not finite is refused (false, nothing changed). */
    virtual bool prepareToProcess (number sampleRate, Index maxBlockSize, bool force = false);

    /** Installs a patcher (a NullPatcher in place of null). */
    virtual bool setPatcher (UniquePatcherInterfacePtr newPatcher);

    /** trigger makes a ParameterInterfaceTrigger, every other kind a ParameterInterfaceSync. */
    virtual ParameterEventInterfaceUniquePtr createParameterInterface (ParameterEventInterface::Kind kind, EventHandler* handler);

    /** One block: merges host MIDI and the interfaces' events, delivers what is due, runs the
        patcher once for the whole block, lets every interface publish, advances time. */
    virtual void process (ConstSampleArray inputs, Index numInputs,
                          SampleArray outputs, Index numOutputs,
                          Index sampleFrames,
                          const MidiEventList* midiInput, MidiEventList* midiOutputList);

    /** Applies a state at once, between a preset set-begin and set-end report. An exception
        from the patch still ends the span (set-end broadcast, flag cleared, state destroyed)
        and then reaches the caller. */
    virtual void setPatcherState (std::unique_ptr<PatcherStateInterface> state);

    /** A new state filled by the patcher. */
    virtual std::shared_ptr<PatcherState> getPatcherState();

    virtual void beginProcessDataRefs();
    virtual void endProcessDataRefs();

    //==============================================================================
    // The engine's own view of the patcher's parameters, each a read of the installed patcher,
    // and its event entry
    ParameterIndex getNumParameters() const override { return readPatcher ([] (auto& p) { return p.getNumParameters(); }, ParameterIndex (0)); }
    const char* getParameterName (ParameterIndex i) const override { return readPatcher ([i] (auto& p) { return p.getParameterName (i); }, ""); }
    const char* getParameterId (ParameterIndex i) const override { return readPatcher ([i] (auto& p) { return p.getParameterId (i); }, ""); }
    void getParameterInfo (ParameterIndex i, ParameterInfo* info) const override
        { readPatcher ([=] (auto& p) { p.getParameterInfo (i, info); return info; }, info); }
    number getParameterValue (ParameterIndex i) const override { return readPatcher ([i] (auto& p) { return p.getParameterValue (i); }, number (0)); }
    void setParameterValue (ParameterIndex, number, MillisecondTime) override {}
    number convertToNormalizedParameterValue (ParameterIndex i, number v) const override
        { return readPatcher ([=] (auto& p) { return p.convertToNormalizedParameterValue (i, v); }, v); }
    number convertFromNormalizedParameterValue (ParameterIndex i, number v) const override
        { return readPatcher ([=] (auto& p) { return p.convertFromNormalizedParameterValue (i, v); }, v); }
    number constrainParameterValue (ParameterIndex i, number v) const override
        { return readPatcher ([=] (auto& p) { return p.constrainParameterValue (i, v); }, v); }
    void* getProbingData() override { return readPatcher ([] (auto& p) { return p.getProbingData(); }, static_cast<void*> (nullptr)); }

    /** Time-ordered insertion into the event lists; see the clock collision rule in the source. */
    void scheduleEvent (EventVariant event) override;
    void setScheduleCallback (ScheduleCallback callback) override;
    void drainEvents() override {}

    /** What read answers of the installed patcher, or otherwise when it cannot be read now
        (Engine keeps host threads' reads and patcher swaps apart, and what reads point to). */
    template <typename Read, typename Result>
    Result readPatcher (Read&& read, Result otherwise) const
    {
        if (! enterPatcherRead (std::is_pointer_v<Result>))
            return otherwise;

        const auto leave = onScopeExit ([this] { leavePatcherRead(); });
        return read (*patcher);
    }

    //==============================================================================
    /** Delivers every event due by endTime (or by now, when that is later). Does nothing
        when called while an event is being delivered. */
    void processEventsUntil (MillisecondTime endTime);

    /** Moves the due prefix of the pending events into the current delivery run. */
    void moveDueEvents (MillisecondTime endTime);

    /** The engine's handling of a preset event met during delivery (or handed over by a
        synchronous interface): set applies a state, get captures one for the callback. */
    void processPresetEvent (const PresetEvent& event);

    /** A copy of the event for each interface, in list order, whatever an earlier one raises;
        then the first interface's exception, if any raised. */
    void broadcastToInterfaces (EventVariant event);

    /** Ends a preset span for every interface; one that cannot take it misses it, as hosts wait
        for the end whatever went wrong inside. */
    void endPresetSpan (MillisecondTime time) noexcept;

    /** Adds the record to the block's MIDI output (when there is one) and reports it. */
    void sendMidiOutput (const MidiEvent& record);

    /** The interfaces that receive the engine's events; not owned. Sync and trigger
        interfaces join and leave directly, on the thread that runs the blocks. */
    void addParameterInterface (ParameterEventInterfaceImpl* parameterInterface);
    void removeParameterInterface (ParameterEventInterfaceImpl* parameterInterface);
    const std::vector<ParameterEventInterfaceImpl*>& getParameterInterfaces() const noexcept { return parameterInterfaces; }

    void setPatcherChangedHandler (PatcherChangedHandler* handler) noexcept { patcherChangedHandler = handler; }
    PatcherChangedHandler* getPatcherChangedHandler() const noexcept { return patcherChangedHandler; }

    /** True while an event is being delivered (from inside the patch). */
    bool isDeliveringEvents() const noexcept { return currentDelivery != nullptr; }

    MillisecondTime getMsPerSample() const noexcept { return msPerSample; }

    /** Number of events waiting for later blocks. */
    std::size_t getNumPendingEvents() const noexcept { return pendingEvents.size(); }

    //==============================================================================
    // The outgoing patcher's events while an incoming one initialises: parked, so the
    // newcomer can claim the ones it takes over, and dropped afterwards.

    /** Moves every pending event that has a target to the parking list (in place of what
        was parked), in time order; the events without a target stay pending, in order. */
    void parkTargetedEvents();

    /** A copy of each parked event for oldTarget goes back among the pending events,
        addressed to newTarget and behind the pending events of the same time; the parked
        events stay parked. */
    void rescheduleParkedEvents (EventTarget* oldTarget, EventTarget* newTarget);

    /** Forgets every parked event. */
    void dropParkedEvents() noexcept;

protected:
    /** Applies the state a preset event carries, at its time; the engine core does it as
        setPatcherState does. */
    virtual void applyPresetEvent (MillisecondTime time, PatcherStateInterface& state);

    /** Around each read of the patcher through readPatcher; the engine core needs neither. */
    virtual bool enterPatcherRead (bool /*answersPointer*/) const { return true; }
    virtual void leavePatcherRead() const noexcept {}

    /** Lets go of the state a delivered preset event carried; the engine core frees it here. */
    virtual void retirePresetState (std::shared_ptr<PatcherState>&& state);

    /** Lets go of the list a delivered message carried; the engine core frees it here. */
    virtual void retireMessageList (std::shared_ptr<list>&& payload) { payload.reset(); }

    /** What is left of a block the patch failed in: silence on every output, and the block's
        time passes (so that what it was given is not given again). */
    void abandonBlock (SampleArray outputs, Index numOutputs, Index sampleFrames, MillisecondTime startTime) noexcept;

    /** Makes room for numEvents events in each event list, the room they keep. */
    void reserveEventLists (std::size_t numEvents);

    /** Host threads: room grown beyond the kept one goes back once both lists are empty. */
    void giveBackGrownRoom();

    /** A block's intake: the entries it may take in (events, the entries of queued presets, data
        offers), no more than the lists keep room for, less what the block before took beyond its
        own; what is left, and what was taken. */
    void beginIntake (std::size_t entries) noexcept
        { intakeLeft = std::min<std::ptrdiff_t> (intakeLeft, 0) + static_cast<std::ptrdiff_t> (std::min (entries, keptRoom)); }
    std::size_t getIntakeLeft() const noexcept { return intakeLeft > 0 ? static_cast<std::size_t> (intakeLeft) : 0; }
    void tookIn (std::size_t entries) noexcept { intakeLeft -= static_cast<std::ptrdiff_t> (entries); }

    /** Takes over the patcher and links it to this engine; answers the previous one. */
    UniquePatcherInterfacePtr installPatcher (UniquePatcherInterfacePtr newPatcher);

    /** Initialises the installed patcher with state between a start-up begin and end event;
        the span is closed also when the patcher throws. */
    void initializePatcher (PatcherStateInterface& state);

    /** Lets each interface hand over the events its host threads queued, as many as the event
        lists have room for and the intake leaves, or with mayGrow all of them; false when room or
        intake ran out. */
    bool pullInterfaceEvents (bool mayGrow = false);

    /** Calls the schedule callback, when one is set, with a scheduled clock's time. */
    void callScheduleCallback (MillisecondTime time);

    /** While set, parameter reports bypass coalescing and state marks are ignored. */
    void setNotifyImmediately (bool shouldNotifyImmediately) noexcept { notifyImmediately = shouldNotifyImmediately; }

    /** Room for n interfaces in the list (twice that when it grows), so they join without allocating. */
    void reserveParameterInterfaces (std::size_t n) { if (parameterInterfaces.capacity() < n) parameterInterfaces.reserve (2 * n); }

    /** Lets go of every interface without touching it, so nothing reports to them any more. */
    void forgetParameterInterfaces() noexcept { parameterInterfaces.clear(); }

private:
    /** The delivery run's end and the position of the event being delivered. */
    struct DeliveryCursor
    {
        MillisecondTime endTime = 0;
        std::size_t position = 0;
        const EventVariant* event = nullptr;   // a local copy: the list may grow meanwhile
    };

    /** The set-begin / setPreset / set-end span shared by states applied at once and by
        preset events; exception-safe. */
    void applyPatcherState (MillisecondTime time, PatcherStateInterface& state);

    /** Writes zeros to numOutputs channels for sampleFrames samples (null channels skipped). */
    static void clearOutputs (SampleArray outputs, Index first, Index numOutputs, Index sampleFrames) noexcept;

    PatcherEventSender makeSender();

    void deliverEvent (EventVariant& event, PatcherEventSender& sender);
    void flushMatchingClockEvents (EventTarget* target, ClockId clockIndex, const number* value, bool execute);
    void insertIntoCurrentBlock (EventVariant event);
    void removeTargetedEvents();

    UniquePatcherInterfacePtr patcher;
    MillisecondTime currentTime = 0;
    EventList currentBlockEvents { 256 };
    EventList pendingEvents { 256 };
    bool inProcess = false;
    std::vector<ParameterEventInterfaceImpl*> parameterInterfaces;
    PatcherChangedHandler* patcherChangedHandler = nullptr;
    ScheduleCallback scheduleCallback;
    MillisecondTime msPerSample = 0.02267573696;
    DeliveryCursor* currentDelivery = nullptr;
    bool notifyImmediately = false;
    MidiEventList* midiOutput = nullptr;
    bool stateDirty = false;

    // Reused for flushed clock events so that flushing with execute does not allocate.
    std::vector<EventVariant> flushScratch;

    // The outgoing patcher's targeted events while a swap installs the next one.
    EventList parkedEvents;

    // The room the lists keep, what the block may still take in (without an Engine, no bound),
    // and the interface that pulls first, so that a busy one cannot keep the others out.
    std::size_t keptRoom = 256;
    std::ptrdiff_t intakeLeft = std::numeric_limits<std::ptrdiff_t>::max();
    std::size_t firstToPull = 0;
};

} // namespace Zarvo
