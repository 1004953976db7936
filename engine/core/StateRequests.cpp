#include "engine/core/StateRequests.h"

#include "engine/core/Engine.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/state/PatcherState.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>

namespace Zarvo
{

StateRequests::StateRequests (Engine& e)
    : engine (e)
{
    heldReports.reserve (64);
}

//==============================================================================
void StateRequests::apply (std::unique_ptr<PatcherStateInterface> state)
{
    if (state == nullptr)
        return;

    if (engine.isSwapInProgress())
        throw StateRequestRefused ("the patcher is being replaced");

    if (auto* full = dynamic_cast<PatcherState*> (state.get()); full != nullptr && blocksAreRunning())
    {
        const std::lock_guard<std::mutex> lock (requestMutex);

        // Everything the audio thread will need is made here: the state in storage it can
        // read without allocating, room for the state it replaces and for the reports.
        requestedState.copyFrom (*full);
        previousState.reserve (capturedState.getRoom());
        holdReportsFor (engine.getNumParameters());

        while (runOnAudioThread (Kind::apply))
        {
            if (outcome == Outcome::done)
                return;

            if (outcome != Outcome::needsRoom || ! growRoom (previousState))
                break;
        }
    }

    // No blocks to hand it to, or a state the audio thread cannot take: applied here, with
    // blocks held off for the moment it takes.
    applyDirectly (*state);
}

void StateRequests::applyDirectly (PatcherStateInterface& state)
{
    Engine::ExclusiveAccess access (engine, false);

    if (! access)
        throw StateRequestRefused (engine.isSwapInProgress() ? "the patcher is being replaced"
                                                             : "the patcher could not be had in time");

    // Interfaces made since the last block hear this state's reports too.
    engine.applyServiceNotifications();
    engine.applyQueuedRequests();

    PatcherState previous;
    engine.getPatcher()->getPreset (previous);

    applyState (state, previous, nullptr, true);
}

std::shared_ptr<PatcherState> StateRequests::capture()
{
    if (engine.isSwapInProgress())
        return std::make_shared<DummyPreset>();

    if (blocksAreRunning())
    {
        const std::lock_guard<std::mutex> lock (requestMutex);

        while (runOnAudioThread (Kind::capture))
        {
            if (outcome == Outcome::done)
            {
                auto state = std::make_shared<PatcherState>();
                capturedState.copyTo (*state);
                return state;
            }

            if (outcome != Outcome::needsRoom || ! growRoom (capturedState))
                break;
        }
    }

    return captureDirectly();
}

std::shared_ptr<PatcherState> StateRequests::captureDirectly()
{
    Engine::ExclusiveAccess access (engine, false);

    if (! access)
        return std::make_shared<DummyPreset>();

    return engine.EngineCore::getPatcherState();
}

//==============================================================================
bool StateRequests::applyState (PatcherStateInterface& state, PatcherStateInterface& previous,
                                const BoundedPatcherState* boundedState, bool rethrow)
{
    auto& installed = *engine.getPatcher();
    const auto now = engine.getCurrentTime();

    engine.setNotifyImmediately (true);
    holdingReports = true;
    heldReports.clear();

    auto endSpan = onScopeExit ([this]
    {
        holdingReports = false;
        heldReports.clear();
        engine.setNotifyImmediately (false);
    });

    auto refused = false;

    try
    {
        installed.setPreset (now, state);
        refused = boundedState != nullptr && boundedState->hadFailedRead();
    }
    catch (...)
    {
        if (rethrow)
        {
            // A state the patch rejects half-way must not stay half applied. The reports of
            // both attempts are dropped: to the host, nothing happened.
            try { installed.setPreset (now, previous); }
            catch (...) {}

            throw;
        }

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

bool StateRequests::holdReport (ParameterIndex index, number value) noexcept
{
    if (! holdingReports)
        return false;

    // On the audio thread the list has only the room made before: a parameter reported
    // again once it is full keeps its newest value there.
    if (! heldReportsBounded || heldReports.size() < heldReports.capacity())
    {
        heldReports.push_back ({ index, value });
    }
    else
    {
        for (auto r = heldReports.rbegin(); r != heldReports.rend(); ++r)
            if (r->index == index) { r->value = value; break; }
    }

    return true;
}

void StateRequests::holdReportsFor (ParameterIndex numParameters)
{
    // A state sets each parameter about once; the audio thread never grows this list.
    heldReports.reserve (std::max<std::size_t> (64, 4 * static_cast<std::size_t> (numParameters) + 16));
}

//==============================================================================
bool StateRequests::growRoom (BoundedPatcherState& state)
{
    const auto room = state.getRoom();
    state.reserve ({ room.entries * 4, room.textBytes * 4 });

    const auto grown = state.getRoom();
    return grown.entries > room.entries || grown.textBytes > room.textBytes;
}

void StateRequests::beginBlock() noexcept
{
    noteBlockStart();
    serve();
}

void StateRequests::noteBlockStart() noexcept
{
    const auto now = Clock::now().time_since_epoch().count();
    const auto previous = lastBlockStart.exchange (now);

    if (previous != 0)
        blockInterval.store (now - previous);

    blockThread.store (std::this_thread::get_id());
}

bool StateRequests::blocksAreRunning() const noexcept
{
    // The thread that runs the blocks itself is between two of them.
    if (blockThread.load() == std::this_thread::get_id())
        return false;

    const auto last = lastBlockStart.load();

    if (last == 0)
        return false;

    // Blocks run while the next one is due: a few of their intervals, never less than a
    // quarter of a second, have not passed since the last one started.
    const Clock::duration::rep quarterSecond = std::chrono::duration_cast<Clock::duration> (std::chrono::milliseconds (250)).count();
    const auto idleAfter = std::max (quarterSecond, 4 * blockInterval.load());
    return Clock::now().time_since_epoch().count() - last < idleAfter;
}

bool StateRequests::runOnAudioThread (Kind k)
{
    kind = k;
    outcome = Outcome::done;
    phase.store (Phase::posted);

    for (;;)
    {
        const auto p = phase.load();

        if (p == Phase::served)
        {
            phase.store (Phase::idle);
            return true;
        }

        // The blocks stopped before one took the request: it is taken back, unless a block
        // takes it this very moment (then it is served before long).
        if (p == Phase::posted && ! blocksAreRunning())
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

        // A refused state is put back here and refused again on the host thread, which
        // hands the patch's own error to the caller.
        return applyState (requestedState.root(), previousState.root(), &requestedState, false)
                   ? Outcome::done
                   : Outcome::takeDirectPath;
    }
    catch (...)
    {
        return Outcome::takeDirectPath;
    }
}

} // namespace Zarvo
