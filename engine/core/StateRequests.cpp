#include "engine/core/StateRequests.h"

#include "engine/core/Engine.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/state/PatcherState.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace Zarvo
{

StateRequests::StateRequests (Engine& e)
    : engine (e)
{
    heldReports.reserve (64);
}

namespace
{
    // The state requests whose block runs on this thread, if any.
    thread_local const StateRequests* blockOnThisThread = nullptr;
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

    // A state holding kinds the tree cannot hold, or a patcher whose own state does (the
    // state it replaces is kept in a tree too), is never handed to the blocks: the patch
    // would be given nothing in place of a value, or the audio thread would meet storage
    // it cannot keep.
    auto* full = dynamic_cast<PatcherState*> (state.get());

    if (full != nullptr && mayHandToBlocks() && BoundedPatcherState::canHold (*full))
    {
        // Everything the audio thread will need is made here: the state in storage it can
        // read without allocating, room for the state it replaces and for the reports.
        requestedState.copyFrom (*full);

        for (int attempt = 0; attempt < maxAttempts; ++attempt)
        {
            requestGeneration = generation.load();
            const auto learned = learnedState();

            if (! learned.fitsTree)
                break;

            previousState.reserve (attempt == 0 ? learned.room : previousState.getRoom().scaled (4));
            holdReportsFor (numParameters.load());

            if (! runOnAudioThread (Kind::apply, start))
                break;

            previousState.releaseParked();

            if (outcome == Outcome::done)
                return;

            if (outcome == Outcome::patcherChanged)
            {
                attempt = -1;
                continue;
            }

            // Put back already, on the audio thread: to the caller, nothing happened.
            if (outcome == Outcome::refused)
                throw UnreadableState (std::string ("the state could not be read: ")
                                       + (requestedState.hadFailedRead() ? requestedState.describeFailedRead() : refusal.data()));

            if (outcome != Outcome::needsRoom)
                break;
        }
    }

    // No blocks to hand it to, or a state the audio thread cannot take: applied here, with
    // blocks held off for the moment it takes.
    applyDirectly (*state, start);
}

void StateRequests::applyDirectly (PatcherStateInterface& state, Clock::time_point start)
{
    Engine::ExclusiveAccess access (engine, false, true, start);

    if (! access)
        throw StateRequestRefused (engine.isSwapInProgress() ? "the patcher is being replaced"
                                                             : "the patcher could not be had in time");

    // Interfaces made since the last block hear this state's reports too.
    engine.applyServiceNotifications();
    engine.applyQueuedRequests();

    PatcherState previous;
    engine.getPatcher()->getPreset (previous);
    learn (previous);

    applyState (state, previous, nullptr, true);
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
            for (int attempt = 0; attempt < maxAttempts; ++attempt)
            {
                requestGeneration = generation.load();
                const auto learned = learnedState();

                // Never run on the audio thread for a patcher whose state the tree cannot hold.
                if (! learned.fitsTree)
                    break;

                capturedState.reserve (attempt == 0 ? learned.room : capturedState.getRoom().scaled (4));

                if (! runOnAudioThread (Kind::capture, start))
                    break;

                // What the patch handed over that the tree could not keep goes here.
                capturedState.releaseParked();

                if (outcome == Outcome::done)
                {
                    auto state = std::make_shared<PatcherState>();
                    capturedState.copyTo (*state);
                    return state;
                }

                if (outcome == Outcome::patcherChanged)
                {
                    attempt = -1;
                    continue;
                }

                if (outcome != Outcome::needsRoom)
                    break;
            }
        }
    }

    return captureDirectly (start);
}

std::shared_ptr<PatcherState> StateRequests::captureDirectly (Clock::time_point start)
{
    Engine::ExclusiveAccess access (engine, false, true, start);

    if (! access)
        return std::make_shared<DummyPreset>();

    auto state = engine.EngineCore::getPatcherState();
    learn (*state);
    return state;
}

void StateRequests::learn (const PatcherState& preset) noexcept
{
    Learned learned;

    try
    {
        learned.fitsTree = BoundedPatcherState::canHold (preset);

        // Room for the state as it is now and for some growth, so that a table that grows
        // a little does not send the next request the long way.
        if (learned.fitsTree)
            learned.room = BoundedPatcherState::roomFor (preset).scaled (2);
    }
    catch (...)
    {
        // A state too deep for the tree to count: the host thread's way.
        learned = Learned { false, {} };
    }

    const std::lock_guard<std::mutex> lock (learnedMutex);
    learnedPreset = learned;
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
bool StateRequests::applyState (PatcherStateInterface& state, PatcherStateInterface& previous,
                                const BoundedPatcherState* boundedState, bool rethrow)
{
    auto& installed = *engine.getPatcher();
    const auto now = engine.getCurrentTime();

    engine.setNotifyImmediately (true);
    holdingReports = true;
    forgetHeldReports();

    auto endSpan = onScopeExit ([this]
    {
        holdingReports = false;
        forgetHeldReports();
        engine.setNotifyImmediately (false);
    });

    auto refused = false;

    try
    {
        installed.setPreset (now, state);
        refused = boundedState != nullptr && boundedState->hadFailedRead();
    }
    catch (const std::exception& e)
    {
        if (rethrow)
        {
            // A state the patch rejects half-way must not stay half applied. The reports of
            // both attempts are dropped: to the host, nothing happened.
            try { installed.setPreset (now, previous); }
            catch (...) {}

            throw;
        }

        noteRefusal (e.what());
        refused = true;
    }
    catch (...)
    {
        if (rethrow)
        {
            try { installed.setPreset (now, previous); }
            catch (...) {}

            throw;
        }

        noteRefusal ("the patch refused it");
        refused = true;
    }

    if (refused)
    {
        try { installed.setPreset (now, previous); }
        catch (...) {}

        return false;
    }

    holdingReports = false;

    engine.broadcastToInterfaces (PresetEvent (now, PresetEvent::SetBegin));

    try
    {
        const auto& interfaces = engine.getParameterInterfaces();

        for (const auto& report : heldReports)
            for (std::size_t i = 0; i < interfaces.size(); ++i)
                interfaces[i]->pushEvent (ParameterEvent { report.index, now, report.value, nullptr, nullptr });
    }
    catch (...)
    {
        engine.broadcastToInterfaces (PresetEvent (now, PresetEvent::SetEnd));

        if (rethrow)
            throw;

        return true;
    }

    engine.broadcastToInterfaces (PresetEvent (now, PresetEvent::SetEnd));
    return true;
}

void StateRequests::noteRefusal (const char* why) noexcept
{
    // Copied into storage of its own: the audio thread allocates nothing for it.
    const auto length = std::min (std::strlen (why), refusal.size() - 1);
    std::memcpy (refusal.data(), why, length);
    refusal[length] = 0;
}

bool StateRequests::holdReport (ParameterIndex index, number value) noexcept
{
    if (! holdingReports)
        return false;

    if (! heldReportsBounded)
    {
        heldReports.push_back ({ index, value });
        return true;
    }

    // On the audio thread each parameter has its place, made ahead: a parameter reported
    // again keeps its newest value there. (An index beyond the patcher's parameters has no
    // place, as it has none in any report channel.)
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
    numParameters.store (static_cast<std::size_t> (engine.getNumParameters()));

    // What the new patcher's state holds is learned here, where the swap holds the engine:
    // whether the audio thread may capture it, and how much room that takes.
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
        learnedPreset = Learned { false, {} };
    }

    generation.fetch_add (1);
}

bool StateRequests::blocksAreRunning() const noexcept
{
    // A block of this engine on this very thread cannot serve a request made from inside it.
    if (isInsideBlockOnThisThread())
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
        outcome = Outcome::patcherChanged;
    else
        outcome = kind == Kind::apply ? serveApply() : serveCapture();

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

        // The state before, kept where the audio thread can put it back from.
        previousState.clear();
        engine.getPatcher()->getPreset (previousState.root());

        if (previousState.ranOutOfRoom())
            return Outcome::needsRoom;

        if (! previousState.isComplete())
            return Outcome::takeDirectPath;

        previousState.setReadOnly (true);

        heldReportsBounded = true;
        auto unbound = onScopeExit ([this] { heldReportsBounded = false; });

        // A refused state is put back here; the host thread tells the caller why.
        refusal[0] = 0;
        return applyState (requestedState.root(), previousState.root(), &requestedState, false)
                   ? Outcome::done
                   : Outcome::refused;
    }
    catch (...)
    {
        return Outcome::takeDirectPath;
    }
}

} // namespace Zarvo
