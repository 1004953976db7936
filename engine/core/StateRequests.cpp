#include "engine/core/StateRequests.h"

#include "engine/core/Engine.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/state/PatcherState.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace Zarvo
{

namespace
{
    // The state requests whose block runs on this thread, if any.
    thread_local const StateRequests* blockOnThisThread = nullptr;

    /** Copied into storage of its own: the audio thread allocates nothing for it. */
    void copyText (std::array<char, 256>& out, const char* text) noexcept
    {
        const auto length = std::min (std::strlen (text), out.size() - 1);
        std::memcpy (out.data(), text, length);
        out[length] = 0;
    }

    /** The room of a capture: the patch writes its state, nothing reads a list back. */
    BoundedPatcherState::Room withoutReadyLists (BoundedPatcherState::Room room) noexcept
    {
        room.listReads = {};
        return room;
    }
}

StateRequests::StateRequests (Engine& e)
    : engine (e),
      presetUndo (std::make_unique<BoundedPatcherState>())
{
    heldReports.reserve (64);
}

StateRequests::~StateRequests() = default;

BoundedPatcherState::Room StateRequests::largestStateForBlocks() noexcept
{
    // From BM_BlockServingStateLoad: a block serves 8,192 entries (4,096 parameters kept as
    // {"value": v}) in about a millisecond, 128 Ki list numbers (two tables of 64 Ki) in a
    // quarter of one and 256 KB of text in a few microseconds, and all three together in
    // about a millisecond too: well within a 128-frame block (2.67 ms). At 10,000 entries it
    // took 1.9 ms; a larger state goes the host thread's way.
    return Room { 8192, 256 * 1024, 128 * 1024 };
}

std::optional<BoundedPatcherState::Room> StateRequests::roomForBlocks (const PatcherState& state, std::size_t readsPerList) noexcept
{
    try
    {
        if (! BoundedPatcherState::canHold (state))
            return std::nullopt;

        const auto room = BoundedPatcherState::roomFor (state, readsPerList);

        if (! room.fitsWithin (largestStateForBlocks()))
            return std::nullopt;

        return room;
    }
    catch (...)
    {
        // A state too deep for the tree to count: the host thread's way.
        return std::nullopt;
    }
}

//==============================================================================
void StateRequests::apply (std::unique_ptr<PatcherStateInterface> state)
{
    if (state == nullptr)
        return;

    if (engine.isSwapInProgress())
        throw StateRequestRefused ("the patcher is being replaced");

    // Every wait of this request, together, stays within the engine's limit.
    const auto start = Clock::now();

    // One application at a time: they share the held reports, on either way.
    std::unique_lock<std::recursive_mutex> lock;

    if (! lockRequests (lock, start))
        throw StateRequestRefused ("the patcher could not be had in time");

    // What the audio thread's tree could not answer as a PatcherState would: the host
    // thread's way gives the patch the exception it may handle.
    std::string unreadable;

    auto* full = dynamic_cast<PatcherState*> (state.get());
    auto learned = learnedState();

    // A state holding kinds the tree cannot hold or larger than the blocks take, or a patcher
    // whose own state is such a state (the state it replaces is kept in a tree too), is never
    // handed to the blocks.
    const auto requestedRoom = full != nullptr && learned.fitsTree && mayHandToBlocks()
                                   ? roomForBlocks (*full, learned.readsPerList)
                                   : std::nullopt;

    if (requestedRoom)
    {
        // Everything the audio thread will need is made here: the state in storage it can
        // read without allocating, room for the state it replaces and for the reports.
        requestedState.copyFrom (*full, learned.readsPerList);
        auto readsPerList = learned.readsPerList;
        Room previousRoom { 0, 0 };

        for (int attempt = 0; attempt < maxAttempts; ++attempt)
        {
            requestGeneration = generation.load();
            learned = learnedState();

            if (! learned.fitsTree)
                break;

            readsPerList = std::max (readsPerList, learned.readsPerList);
            requestReadsPerList = readsPerList;
            previousState.fitRoom (previousRoom.united (learned.room));
            // The preset undo tree is made ready for the state before and the state after alike.
            prepareUndoHandOver (learned.fitsTree, learned.room.united (*requestedRoom));

            if (! runOnAudioThread (Kind::apply, start))
                break;

            previousState.releaseParked();
            finishUndoHandOver();

            if (outcome == Outcome::patcherChanged)
            {
                previousRoom = Room { 0, 0 };
                attempt = -1;
                continue;
            }

            // A patch that read a list more often than was made ready reads it as often again.
            if (const auto reads = requestedState.getMostReadsOfOneList(); reads > readsPerList)
            {
                readsPerList = reads;
                learnReadsPerList (reads);
            }

            if (! servedPutBackWhole)
                putBackOnHostThread (start);

            if (outcome == Outcome::done)
            {
                // The patch holds what it was given over what it held: what is learned of it
                // follows without a capture on the audio thread.
                learnRoom (previousState.getRoomToReadBack (readsPerList).united (*requestedRoom));
                return;
            }

            // Put back already, on the audio thread: to the caller, nothing happened.
            if (outcome == Outcome::refused)
                throw UnreadableState (std::string ("the state could not be read: ") + refusal.data());

            if (outcome == Outcome::unreadable)
            {
                unreadable = requestedState.describeFailedRead();
                break;
            }

            if (outcome != Outcome::needsRoom)
                break;

            // Measured on the audio thread: the lists the state wants ready, and the room the
            // state before took. Just that is made, unless it is more than blocks take.
            if (requestedState.ranOutOfRoom())
                requestedState.copyFrom (*full, readsPerList);

            previousRoom = previousState.getRoomToReadBack (readsPerList);

            if (! previousRoom.fitsWithin (largestStateForBlocks()))
            {
                learnRoom (previousRoom);
                break;
            }
        }
    }

    // No blocks to hand it to, or a state the audio thread cannot take: applied here, with
    // blocks held off for the moment it takes.
    applyDirectly (*state, start, unreadable);
}

void StateRequests::applyDirectly (PatcherStateInterface& state, Clock::time_point start, const std::string& unreadable)
{
    // Inside a block on this thread the block holds the patcher already; anywhere else the
    // blocks are held off.
    const auto inBlock = isInsideBlockOnThisThread();
    std::optional<Engine::ExclusiveAccess> access;

    if (! inBlock)
    {
        access.emplace (engine, false, true, start);

        if (! *access)
            throw StateRequestRefused (engine.isSwapInProgress() ? "the patcher is being replaced"
                                                                 : "the patcher could not be had in time");

        // Interfaces made since the last block hear this state's reports too.
        engine.applyServiceNotifications();
    }

    engine.applyQueuedRequests();

    PatcherState previous;
    engine.getPatcher()->getPreset (previous);

    std::exception_ptr error;
    std::array<char, 256> why {};
    const auto applied = applyState (engine.getCurrentTime(), state, nullptr, &previous, nullptr, &error, why);

    if (applied.result == Applied::whole)
    {
        // What is learned follows the state the patch holds now.
        PatcherState after;
        engine.getPatcher()->getPreset (after);
        learn (after);
    }
    else
    {
        learn (previous);
    }

    if (! inBlock)
        fitUndoToLearned();

    if (applied.result == Applied::whole)
        return;

    if (! unreadable.empty())
        throw UnreadableState ("the state could not be read: " + unreadable);

    if (error)
        std::rethrow_exception (error);

    throw UnreadableState (std::string ("the state could not be read: ") + why.data());
}

void StateRequests::putBackOnHostThread (Clock::time_point start)
{
    // The patch read the state before more often than lists were made ready for it, on the
    // audio thread: it is put back here from the tree, which holds it whole.
    PatcherState before;
    previousState.copyTo (before);

    std::optional<Engine::ExclusiveAccess> access;

    if (! isInsideBlockOnThisThread())
    {
        access.emplace (engine, false, true, start);

        if (! *access)
            throw StateRequestRefused ("the state before could not be put back in time");
    }

    std::array<char, 256> why {};

    if (applyState (engine.getCurrentTime(), before, nullptr, nullptr, nullptr, nullptr, why).result != Applied::whole)
        throw UnreadableState (std::string ("the state before could not be put back: ") + why.data());
}

std::shared_ptr<PatcherState> StateRequests::capture()
{
    if (engine.isSwapInProgress())
        return std::make_shared<DummyPreset>();

    const auto start = Clock::now();

    if (mayHandToBlocks())
    {
        std::unique_lock<std::recursive_mutex> lock;

        if (lockRequests (lock, start))
        {
            Room captureRoom { 0, 0 };

            for (int attempt = 0; attempt < maxAttempts; ++attempt)
            {
                requestGeneration = generation.load();
                const auto learned = learnedState();

                // Never run on the audio thread for a patcher whose state the tree cannot hold.
                if (! learned.fitsTree)
                    break;

                capturedState.fitRoom (withoutReadyLists (captureRoom.united (learned.room)));
                prepareUndoHandOver (learned.fitsTree, learned.room);

                if (! runOnAudioThread (Kind::capture, start))
                    break;

                // What the patch handed over that the tree could not keep goes here.
                capturedState.releaseParked();
                finishUndoHandOver();

                if (outcome == Outcome::done)
                {
                    auto state = std::make_shared<PatcherState>();
                    capturedState.copyTo (*state);
                    learn (*state);
                    return state;
                }

                if (outcome == Outcome::patcherChanged)
                {
                    captureRoom = Room { 0, 0 };
                    attempt = -1;
                    continue;
                }

                if (outcome != Outcome::needsRoom)
                    break;

                // What the patch wrote, measured: that much is made, unless blocks take less.
                captureRoom = capturedState.getDemand();

                if (! captureRoom.fitsWithin (largestStateForBlocks()))
                {
                    learnRoom (captureRoom);
                    break;
                }
            }
        }
    }

    return captureDirectly (start);
}

std::shared_ptr<PatcherState> StateRequests::captureDirectly (Clock::time_point start)
{
    const auto inBlock = isInsideBlockOnThisThread();
    std::optional<Engine::ExclusiveAccess> access;

    if (! inBlock)
    {
        access.emplace (engine, false, true, start);

        if (! *access)
            return std::make_shared<DummyPreset>();
    }

    auto state = engine.EngineCore::getPatcherState();
    learn (*state);

    if (! inBlock)
        fitUndoToLearned();

    return state;
}

//==============================================================================
void StateRequests::learn (const PatcherState& preset) noexcept
{
    const auto readsPerList = learnedReadsPerList.load();
    Learned learned;
    learned.readsPerList = readsPerList;
    const auto room = roomForBlocks (preset, readsPerList);
    learned.fitsTree = room.has_value();
    learned.room = room.value_or (Room {});

    const std::lock_guard<std::mutex> lock (learnedMutex);
    learnedPreset = learned;
    undoMayRecord.store (learned.fitsTree);
}

void StateRequests::learnRoom (const Room& room) noexcept
{
    const std::lock_guard<std::mutex> lock (learnedMutex);
    learnedPreset.room = room;
    learnedPreset.fitsTree = learnedPreset.fitsTree && room.fitsWithin (largestStateForBlocks());
    undoMayRecord.store (learnedPreset.fitsTree);
}

void StateRequests::learnReadsPerList (std::size_t reads) noexcept
{
    const std::lock_guard<std::mutex> lock (learnedMutex);
    auto& learned = learnedPreset;

    if (reads <= learned.readsPerList)
        return;

    // Each list wants as many lists ready as it is read.
    for (auto& count : learned.room.listReads)
        count = count / learned.readsPerList * reads;

    learned.readsPerList = reads;
    learnedReadsPerList.store (reads);
}

StateRequests::Learned StateRequests::learnedState() const
{
    const std::lock_guard<std::mutex> lock (learnedMutex);
    return learnedPreset;
}

bool StateRequests::lockRequests (std::unique_lock<std::recursive_mutex>& lock, Clock::time_point start)
{
    // Another host thread's request may hold it; this one waits only as long as its own
    // limit allows.
    lock = std::unique_lock<std::recursive_mutex> (requestMutex, std::defer_lock);
    const auto limit = engine.getWaitLimit();

    while (! lock.try_lock())
    {
        if (Clock::now() - start > limit)
            return false;

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    return true;
}

bool StateRequests::mayHandToBlocks() const noexcept
{
    // A thread that holds the engine itself (a request made while it applies a state) keeps
    // blocks out: it is served on its own way.
    return blocksAreRunning() && ! engine.isHeldByThisThread();
}

//==============================================================================
void StateRequests::prepareUndoHandOver (bool fitsTree, const Room& room)
{
    handOverUndo = false;

    if (! fitsTree)
        return;

    Room current;

    {
        const std::lock_guard<std::mutex> lock (learnedMutex);
        current = presetUndoRoom;
    }

    if (current.covers (room) && ! current.farExceeds (room))
        return;

    // One of the size the patcher's state takes, for the serving block to swap in.
    if (presetUndoSpare == nullptr)
        presetUndoSpare = std::make_unique<BoundedPatcherState>();

    presetUndoSpare->fitRoom (room);
    spareUndoRoom = presetUndoSpare->getRoom();
    handOverUndo = true;
}

void StateRequests::finishUndoHandOver()
{
    handOverUndo = false;

    if (! std::exchange (undoHandedOver, false))
        return;

    // The spare is the tree the block let go of: freed here.
    presetUndoSpare.reset();

    const std::lock_guard<std::mutex> lock (learnedMutex);
    presetUndoRoom = spareUndoRoom;
}

void StateRequests::fitUndoToLearned()
{
    const auto learned = learnedState();
    presetUndo->fitRoom (learned.fitsTree ? learned.room : Room {});

    const std::lock_guard<std::mutex> lock (learnedMutex);
    presetUndoRoom = presetUndo->getRoom();
}

//==============================================================================
StateRequests::Applied StateRequests::applyState (MillisecondTime time, PatcherStateInterface& state,
                                                  const BoundedPatcherState* stateTree,
                                                  PatcherStateInterface* previous, const BoundedPatcherState* previousTree,
                                                  std::exception_ptr* patchError, std::array<char, 256>& why) noexcept
{
    Applied applied;
    auto& installed = *engine.getPatcher();

    engine.setNotifyImmediately (true);
    holdingReports = true;
    forgetHeldReports();

    // A block (or a request served inside one) keeps to the room made ahead; whoever holds
    // the blocks off may grow it.
    reportsBounded = isInsideBlockOnThisThread() || ! engine.isHeldByThisThread();

    auto endSpan = onScopeExit ([this]
    {
        holdingReports = false;
        forgetHeldReports();
        reportsBounded = true;
        engine.setNotifyImmediately (false);
    });

    auto threw = false;
    why[0] = 0;

    try
    {
        installed.setPreset (time, state);
    }
    catch (const std::exception& e)
    {
        threw = true;
        copyText (why, e.what());

        if (patchError != nullptr)
            *patchError = std::current_exception();
    }
    catch (...)
    {
        threw = true;
        copyText (why, "the patch refused it");

        if (patchError != nullptr)
            *patchError = std::current_exception();
    }

    // A read the tree could not answer decides, whatever the patch did next: it may have
    // raised because of the answer, or gone on with a value it would not have had.
    if (stateTree != nullptr && stateTree->ranOutOfRoom())
        applied.result = Applied::needsRoom;
    else if (stateTree != nullptr && stateTree->hadFailedRead())
        applied.result = Applied::unreadable;
    else if (threw)
        applied.result = Applied::refused;

    if (applied.result != Applied::whole)
    {
        // A state the patch did not take whole must not stay half applied. The reports of
        // both are dropped: to the host, nothing happened.
        applied.putBackWhole = previous != nullptr;

        if (previous != nullptr)
        {
            try { installed.setPreset (time, *previous); }
            catch (...) { applied.putBackWhole = false; }

            if (previousTree != nullptr && previousTree->hadFailedRead())
                applied.putBackWhole = false;
        }

        return applied;
    }

    holdingReports = false;

    try
    {
        engine.broadcastToInterfaces (PresetEvent (time, PresetEvent::SetBegin));

        const auto& interfaces = engine.getParameterInterfaces();

        for (const auto& report : heldReports)
            for (std::size_t i = 0; i < interfaces.size(); ++i)
                interfaces[i]->pushEvent (ParameterEvent { report.index, time, report.value, nullptr, nullptr });

        engine.broadcastToInterfaces (PresetEvent (time, PresetEvent::SetEnd));
    }
    catch (...)
    {
        // The state is applied; an interface that could not take a report misses it.
        try { engine.broadcastToInterfaces (PresetEvent (time, PresetEvent::SetEnd)); }
        catch (...) {}
    }

    return applied;
}

void StateRequests::applyQueuedPreset (MillisecondTime time, PatcherStateInterface& preset) noexcept
{
    // The state before is kept only where the tree can take it whole without the patch
    // allocating: learned so on host threads, and nothing parked there waits to be freed.
    auto& undo = *presetUndo;
    auto mayUndo = undoMayRecord.load() && ! undo.hasParked();

    if (mayUndo)
    {
        undo.clear();

        try { engine.getPatcher()->getPreset (undo.root()); }
        catch (...) { mayUndo = false; }

        mayUndo = mayUndo && undo.canBeReadBackWhole (learnedReadsPerList.load());
        undo.setReadOnly (true);
    }

    const auto applied = applyState (time, preset, nullptr, mayUndo ? &undo.root() : nullptr, mayUndo ? &undo : nullptr,
                                     nullptr, presetRefusal);

    if (applied.result == Applied::whole)
        return;

    engine.noteBlockFailure (applied.putBackWhole ? "a preset was refused, and the state before it put back: "
                                                  : "a preset was refused, and the state before it could not be put back whole: ",
                             presetRefusal.data());
}

bool StateRequests::holdReport (ParameterIndex index, number value) noexcept
{
    if (! holdingReports)
        return false;

    // Where blocks are held off, every report is kept as it comes.
    if (! reportsBounded)
    {
        try { heldReports.push_back ({ index, value }); }
        catch (...) {}

        return true;
    }

    // In a block each parameter has its place, made where the patcher was installed: a
    // parameter reported again keeps its newest value there. (An index beyond the patcher's
    // parameters has no place, as it has none in any report channel.)
    if (index < heldPositions.size())
    {
        auto& position = heldPositions[static_cast<std::size_t> (index)];

        if (position != noHeldPosition)
        {
            heldReports[position].value = value;
        }
        else if (heldReports.size() < heldReports.capacity())
        {
            position = heldReports.size();
            heldReports.push_back ({ index, value });
        }
    }

    return true;
}

void StateRequests::forgetHeldReports() noexcept
{
    for (const auto& report : heldReports)
        if (report.index < heldPositions.size())
            heldPositions[static_cast<std::size_t> (report.index)] = noHeldPosition;

    heldReports.clear();
}

void StateRequests::holdReportsFor (std::size_t n)
{
    heldReports.reserve (std::max<std::size_t> (64, n));

    if (heldPositions.size() < n)
        heldPositions.resize (n, noHeldPosition);
}

//==============================================================================
StateRequests::BlockScope::BlockScope (const StateRequests& requests) noexcept
    : outer (std::exchange (blockOnThisThread, &requests))
{
}

StateRequests::BlockScope::~BlockScope()
{
    blockOnThisThread = outer;
}

bool StateRequests::isInsideBlockOnThisThread() const noexcept
{
    return blockOnThisThread == this;
}

void StateRequests::beginBlock() noexcept
{
    lastBlockThread.store (std::this_thread::get_id());
    lastBlockStart.store (std::max<Clock::rep> (1, Clock::now().time_since_epoch().count()));
    serve();
}

void StateRequests::blockShapeChanged (number sampleRate, Index maxBlockSize) noexcept
{
    const auto seconds = sampleRate > 0 ? static_cast<double> (maxBlockSize) / sampleRate : 0.0;
    blockLength.store (std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds)).count());
}

void StateRequests::deviceStopped() noexcept
{
    lastBlockStart.store (0);
}

void StateRequests::patcherInstalled()
{
    const auto n = static_cast<std::size_t> (engine.getNumParameters());
    numParameters.store (n);

    // Here, where the swap holds the engine, and nowhere else: a block may hold reports for a
    // preset at any time.
    holdReportsFor (n);

    // What the new patcher's state holds is learned here too: whether the audio thread may
    // capture it, and how much room that takes.
    try
    {
        PatcherState preset;
        engine.getPatcher()->getPreset (preset);
        learn (preset);
    }
    catch (...)
    {
        // Not learned: every request takes the host thread's way until one has seen it.
        const std::lock_guard<std::mutex> lock (learnedMutex);
        learnedPreset = Learned { false, {}, learnedReadsPerList.load() };
        undoMayRecord.store (false);
    }

    fitUndoToLearned();
    generation.fetch_add (1);
}

bool StateRequests::blocksAreRunning() const noexcept
{
    // The blocks' own thread, inside a block or between two, would wait for a block that
    // only it could run: its requests are served at once, there.
    if (isInsideBlockOnThisThread() || lastBlockThread.load() == std::this_thread::get_id())
        return false;

    const auto last = lastBlockStart.load();

    if (last == 0)
        return false;

    // The next block is due within a prepared block length; a host may hand over a few
    // blocks' worth at once (then they come in bunches, with a gap as long between them),
    // and a late callback is a quarter of a second late at most. What the blocks did
    // before, a pause among them, stretches nothing.
    const auto lateCallback = std::chrono::duration_cast<Clock::duration> (std::chrono::milliseconds (250)).count();
    const auto window = lateCallback + 4 * blockLength.load();
    return Clock::now().time_since_epoch().count() - last < window;
}

bool StateRequests::runOnAudioThread (Kind k, Clock::time_point start)
{
    kind = k;
    outcome = Outcome::done;
    servedPutBackWhole = true;
    phase.store (Phase::posted);

    const auto limit = engine.getWaitLimit();

    for (;;)
    {
        const auto p = phase.load();

        if (p == Phase::served)
        {
            phase.store (Phase::idle);
            return true;
        }

        // The blocks stopped before one took the request, or the wait reached its limit: it
        // is taken back, unless a block takes it this very moment (then it is served before
        // long).
        if (p == Phase::posted && (! blocksAreRunning() || Clock::now() - start > limit))
        {
            auto expected = Phase::posted;

            if (phase.compare_exchange_strong (expected, Phase::idle))
                return false;
        }

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

void StateRequests::serve() noexcept
{
    if (phase.load() != Phase::posted)
        return;

    auto expected = Phase::posted;

    if (! phase.compare_exchange_strong (expected, Phase::taken))
        return;

    // Made ready for a patcher that has been replaced since: the host thread starts again.
    if (generation.load() != requestGeneration)
    {
        outcome = Outcome::patcherChanged;
    }
    else
    {
        // A preset undo tree of the size the patcher's state now takes, made on the host thread.
        if (handOverUndo)
        {
            std::swap (presetUndo, presetUndoSpare);
            undoHandedOver = true;
        }

        outcome = kind == Kind::apply ? serveApply() : serveCapture();
    }

    phase.store (Phase::served);
}

StateRequests::Outcome StateRequests::serveCapture() noexcept
{
    capturedState.clear();

    try
    {
        engine.getPatcher()->getPreset (capturedState.root());
    }
    catch (...)
    {
        return Outcome::takeDirectPath;
    }

    if (capturedState.ranOutOfRoom())
        return Outcome::needsRoom;

    return capturedState.isComplete() ? Outcome::done : Outcome::takeDirectPath;
}

StateRequests::Outcome StateRequests::serveApply() noexcept
{
    try
    {
        engine.applyQueuedRequests();

        // The state before, kept where the audio thread can put it back from, whole: with a
        // list ready for every read of each list the patch was seen to make.
        previousState.clear();
        engine.getPatcher()->getPreset (previousState.root());

        if (previousState.ranOutOfRoom())
            return Outcome::needsRoom;

        if (! previousState.isComplete())
            return Outcome::takeDirectPath;

        if (! previousState.canBeReadBackWhole (requestReadsPerList))
            return Outcome::needsRoom;

        previousState.setReadOnly (true);

        // A refused state is put back here; the host thread tells the caller why.
        const auto applied = applyState (engine.getCurrentTime(), requestedState.root(), &requestedState,
                                         &previousState.root(), &previousState, nullptr, refusal);
        servedPutBackWhole = applied.putBackWhole;

        switch (applied.result)
        {
            case Applied::whole:      return Outcome::done;
            case Applied::refused:    return Outcome::refused;
            case Applied::unreadable: return Outcome::unreadable;
            case Applied::needsRoom:  return Outcome::needsRoom;
        }

        return Outcome::done;
    }
    catch (...)
    {
        return Outcome::takeDirectPath;
    }
}

} // namespace Zarvo
