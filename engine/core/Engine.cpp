#include "engine/core/Engine.h"

#include "engine/core/NullPatcher.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/core/ParameterInterfaceAsync.h"
#include "engine/core/ParameterInterfaceSync.h"
#include "engine/core/ParameterInterfaceTrigger.h"
#include "engine/core/PatcherChangedHandler.h"
#include "engine/state/PatcherState.h"
#include "engine/vocabulary/Logger.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Zarvo
{

//==============================================================================
Engine::Engine()
    : stateRequests (*this)
{
}

Engine::~Engine()
{
    {
        // A handle released after the engine must not post to it.
        const std::lock_guard<std::mutex> lock (asyncInterfacesMutex);

        for (auto& implementation : asyncInterfaces)
            implementation->deactivate();
    }

    // Every host buffer the engine holds or still has queued goes back to its giver.
    externalData.releaseAll();

    // The implementations go with this object; nothing may report into them afterwards.
    forgetParameterInterfaces();
}

//==============================================================================
bool Engine::enterBlock() noexcept
{
    if (swapInProgress.load() || requestPending.load())
        return false;

    busy.fetch_add (1);

    if (swapInProgress.load() || requestPending.load())
    {
        busy.fetch_sub (1);
        return false;
    }

    return true;
}

bool Engine::enterPatcherRead (bool answersPointer) const
{
    patcherReaders.fetch_add (1);

    // The swap's own thread, a block and the holder of the engine keep the patcher where it is.
    if (! swapInProgress.load() || servingReads.load() || swappingThread.load() == std::this_thread::get_id()
        || isHeldByThisThread() || stateRequests.isInsideBlockOnThisThread())
        return admitRead (answersPointer);

    // Others wait (bounded) until the swap serves reads, and it lets them in before it ends;
    // the blocks' own thread waits for nothing, and the caller answers from what it has at hand.
    patcherReaders.fetch_sub (1);

    if (stateRequests.isBlocksThread())
        return false;

    readersWaiting.fetch_add (1);
    const auto doneWaiting = onScopeExit ([this] { readersWaiting.fetch_sub (1); });
    return waitWhile (std::chrono::steady_clock::now() + getWaitLimit(), [this] { return swapInProgress.load() && ! servingReads.load(); })
           && enterPatcherRead (answersPointer);
}

bool Engine::admitRead (bool answersPointer) const
{
    // A block's patcher stays while it runs. Holds only this thread has left are of engines gone.
    if (! answersPointer || stateRequests.isInsideBlockOnThisThread())
        return true;

    thread_local ThreadHolds threadHolds;
    auto& holds = threadHolds.holds;
    holds.erase (std::remove_if (holds.begin(), holds.end(), [] (const auto& hold) { return hold.use_count() == 1; }), holds.end());
    const auto mine = std::find_if (holds.begin(), holds.end(), [this] (const auto& hold) { return hold->engine == this; });

    if (mine == holds.end())
        holds.push_back (installedHold);
    else if (*mine != installedHold)
        std::exchange (*mine, installedHold)->holders.fetch_sub (1);
    else
        return true;

    installedHold->holders.fetch_add (1);
    return true;
}

void Engine::keepWhileHeld (UniquePatcherInterfacePtr outgoing)
{
    // No reader runs now: what no thread holds any more goes, the outgoing patcher too.
    keptPatchers.emplace_back (std::exchange (installedHold, std::shared_ptr<ReadHold> (new ReadHold { this })), std::move (outgoing));
    keptPatchers.erase (std::remove_if (keptPatchers.begin(), keptPatchers.end(), [] (const auto& kept) { return kept.first->holders.load() == 0; }),
                        keptPatchers.end());
}

Engine::ExclusiveAccess::ExclusiveAccess (Engine& e, bool waitThroughSwap, bool wait,
                                          std::chrono::steady_clock::time_point start)
    : engine (e)
{
    const auto me = std::this_thread::get_id();
    const auto& requests = engine.stateRequests;

    if (engine.requestingThread.load() == me)
        admitted = true;
    else if (engine.swapInProgress.load() && engine.swappingThread.load() == me)
        admitted = waitThroughSwap;
    // The blocks' own thread between two blocks holds the patcher as a block would: at once or
    // not at all, waiting for nothing a host thread holds. Inside a block it would wait for itself.
    else if (requests.isBlocksThread())
        admitted = ! requests.isInsideBlockOnThisThread() && holdBlocksOff (false, false, std::chrono::steady_clock::now());
    else
    {
        const auto deadline = start + engine.getWaitLimit();
        tookTurn = wait && engine.requestTurns.take (deadline);
        admitted = (tookTurn || ! wait) && holdBlocksOff (waitThroughSwap, wait, deadline);

        if (! admitted && tookTurn)
        {
            engine.requestTurns.release();
            tookTurn = false;
        }
    }
}

bool Engine::ExclusiveAccess::holdBlocksOff (bool waitThroughSwap, bool wait, std::chrono::steady_clock::time_point deadline)
{
    // From the moment the flag is up no new block is admitted; then the one running ends.
    auto flagHeld = false;

    waitWhile (deadline, [&]
    {
        if (engine.swapInProgress.load())
            return waitThroughSwap;

        if (! flagHeld)
        {
            auto expected = false;
            flagHeld = engine.requestPending.compare_exchange_strong (expected, true);

            // Held by the blocks' own thread or by a preparation, for a moment.
            if (! flagHeld && ! wait)
                return false;
        }

        if (flagHeld && engine.busy.load() == 0)
        {
            engine.busy.fetch_add (1);

            if (! engine.swapInProgress.load())
            {
                engine.requestingThread.store (std::this_thread::get_id());
                counted = true;
                return false;
            }

            engine.busy.fetch_sub (1);
        }

        return true;
    });

    if (flagHeld && ! counted)
        engine.requestPending.store (false);

    return counted;
}

Engine::ExclusiveAccess::~ExclusiveAccess()
{
    if (counted)
    {
        engine.requestingThread.store (std::thread::id());
        engine.busy.fetch_sub (1);
        engine.requestPending.store (false);

        // A preparation that came while this held the engine is made now (a failure of the
        // patch's own preparation cannot leave a destructor; the next prepare tries again).
        if (engine.preparationPending.load())
        {
            try { engine.completePendingPreparation(); }
            catch (...) {}
        }
    }

    if (tookTurn)
        engine.requestTurns.release();
}

//==============================================================================
void Engine::scheduleClockEvent (EventTarget* target, ClockId clockIndex, MillisecondTime time)
{
    scheduleEvent (ClockEvent { clockIndex, time, 0, false, target });

    if (! swapInProgress.load())
        callScheduleCallback (time);
}

void Engine::scheduleClockEventWithValue (EventTarget* target, ClockId clockIndex, MillisecondTime time, number value)
{
    scheduleEvent (ClockEvent { clockIndex, time, value, true, target });

    if (! swapInProgress.load())
        callScheduleCallback (time);
}

void Engine::rescheduleEventsForTarget (EventTarget* oldTarget, EventTarget* newTarget)
{
    // Only an incoming patcher, while it initialises, can claim the outgoing one's events.
    if (parking)
        rescheduleParkedEvents (oldTarget, newTarget);
}

void Engine::rescheduleEventsForTarget (EventTarget* target)
{
    if (parking)
        rescheduleParkedEvents (target, target);
}

//==============================================================================
bool Engine::prepareToProcess (number sampleRate, Index maxBlockSize, bool force)
{
    // An infinite or NaN rate is no rate at all: the patch would compute NaN from it for good.
    if (! std::isfinite (sampleRate))
        return false;

    // Made at once when the engine can be had, else kept (superseding one kept earlier).
    keepPreparation (true, sampleRate, maxBlockSize, force, 0);
    return ! preparationPending.load();
}

bool Engine::reserveEvents (std::size_t numEvents)
{
    keepPreparation (false, 0, 0, false, numEvents);
    return ! preparationPending.load();
}

void Engine::keepPreparation (bool prepare, number sampleRate, Index maxBlockSize, bool force, std::size_t numEvents)
{
    {
        const std::lock_guard<std::mutex> lock (preparationMutex);

        if (prepare)
        {
            keptPreparation.prepare = true;
            keptPreparation.sampleRate = sampleRate;
            keptPreparation.maxBlockSize = maxBlockSize;
            keptPreparation.force = force;
        }

        keptPreparation.numEvents = std::max (keptPreparation.numEvents, numEvents);
        preparationPending.store (true);
    }

    // Whoever held the engine may have let go before the preparation was kept.
    completePendingPreparation();
}

void Engine::completePendingPreparation()
{
    if (! preparationPending.load())
        return;

    ExclusiveAccess access (*this, false, false);

    if (access)
        applyKeptPreparation();
}

void Engine::applyKeptPreparation()
{
    KeptPreparation kept;

    {
        const std::lock_guard<std::mutex> lock (preparationMutex);
        kept = std::exchange (keptPreparation, KeptPreparation {});
        preparationPending.store (false);
    }

    if (kept.numEvents > 0)
        reserveEventLists (kept.numEvents);

    if (! kept.prepare)
        return;

    const auto takeFewer = stateRequests.blockShapeChanged (kept.sampleRate, kept.maxBlockSize);
    EngineCore::prepareToProcess (kept.sampleRate, kept.maxBlockSize, kept.force);

    // A preset queued for longer blocks may hold more than these take: what was queued goes the
    // host thread's way now, as it would before a load.
    if (takeFewer)
    {
        applyServiceNotifications();
        applyQueuedRequests();
    }
}

bool Engine::setPatcher (UniquePatcherInterfacePtr newPatcher)
{
    const auto result = newPatcher != nullptr;

    // A swap that could only wait for itself is refused at once (a block's, by a host thread).
    const auto* const why = stateRequests.isInsideBlockOnThisThread() ? "it was asked for inside a block, which it would wait for"
                          : isHeldByThisThread() ? "it was asked for by the thread that holds the engine, which it would wait for"
                          : swappingThread.load() == std::this_thread::get_id() ? "it was asked for inside a swap on the same thread" : nullptr;

    if (why != nullptr)
    {
        if (stateRequests.isInsideBlockOnThisThread())
            noteBlockFailure ("a patcher swap was refused: ", why);
        else
            consoleLog (LogLevel::Error, (std::string ("a patcher swap was refused: ") + why).c_str());

        return false;
    }

    if (newPatcher == nullptr)
        newPatcher.reset (new NullPatcher());

    // One swap at a time: another thread's waits its turn (bounded).
    const auto deadline = std::chrono::steady_clock::now() + getWaitLimit();

    if (! waitWhile (deadline, [this] { return swapInProgress.exchange (true); }))
        return false;

    swappingThread.store (std::this_thread::get_id());

    // Runs after the swap has ended (guards run in reverse order): a preparation that came
    // during the swap is made for the patcher that is now installed.
    auto prepareAfterSwap = onScopeExit ([this]
    {
        try { completePendingPreparation(); }
        catch (...) {}
    });

    auto endSwap = onScopeExit ([this]
    {
        servingReads.store (false);
        swappingThread.store (std::thread::id());
        swapInProgress.store (false);
    });

    // Gives up (and destroys the new patcher on the way out) when a block, a state request or
    // a host thread's read keeps the patcher in use for too long.
    if (! waitWhile (deadline, [this] { return busy.load() != 0 || patcherReaders.load() != 0; }))
        return false;

    applyServiceNotifications();

    auto* outgoing = getPatcher();
    PatcherState extracted;
    outgoing->extractState (extracted);
    const auto previousSampleRate = outgoing->getSampleRate();
    const auto previousMaxBlockSize = outgoing->getMaxBlockSize();

    // Targeted events belong to the outgoing patcher; the incoming one may claim them while
    // it initialises (rescheduleEventsForTarget), the rest are dropped.
    parkTargetedEvents();

    // The outgoing patcher's descriptions go with it: nothing may be installed in them.
    externalData.detachAll();

    keepWhileHeld (installPatcher (std::move (newPatcher)));

    {
        parking = true;
        auto stopParking = onScopeExit ([this] { parking = false; dropParkedEvents(); });
        initializePatcher (extracted);
    }

    externalData.rebuild (*getPatcher());
    stateRequests.patcherInstalled();

    const auto& interfaces = getParameterInterfaces();

    for (std::size_t i = 0; i < interfaces.size(); ++i)
        interfaces[i]->refreshParameterValues();

    // Prepared as the outgoing one was; its rate passed the engine's checks back then.
    if (previousSampleRate != 0 || previousMaxBlockSize != 0)
        EngineCore::prepareToProcess (previousSampleRate, previousMaxBlockSize, false);

    // Reads are served by the new patcher from here on, first to those that waited for it.
    servingReads.store (true);
    waitWhile (std::chrono::steady_clock::now() + getWaitLimit(), [this] { return readersWaiting.load() != 0; });

    if (auto* handler = getPatcherChangedHandler())
        handler->patcherChanged();

    return result;
}

bool Engine::setExternalData (const char* id, char* data, std::size_t sizeInBytes, DataType type,
                              ExternalDataReleaseCallback release)
{
    return externalData.setExternalData (id, data, sizeInBytes, type, std::move (release));
}

void Engine::beginProcessDataRefs()
{
    tookIn (externalData.applyQueuedData (*this, getIntakeLeft()));
}

ParameterEventInterfaceUniquePtr Engine::createParameterInterface (ParameterEventInterface::Kind kind, EventHandler* handler)
{
    switch (kind)
    {
        case ParameterEventInterface::asyncSingleWriter:
        case ParameterEventInterface::asyncMultiWriter:
            return std::make_unique<ParameterInterfaceAsync> (*this, handler, kind);

        case ParameterEventInterface::trigger:
            return std::make_unique<ParameterInterfaceTrigger> (*this, handler);

        case ParameterEventInterface::sync:
        default:
            return std::make_unique<ParameterInterfaceSync> (*this, handler);
    }
}

void Engine::process (ConstSampleArray inputs, Index numInputs,
                      SampleArray outputs, Index numOutputs,
                      Index sampleFrames,
                      const MidiEventList* midiInput, MidiEventList* midiOutputList)
{
    // Held off or not, the device is running: a request still waits for the next block.
    stateRequests.blockCalled();

    if (! enterBlock())
        return;

    auto leave = onScopeExit ([this] { busy.fetch_sub (1); });
    const StateRequests::BlockScope inBlock (stateRequests);
    const auto startTime = getCurrentTime();

    // Whichever part of the patch raises, the host's callback goes on: the block is silent
    // and the failure is reported off the audio thread.
    try
    {
        applyServiceNotifications();
        beginIntake (stateRequests.getEntryLimit());
        takeInKeptEvents();
        stateRequests.beginBlock();
        EngineCore::process (inputs, numInputs, outputs, numOutputs, sampleFrames, midiInput, midiOutputList);
        payloadsTakenIn = std::min (payloadsTakenIn, getNumPendingEvents());   // none waits beyond the lists
        return;
    }
    catch (const std::exception& e)
    {
        noteBlockFailure ("a block failed and was silenced: ", e.what());
    }
    catch (...)
    {
        noteBlockFailure ("a block failed and was silenced: ", "an exception of unknown type");
    }

    abandonBlock (outputs, numOutputs, sampleFrames, startTime);
}

bool Engine::keepForNextBlock (EventVariant& event)
{
    if (! stateRequests.isBlocksThread() || stateRequests.isInsideBlockOnThisThread() || numKeptEvents == std::size (keptEvents)
        || event.is<ParameterEvent>() || event.is<PresetEvent>())
        return false;

    keptEvents[numKeptEvents++] = std::move (event);
    return true;
}

void Engine::takeInKeptEvents()
{
    for (std::size_t i = 0, n = std::exchange (numKeptEvents, std::size_t (0)); i < n; ++i)
        EngineCore::scheduleEvent (std::move (keptEvents[i]));
}

void Engine::retireMessageList (std::shared_ptr<list>&& payload)
{
    // Kept by a holder that shares its ownership as it would a sub-state's (the pointer held
    // is null, nothing reads it): nothing is copied or allocated, and a host thread frees it.
    std::shared_ptr<PatcherState> share (payload, nullptr);
    payload.reset();
    retire (ValueHolder (std::move (share)));
}

std::uint64_t Engine::reportBlockFailures()
{
    const auto failures = blockFailures.take();

    if (failures.count == 0)
        return 0;

    auto text = failures.firstText.empty() ? std::string ("a block failed") : failures.firstText;

    if (failures.count > 1)
        text += " (" + std::to_string (failures.count) + " failures since the last report, this the first)";

    consoleLog (LogLevel::Error, text.c_str());
    return failures.count;
}

bool Engine::applyQueuedRequests()
{
    // What the host asked for before a state is loaded came first: it is taken in and
    // applied now, in its order, so an older set never overrides the loaded state, nor
    // hides the load's report behind its echo (also while no audio runs). A block takes in
    // what its lists hold, its intake leaves and the room to retire holds; more is left to the
    // host thread's way, where they may grow, and shrink back once empty.
    const auto all = pullInterfaceEvents (! stateRequests.isInsideBlockOnThisThread()) && hasRoomToRetire();
    processEventsUntil (getCurrentTime());

    if (! stateRequests.isBlocksThread())
        giveBackGrownRoom();

    return all;
}

//==============================================================================
void Engine::postServiceNotification (ServiceNotification notification)
{
    const std::lock_guard<std::mutex> lock (serviceMutex);
    serviceQueue.enqueue (notification);
}

void Engine::applyServiceNotifications()
{
    ServiceNotification notification;

    while (serviceQueue.tryDequeue (notification))
    {
        auto* implementation = notification.parameterInterface;

        if (implementation == nullptr)
            continue;

        if (notification.code == ServiceNotification::add)
        {
            addParameterInterface (implementation);
        }
        else if (notification.code == ServiceNotification::remove)
        {
            removeParameterInterface (implementation);
            implementation->deactivate();
        }
    }
}

void Engine::addAsyncInterface (std::shared_ptr<ParameterEventInterfaceImpl> implementation)
{
    // Without blocks, none would take released interfaces out of the list: this thread does
    // when it can have the engine at once (one try: its wait started one wait limit ago).
    if (! stateRequests.blocksAreRunning())
        if (const ExclusiveAccess access (*this, false, false, std::chrono::steady_clock::now() - getWaitLimit()); access)
            applyServiceNotifications();

    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> released;

    {
        const std::lock_guard<std::mutex> lock (asyncInterfacesMutex);

        for (auto& existing : asyncInterfaces)
            if (! existing->isActive())
                released.push_back (std::move (existing));

        asyncInterfaces.erase (std::remove (asyncInterfaces.begin(), asyncInterfaces.end(), nullptr), asyncInterfaces.end());

        if (implementation != nullptr)
            asyncInterfaces.push_back (std::move (implementation));
    }

    // The released implementations (and their queues) are freed here, outside the lock.
}

} // namespace Zarvo
