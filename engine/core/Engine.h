#pragma once

#include "engine/core/BlockFailures.h"
#include "engine/core/EngineCore.h"
#include "engine/events/EventQueue.h"
#include "engine/core/ExternalDataRefs.h"
#include "engine/core/RequestTurns.h"
#include "engine/core/RetiredValues.h"
#include "engine/core/ServiceNotification.h"
#include "engine/core/StateRequests.h"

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

    - A patcher swap (one at a time) raises swapInProgress and waits (bounded) until no admitted
      block or state request runs; meanwhile blocks leave their buffers alone, preparing is
      refused, a state capture answers an empty DummyPreset and applying a state is refused.
    - Loads and captures of the patch state from other threads are StateRequests: served by
      the next block where they can be, else on the requesting thread with blocks held off.
    - Holding blocks off (ExclusiveAccess): a request flag is raised and the holder waits
      (bounded) until no block runs; a block that starts while the flag is up is not
      admitted (buffers untouched, no flush, time stands still). Host threads take turns at
      it in the order they asked. So the patch, the event lists and the interfaces'
      engine-side queues only ever have one user.
    - Host threads' reads of the patcher (parameter descriptions and values, conversions,
      ports) count themselves in as blocks do, and a swap waits for them too; one that meets
      another thread's swap waits (bounded) until the new patcher serves reads, as it does
      before the swap tells its handler and ends.
    - Asynchronous interfaces join and leave through a lock-free service queue that the
      thread running blocks drains; what that thread lets go of and must not free (the
      states presets carried) goes to host threads through another; the audio thread takes
      no lock.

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

    /** A report of a state being applied waits until the state is known to be taken whole. */
    void notifyParameterValueChanged (ParameterIndex index, number value, bool ignoreValue) override
    {
        if (! stateRequests.deferReport (index, value))
            EngineCore::notifyParameterValueChanged (index, value, ignoreValue);
    }

    /** Refused (false, nothing changed) for a rate that is not finite. While a swap or another
        host thread's request holds the engine, or a block keeps it past the wait limit, the
        answer is false too, but the preparation is kept and made as soon as the engine is
        free (isPreparationPending() says so until then). */
    bool prepareToProcess (number sampleRate, Index maxBlockSize, bool force = false) override;

    /** Replaces the patcher; the new one gets the old one's extracted state and, when the old
        one had been prepared, the same preparation. False when given null (a NullPatcher is
        installed), when the swap gave up waiting (for another thread's swap too: the new
        patcher is destroyed, the old one stays), or at once, saying why, where it could only
        wait for itself (inside a block, a swap or the engine's holder). */
    bool setPatcher (UniquePatcherInterfacePtr newPatcher) override;

    /** sync and trigger join the interface list directly (use them on the thread that runs
        the blocks); the asynchronous kinds may be made on any thread. */
    ParameterEventInterfaceUniquePtr createParameterInterface (ParameterEventInterface::Kind kind, EventHandler* handler) override;

    /** One guarded block; not admitted during a swap or a state request. No exception
        leaves it: a block the patch raises in is silent, its time passes, and the failure is
        kept for a host thread to report (reportBlockFailures). */
    void process (ConstSampleArray inputs, Index numInputs,
                  SampleArray outputs, Index numOutputs,
                  Index sampleFrames,
                  const MidiEventList* midiInput, MidiEventList* midiOutputList) override;

    /** Applies a state, whole, between a set-begin and a set-end report: while blocks run and
        the state is plain, at the start of the next block (this call returns once it is
        applied), otherwise on the calling thread with blocks held off. When the patch rejects
        the state (a read it could not make, or an exception from its preset setter) the
        previous state is put back, nothing is reported and the caller gets an UnreadableState
        with the patch's message, whichever thread applied it. When even the previous state
        could not be put back, the host is told every value the patch holds and the
        UnreadableState says so. Throws StateRequestRefused when the state cannot be applied
        now. */
    void setPatcherState (std::unique_ptr<PatcherStateInterface> state) override { stateRequests.apply (std::move (state)); }

    /** A snapshot of the patch state, taken between two blocks; an empty DummyPreset
        (isDummy() true) when none can be taken now (during a swap, or when the patcher cannot
        be had in time). */
    std::shared_ptr<PatcherState> getPatcherState() override { return stateRequests.capture(); }

    /** Makes room for numEvents events in each of the engine's event lists, so that blocks
        with up to that many (host MIDI included) do not grow them on the audio thread. False
        when the engine cannot be had now; the room is then made with a kept preparation. */
    bool reserveEvents (std::size_t numEvents);

    /** True while a preparation or room for events waits for the engine to be free. */
    bool isPreparationPending() const noexcept { return preparationPending.load(); }

    /** Makes a kept preparation now, when the engine can be had at once. Any host thread. */
    void completePendingPreparation();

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
    /** The thread that runs the blocks: keeps a failure (what, then more of it) to report. */
    void noteBlockFailure (const char* what, const char* then = nullptr) noexcept { blockFailures.note (what, then); }

    /** Whoever runs the blocks or holds the engine: lets go of a value without freeing it
        there; a host thread frees it (releaseRetired). */
    void retire (ValueHolder&& value) noexcept { payloadsTakenIn -= payloadsTakenIn > 0 ? 1 : 0; retiredValues.retire (std::move (value)); }

    /** Host thread: frees what was retired and what blocks left of host buffers (on the blocks'
        own thread, nothing: it would free there, and take the locks host threads take). */
    void releaseRetired()
    {
        if (stateRequests.isBlocksThread())
            return;

        if (retiredValues.size() != 0)
            retiredValues.freeAll();

        externalData.freeSpent();
    }

    /** A block takes in one more event while all those taken in may retire finds room; the rest waits. */
    bool hasRoomToRetire() const noexcept
    {
        return ! stateRequests.isInsideBlockOnThisThread() || retiredValues.size() + payloadsTakenIn < RetiredValues::room;
    }

    /** Whoever takes in an interface's event: counts it when it carries a value to retire. */
    void noteTakenIn (const EventVariant& e) noexcept
    {
        const auto* m = e.getIf<MessageEvent>();
        const auto* p = e.getIf<PresetEvent>();
        payloadsTakenIn += (m != nullptr && m->list != nullptr) || (p != nullptr && p->preset != nullptr) ? 1 : 0;
    }

    /** Values retired and not yet freed. */
    std::size_t getNumRetired() const noexcept { return retiredValues.size(); }

    /** True while failures of blocks wait to be reported. Any thread. */
    bool hasBlockFailures() const noexcept { return blockFailures.any(); }

    /** Host thread: logs the failures of blocks since the last report as one error; answers
        how many there were. Asynchronous interfaces do so when they are drained. */
    std::uint64_t reportBlockFailures();

    //==============================================================================
    /** Any thread. */
    void postServiceNotification (ServiceNotification notification);

    /** Whoever holds the engine: room in the list for every implementation that may join it. */
    void makeRoomToJoin()
    {
        const std::lock_guard<std::mutex> lock (asyncInterfacesMutex);
        reserveParameterInterfaces (getParameterInterfaces().size() + asyncInterfaces.size() + 1);
    }

    /** Keeps the implementation (or none) alive until the engine has deactivated it; drops the
        inactive ones (without blocks, also those released since). Not on the audio thread. */
    void addAsyncInterface (std::shared_ptr<ParameterEventInterfaceImpl> implementation);

    /** The bound on every wait: a swap for running blocks, a request for the patcher, a
        released handle for a handler call in progress. 10 s unless changed; a century or more
        (WaitDuration::max()) is no limit, kept as a century so that no deadline overflows. */
    void setWaitLimit (WaitDuration limit) noexcept  { waitLimit.store (std::min<WaitDuration> (limit, std::chrono::hours (876000)).count()); }
    WaitDuration getWaitLimit() const noexcept       { return WaitDuration (waitLimit.load()); }

    bool isSwapInProgress() const noexcept { return swapInProgress.load(); }

    /** Shared by the asynchronous interfaces, so that together they keep what is due its room:
        the events for later blocks their queues hold, and the room the lists keep for those. */
    std::atomic<std::size_t> eventsQueuedForLater { 0 }, roomForLater { 128 };

    /** The turns host threads take at the patcher. */
    RequestTurns& getRequestTurns() noexcept { return requestTurns; }

    /** True on the host thread that holds the patcher through an ExclusiveAccess. */
    bool isHeldByThisThread() const noexcept { return requestingThread.load() == std::this_thread::get_id(); }

    /** Tells the engine that the device stopped: until the next block, a state request is
        served on the calling thread without waiting for a block. Any thread. */
    void noteDeviceStopped() noexcept { stateRequests.deviceStopped(); }

    /** The thread about to run a block, before it: what it schedules then is the blocks' own. */
    void noteBlockComing() noexcept { stateRequests.blockCalled(); }

    /** Between blocks, on their thread: kept for the next (a queue could allocate); else false. */
    bool keepForNextBlock (EventVariant& event);

    /** Host thread, for a preset about to be queued: see StateRequests. */
    bool applyPresetUnlessBlocksTakeIt (PatcherState& preset) { return stateRequests.applyPresetUnlessBlocksTakeIt (preset); }

    /** The protocol of state loads and captures from host threads. */
    const StateRequests& getStateRequests() const noexcept { return stateRequests; }

    /** True from the moment a state request or preparation claims the patcher until it is done
        with it (also while it still waits for a running block), and while a request waits
        for a block to serve it. */
    bool isRequestPending() const noexcept { return requestPending.load() || stateRequests.isWaiting(); }

    //==============================================================================
    /** Holds the patcher for a thread as a state request does: no block runs while it is
        admitted. Re-entrant on the thread that holds it. With waitThroughSwap a running swap
        is waited for (bounded), and the swapping thread itself admitted, instead of refusing.
        With wait, a host thread takes its turn among the others (RequestTurns) and waits for
        it and for a running block until the wait limit, counted from start; without, it is
        refused when another thread holds the engine. The blocks' own thread between blocks
        takes no turn and waits for nothing; inside a block it is refused. */
    class ExclusiveAccess
    {
    public:
        ExclusiveAccess (Engine& engine, bool waitThroughSwap, bool wait = true,
                         std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
        ~ExclusiveAccess();

        explicit operator bool() const noexcept { return admitted; }

        ExclusiveAccess (const ExclusiveAccess&) = delete;
        ExclusiveAccess& operator= (const ExclusiveAccess&) = delete;

    private:
        bool holdBlocksOff (bool waitThroughSwap, bool wait, std::chrono::steady_clock::time_point deadline);

        Engine& engine;
        bool admitted = false;
        bool counted = false;
        bool tookTurn = false;
    };

private:
    friend class StateRequests;

    void applyPresetEvent (MillisecondTime time, PatcherStateInterface& state) override { stateRequests.applyQueuedPreset (time, state); }

    // The host thread that queued the preset, or the next one, frees it.
    void retirePresetState (std::shared_ptr<PatcherState>&& state) override { retire (ValueHolder (std::move (state))); }
    void retireMessageList (std::shared_ptr<list>&& payload) override;

    bool enterBlock() noexcept;
    bool enterPatcherRead (bool answersPointer) const override;
    void leavePatcherRead() const noexcept override { patcherReaders.fetch_sub (1); }
    void keepPreparation (bool prepare, number sampleRate, Index maxBlockSize, bool force, std::size_t numEvents);
    void applyKeptPreparation();
    void applyServiceNotifications();
    bool applyQueuedRequests();
    void takeInKeptEvents();

    /** The one wait with a deadline: while stillWaiting(), a few yields, then short sleeps (a
        block ends within its length); false when the deadline passed first. */
    template <typename Predicate>
    static bool waitWhile (std::chrono::steady_clock::time_point deadline, Predicate&& stillWaiting)
    {
        for (int round = 0; stillWaiting(); ++round)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            if (round < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for (std::chrono::microseconds (20));
        }

        return true;
    }

    // What a read answers points into the patcher: the reading thread holds that patcher (a
    // hold per engine) until its next such read, and a swap keeps the outgoing one while held,
    // to free it at a later swap. So no more are kept than threads read, however many swaps
    // come. (Copies of texts would not do for probing data.)
    struct ReadHold { const Engine* const engine; std::atomic<int> holders { 0 }; };

    struct ThreadHolds
    {
        ~ThreadHolds() { for (auto& hold : holds) hold->holders.fetch_sub (1); }
        std::vector<std::shared_ptr<ReadHold>> holds;
    };

    bool admitRead (bool answersPointer) const;
    void keepWhileHeld (UniquePatcherInterfacePtr outgoing);

    std::mutex asyncInterfacesMutex;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> asyncInterfaces;

    ExternalDataRefs externalData;

    std::mutex serviceMutex;
    SingleProducerEventQueue<ServiceNotification> serviceQueue;

    std::atomic<bool> swapInProgress { false }, servingReads { false };
    std::atomic<int> busy { 0 };
    mutable std::atomic<int> patcherReaders { 0 }, readersWaiting { 0 };
    std::atomic<bool> requestPending { false };
    std::atomic<std::thread::id> swappingThread {};
    std::atomic<std::thread::id> requestingThread {};
    std::shared_ptr<ReadHold> installedHold { new ReadHold { this } };
    std::vector<std::pair<std::shared_ptr<ReadHold>, UniquePatcherInterfacePtr>> keptPatchers;
    std::atomic<WaitDuration::rep> waitLimit { std::chrono::duration_cast<WaitDuration> (std::chrono::seconds (10)).count() };

    // A preparation that met a swap or another request, made when the engine is free.
    struct KeptPreparation
    {
        bool prepare = false;
        number sampleRate = 0;
        Index maxBlockSize = 0;
        bool force = false;
        std::size_t numEvents = 0;
    };

    std::mutex preparationMutex;
    KeptPreparation keptPreparation;
    std::atomic<bool> preparationPending { false };

    // Only while the incoming patcher initialises may it claim the outgoing one's events.
    bool parking = false;

    // What went wrong in blocks, until a host thread reports it.
    BlockFailures blockFailures;

    // What the blocks' own thread scheduled between two blocks, for the next one.
    EventVariant keptEvents[32];
    std::size_t numKeptEvents = 0;

    // What the thread holding the patcher let go of, until a host thread frees it.
    RetiredValues retiredValues;
    std::size_t payloadsTakenIn = 0;   // taken in from interfaces, not yet delivered

    RequestTurns requestTurns;

    // Loads and captures of the patch state from host threads.
    StateRequests stateRequests;
};

} // namespace Zarvo
