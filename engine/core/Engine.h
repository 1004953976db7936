#pragma once

#include "engine/core/EngineCore.h"
#include "engine/events/EventQueue.h"
#include "engine/core/ExternalDataRefs.h"
#include "engine/core/ServiceNotification.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace Zarvo
{

/** Raised by Engine::setPatcherState when the state could not be applied because the engine
    was replacing its patcher (or could not get the patcher to itself in time). Nothing was
    changed. */
class StateRequestRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** The engine a CoreObject owns: an EngineCore that other threads may share.

    - A patcher swap raises swapInProgress and waits (bounded) until no admitted block or
      state request runs; meanwhile blocks leave their buffers alone, preparing is refused,
      a state capture answers an empty DummyPreset and applying a state is refused.
    - State requests (capture, apply), preparing and an interface's first read of the
      parameter values run on host threads while the audio thread may run blocks. They raise
      a request flag and wait (bounded) until no block runs; a block that starts while the
      flag is up is not admitted (buffers untouched, no flush, time stands still). So the
      patch, the event lists and the interfaces' engine-side queues only ever have one user.
    - Asynchronous interfaces join and leave through a lock-free service queue that the
      thread running blocks drains; the audio thread takes no lock.

    Every flag is a sequentially consistent atomic: a block raises busy and then re-reads
    the flags, a swap or request raises its flag and then reads busy, so one of the two
    always sees the other.
*/
class Engine : public EngineCore
{
public:
    using WaitDuration = std::chrono::steady_clock::duration;

    Engine();
    ~Engine() override;

    //==============================================================================
    void scheduleClockEvent (EventTarget* target, ClockId clockIndex, MillisecondTime time) override;
    void scheduleClockEventWithValue (EventTarget* target, ClockId clockIndex, MillisecondTime time, number value) override;
    void rescheduleEventsForTarget (EventTarget* oldTarget, EventTarget* newTarget) override;
    void rescheduleEventsForTarget (EventTarget* target) override;
    void notifyParameterValueChanged (ParameterIndex index, number value, bool ignoreValue) override;

    /** Refused (false, nothing changed) for a rate that is not finite, during a swap, or when
        the patcher cannot be had in time. */
    bool prepareToProcess (number sampleRate, Index maxBlockSize, bool force = false) override;

    /** Replaces the patcher; the new one gets the old one's extracted state and, when the old
        one had been prepared, the same preparation. False when given null (a NullPatcher is
        installed) or when the swap gave up waiting (the new patcher is destroyed, the old one
        stays). */
    bool setPatcher (UniquePatcherInterfacePtr newPatcher) override;

    /** sync and trigger join the interface list directly (use them on the thread that runs
        the blocks); the asynchronous kinds may be made on any thread. */
    ParameterEventInterfaceUniquePtr createParameterInterface (ParameterEventInterface::Kind kind, EventHandler* handler) override;

    /** One guarded block; not admitted during a swap or a state request. */
    void process (ConstSampleArray inputs, Index numInputs,
                  SampleArray outputs, Index numOutputs,
                  Index sampleFrames,
                  const MidiEventList* midiInput, MidiEventList* midiOutputList) override;

    /** Applies a state at once on the calling thread, between a set-begin and a set-end
        report. When the patch rejects the state (an exception from its preset setter) the
        previous state is put back, nothing is reported and the exception reaches the caller.
        Throws StateRequestRefused when the state cannot be applied now. */
    void setPatcherState (std::unique_ptr<PatcherStateInterface> state) override;

    /** A snapshot of the patch state; an empty DummyPreset (isDummy() true) when none can be
        taken now (during a swap, or when the patcher cannot be had in time). */
    std::shared_ptr<PatcherState> getPatcherState() override;

    /** Makes room for numEvents events in each of the engine's event lists, so that blocks
        with up to that many (host MIDI included) do not grow them on the audio thread. False
        (nothing changed) when the engine cannot be had now. */
    bool reserveEvents (std::size_t numEvents);

    //==============================================================================
    /** Offers a host buffer for the data reference named id; it is installed at the start
        of the next block. True when the engine took it: it then comes back exactly once
        through release. False when it was not taken (it stays the caller's, release is not
        called). Any host thread, also while a patcher is being installed: the offer may then
        wait briefly, or be refused. */
    bool setExternalData (const char* id, char* data, std::size_t sizeInBytes, DataType type,
                          ExternalDataReleaseCallback release);

    /** The data references the installed patcher offers; not while a patcher is being installed. */
    std::size_t getNumExternalDataRefs() const noexcept         { return externalData.getNumExternalDataRefs(); }
    const char* getExternalDataId (int index) const noexcept    { return externalData.getExternalDataId (index); }

    /** Installs the host buffers handed in since the last block. */
    void beginProcessDataRefs() override;

    //==============================================================================
    /** Any thread. */
    void postServiceNotification (ServiceNotification notification);

    /** Keeps the implementation alive until the engine has deactivated it; drops the ones
        that are already inactive. Any thread but the audio thread. */
    void addAsyncInterface (std::shared_ptr<ParameterEventInterfaceImpl> implementation);

    /** The bound on every wait: a swap for running blocks, a request for the patcher, a
        released handle for a handler call in progress. 10 s unless changed. */
    void setWaitLimit (WaitDuration limit) noexcept  { waitLimit.store (limit.count()); }
    WaitDuration getWaitLimit() const noexcept       { return WaitDuration (waitLimit.load()); }

    bool isSwapInProgress() const noexcept { return swapInProgress.load(); }

    /** True from the moment a state request or preparation claims the patcher until it is done
        with it (also while it still waits for a running block). */
    bool isRequestPending() const noexcept { return requestPending.load(); }

    //==============================================================================
    /** Holds the patcher for a host thread as a state request does: no block runs while it
        is admitted. Re-entrant on the thread that holds it. With waitThroughSwap a running
        swap is waited for (bounded) instead of refusing; on the swapping thread itself the
        access is granted, since the swap already holds the engine. */
    class ExclusiveAccess
    {
    public:
        ExclusiveAccess (Engine& engine, bool waitThroughSwap);
        ~ExclusiveAccess();

        explicit operator bool() const noexcept { return admitted; }

        ExclusiveAccess (const ExclusiveAccess&) = delete;
        ExclusiveAccess& operator= (const ExclusiveAccess&) = delete;

    private:
        Engine& engine;
        bool admitted = false;
        bool counted = false;
    };

private:
    friend class ExclusiveAccess;

    bool enterBlock() noexcept;
    void applyServiceNotifications();
    void applyQueuedRequests();

    template <typename Predicate>
    bool waitWhile (std::chrono::steady_clock::time_point start, Predicate&& stillWaiting) const;

    std::mutex asyncInterfacesMutex;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> asyncInterfaces;

    ExternalDataRefs externalData;

    std::mutex serviceMutex;
    SingleProducerEventQueue<ServiceNotification> serviceQueue;

    std::atomic<bool> swapInProgress { false };
    std::atomic<int> busy { 0 };
    std::atomic<bool> requestPending { false };
    std::atomic<std::thread::id> swappingThread {};
    std::atomic<std::thread::id> requestingThread {};
    std::atomic<WaitDuration::rep> waitLimit { std::chrono::duration_cast<WaitDuration> (std::chrono::seconds (10)).count() };

    // Only while the incoming patcher initialises may it claim the outgoing one's events.
    bool parking = false;

    // Parameter reports of a state being applied, held back until the state is known to be good.
    struct HeldReport
    {
        ParameterIndex index;
        number value;
    };

    std::vector<HeldReport> heldReports;
    bool holdingReports = false;
};

} // namespace Zarvo
