#include "engine/core/StateRequests.h"

#include "engine/core/Engine.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/state/PatcherState.h"
#include "engine/vocabulary/Logger.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <string>
#include <utility>

namespace Zarvo
{

namespace
{
    // A number of this thread's own, which no later thread is given, as an ended thread's
    // id is: a new host thread is never taken for the blocks' own.
    std::atomic<std::uint64_t> threadsNumbered { 0 };

    std::uint64_t thisThreadsNumber() noexcept
    {
        thread_local const auto number = threadsNumbered.fetch_add (1) + 1;
        return number;
    }
}

bool StateRequests::blocksTake (const PatcherStateInterface& state) const noexcept
{
    const auto* full = dynamic_cast<const PatcherState*> (&state);
    return full != nullptr && FixedPatcherState::takes (*full, getEntryLimit(), before.getMaxTextBytes());
}

//==============================================================================
void StateRequests::apply (PatcherStateInterface& state)
{
    if (engine.isSwapInProgress())
        throw StateRequestRefused ("the patcher is being replaced");

    // From inside setPreset: the state being applied would be lost under this one.
    if (applyingThread.load() == std::this_thread::get_id())
        throw StateRequestRefused ("a state is being applied on this thread");

    // On the blocks' own thread, inside a block (which holds the patcher already) or between
    // two: at once, as a block would, or not at all.
    if (isBlocksThread())
    {
        const Engine::ExclusiveAccess access (engine, false, false);

        if (! access && ! isInsideBlockOnThisThread())
            throw StateRequestRefused ("another thread holds the patcher");

        return applyHere (state, {});
    }

    const auto start = Clock::now();

    engine.releaseRetired();
    const RequestTurns::Turn turn (engine.getRequestTurns(), start + engine.getWaitLimit());

    if (! turn)
        throw StateRequestRefused ("the patcher could not be had in time");

    // What the blocks' tree could not answer as a PatcherState would: the host thread's way
    // gives the patch the exception it may handle.
    std::string unreadable;

    requested = dynamic_cast<const PatcherState*> (&state);   // blocksTake asks it is one

    if (! needsHostThread.load() && blocksAreRunning() && blocksTake (state) && runOnBlocks (Kind::apply, start))
    {
        if (served.result == Applied::whole)
            return;

        unreadable = served.why.c_str();

        if (! served.putBackWhole)
            putBackOnHostThread (start, unreadable, served.result == Applied::unreadable);

        if (served.result == Applied::refused)
            throw UnreadableState ("the patch refused the state: " + unreadable);
    }

    const Engine::ExclusiveAccess access (engine, false, true, start);

    if (! access)
        throw StateRequestRefused (engine.isSwapInProgress() ? "the patcher is being replaced"
                                                             : "the patcher could not be had in time");

    applyHere (state, unreadable);
}

void StateRequests::applyHere (PatcherStateInterface& state, const std::string& unreadable)
{
    // What the host asked for before this state came first, and interfaces made since the
    // last block hear its reports too. (Inside a block, both wait for the next one.)
    if (! isInsideBlockOnThisThread())
    {
        engine.applyServiceNotifications();
        engine.applyQueuedRequests();
    }

    // Without the state before, a refusal could not be undone: nothing is tried.
    PatcherState previous;
    engine.getPatcher()->getPreset (previous);

    const auto now = engine.getCurrentTime();
    const auto applied = applyWithUndo (now, state, nullptr, &previous, nullptr, false);

    if (applied.result == Applied::whole)
    {
        // A load says what the patch was given, not all it holds: it only ever raises the fact.
        if (! blocksTake (state))
            needsHostThread = true;

        return;
    }

    if (! applied.putBackWhole)
    {
        reportInOneSpan (now, true);
        throw UnreadableState (std::string ("the patch refused the state (") + applied.why.c_str()
                               + "), and the state before could not be put back: " + applied.putBackWhy.c_str());
    }

    if (! unreadable.empty())
        throw UnreadableState ("the state could not be read: " + unreadable);

    throw UnreadableState (std::string ("the patch refused the state: ") + applied.why.c_str());
}

void StateRequests::putBackOnHostThread (Clock::time_point start, const std::string& refusedWhy, bool stillToApply)
{
    // The block could not put the state before back from its tree: here, from a copy, the
    // patch may handle what it reads.
    PatcherState previous;
    before.copyTo (previous);

    const Engine::ExclusiveAccess access (engine, false, true, start);

    if (! access)
        throw UnreadableState ("the patch refused the state (" + refusedWhy
                               + "), and the state before could not be put back in time");

    const auto now = engine.getCurrentTime();

    // The host shows the state before already: putting it back tells it nothing.
    const auto putBack = applyWithUndo (now, previous, nullptr, nullptr, nullptr, true);

    if (putBack.result == Applied::whole)
        return;

    reportInOneSpan (now, true);
    throw UnreadableState (std::string (stillToApply ? "the state could not be read (" : "the patch refused the state (")
                           + refusedWhy + "), and the state before could not be put back: " + putBack.why.c_str());
}

bool StateRequests::applyPresetUnlessBlocksTakeIt (PatcherState& preset)
{
    if (blocksTake (preset))
        return false;

    // Queued, it could only be applied where it allocates: it is applied now, on this thread,
    // and a refusal is kept as a block's would be.
    try
    {
        apply (preset);
    }
    catch (const StateRequestRefused& e)
    {
        // The blocks' own thread logs nothing: queued, the preset is refused by the block, which
        // tells it the way blocks tell what went wrong.
        if (isBlocksThread())
            return false;

        consoleLog (LogLevel::Error, (std::string ("a preset was not applied: ") + e.what()).c_str());
    }
    catch (const std::exception& e)
    {
        engine.noteBlockFailure ("a preset was refused: ", e.what());
    }
    catch (...)
    {
        engine.noteBlockFailure ("a preset was refused: ", "an exception of unknown type");
    }

    return true;
}

//==============================================================================
std::shared_ptr<PatcherState> StateRequests::capture()
{
    if (engine.isSwapInProgress())
        return std::make_shared<DummyPreset>();

    if (isBlocksThread())
    {
        const Engine::ExclusiveAccess access (engine, false, false);
        return access || isInsideBlockOnThisThread() ? captureHere() : std::make_shared<DummyPreset>();
    }

    const auto start = Clock::now();

    engine.releaseRetired();
    const RequestTurns::Turn turn (engine.getRequestTurns(), start + engine.getWaitLimit());

    if (! turn)
        return std::make_shared<DummyPreset>();

    if (! needsHostThread.load() && blocksAreRunning() && runOnBlocks (Kind::capture, start))
    {
        auto state = std::make_shared<PatcherState>();
        before.copyTo (*state);
        return state;
    }

    const Engine::ExclusiveAccess access (engine, false, true, start);
    return access ? captureHere() : std::make_shared<DummyPreset>();
}

std::shared_ptr<PatcherState> StateRequests::captureHere()
{
    auto state = engine.EngineCore::getPatcherState();

    // A capture sees the whole state: the fact follows it either way.
    needsHostThread = ! blocksTake (*state);
    return state;
}

//==============================================================================
StateRequests::Applied StateRequests::applyWithUndo (MillisecondTime time, PatcherStateInterface& state,
                                                     const FixedPatcherState* stateTree,
                                                     PatcherStateInterface* previous, const FixedPatcherState* previousTree,
                                                     bool quietly) noexcept
{
    Applied applied;
    auto& installed = *engine.getPatcher();

    applyingThread = std::this_thread::get_id();
    engine.setNotifyImmediately (true);
    deferringReports = true;
    forgetDeferredReports();

    // Whoever holds the blocks off keeps every report as it comes; a block keeps each
    // parameter's newest one in the room made ahead.
    reportsBounded = isInsideBlockOnThisThread() || ! engine.isHeldByThisThread();

    auto endSpan = onScopeExit ([this]
    {
        deferringReports = false;
        forgetDeferredReports();
        reportsBounded = true;
        engine.setNotifyImmediately (false);
        applyingThread = std::thread::id();
    });

    const auto attempt = [&] (PatcherStateInterface& s, FixedText& why) noexcept
    {
        try
        {
            installed.setPreset (time, s);
            return true;
        }
        catch (const std::exception& e)
        {
            why.assign (e.what());
        }
        catch (...)
        {
            why.assign ("an exception of unknown type");
        }

        return false;
    };

    const auto took = attempt (state, applied.why);

    // A read the tree could not answer decides, whatever the patch did next: it may have
    // raised because of the answer, or gone on with a value it would not have had.
    if (stateTree != nullptr && ! stateTree->isWhole())
    {
        applied.result = Applied::unreadable;
        applied.why.assign (stateTree->describeShortfall());
    }
    else if (! took)
    {
        applied.result = Applied::refused;
    }

    if (applied.result == Applied::whole)
    {
        deferringReports = false;

        if (! quietly)
            reportInOneSpan (time, false);

        return applied;
    }

    // Not taken whole, so not kept half: what it reported is dropped, and so is what putting
    // the state before back reports, which the host shows already.
    forgetDeferredReports();

    if (previous == nullptr)
    {
        applied.putBackWhole = false;
        applied.putBackWhy.assign ("the state before was not kept");
        return applied;
    }

    const auto putBack = attempt (*previous, applied.putBackWhy);
    applied.putBackWhole = putBack && (previousTree == nullptr || previousTree->isWhole());

    if (putBack && ! applied.putBackWhole)
        applied.putBackWhy.assign (previousTree->describeShortfall());

    return applied;
}

void StateRequests::reportInOneSpan (MillisecondTime time, bool everyValue) noexcept
{
    auto& installed = *engine.getPatcher();

    // The state is applied: an interface that cannot take a report misses it, and the others
    // still hear the whole span.
    const auto report = [this] (EventVariant event) noexcept
    {
        try { engine.broadcastToInterfaces (std::move (event)); }
        catch (...) {}
    };

    report (PresetEvent (time, PresetEvent::SetBegin));

    if (everyValue)
    {
        for (std::size_t p = 0; p < deferredPositions.size(); ++p)
        {
            const auto index = static_cast<ParameterIndex> (p);

            try { report (ParameterEvent { index, time, installed.getParameterValue (index), nullptr, nullptr }); }
            catch (...) {}   // a value the patch cannot give is not told
        }
    }
    else
    {
        for (const auto& deferred : deferredReports)
            report (ParameterEvent { deferred.index, time, deferred.value, nullptr, nullptr });
    }

    engine.endPresetSpan (time);
}

void StateRequests::applyQueuedPreset (MillisecondTime time, PatcherStateInterface& preset) noexcept
{
    // Queued presets are PatcherStates the blocks took when they were queued (others were
    // applied then): what the trees hold, whatever preparation came since, is applied.
    const auto limit = incoming.getMaxEntries();
    const auto* full = dynamic_cast<const PatcherState*> (&preset);
    incoming.clear (limit);

    if (full == nullptr || ! incoming.copyFrom (*full))
    {
        engine.noteBlockFailure ("a preset was not applied, as it holds more than the blocks take: ",
                                 incoming.describeShortfall());
        return;
    }

    // The state before is kept where the tree takes it; a state seen to hold more is not
    // even tried, as writing it could cost the block what it costs the patch.
    auto mayUndo = ! needsHostThread.load();

    if (mayUndo)
    {
        mayUndo = capturePatch (presetBefore, limit) && presetBefore.isWhole();

        if (! presetBefore.isWhole())
            needsHostThread = true;
    }

    const auto applied = applyWithUndo (time, incoming.root(), &incoming, mayUndo ? &presetBefore.root() : nullptr,
                                        mayUndo ? &presetBefore : nullptr, false);

    if (applied.result == Applied::whole)
        return;

    if (applied.putBackWhole)
    {
        engine.noteBlockFailure ("a preset was refused, and the state before it put back: ", applied.why.c_str());
        return;
    }

    reportInOneSpan (time, true);
    engine.noteBlockFailure ("a preset was refused, the state before it could not be put back, and the host was told "
                             "the values the patch holds: ", applied.why.c_str());
}

bool StateRequests::deferReport (ParameterIndex index, number value) noexcept
{
    if (! deferringReports)
        return false;

    if (! reportsBounded)
    {
        try { deferredReports.push_back ({ index, value }); }
        catch (...) {}

        return true;
    }

    // Each parameter has its place, made where the patcher was installed: a parameter
    // reported again keeps its newest value there. (An index beyond the patcher's parameters
    // has no place, as it has none in any report channel.)
    if (index < deferredPositions.size())
    {
        auto& position = deferredPositions[static_cast<std::size_t> (index)];

        if (position != noPosition)
        {
            deferredReports[position].value = value;
        }
        else if (deferredReports.size() < deferredReports.capacity())
        {
            position = deferredReports.size();
            deferredReports.push_back ({ index, value });
        }
    }

    return true;
}

void StateRequests::forgetDeferredReports() noexcept
{
    for (const auto& report : deferredReports)
        if (report.index < deferredPositions.size())
            deferredPositions[static_cast<std::size_t> (report.index)] = noPosition;

    deferredReports.clear();
}

//==============================================================================
thread_local const StateRequests* StateRequests::blockOnThisThread = nullptr;

bool StateRequests::isBlocksThread() const noexcept
{
    return isInsideBlockOnThisThread() || lastBlockThread.load() == thisThreadsNumber();
}

void StateRequests::blockCalled() noexcept
{
    lastBlockThread.store (thisThreadsNumber());
    lastBlockStart.store (std::max<Clock::rep> (1, Clock::now().time_since_epoch().count()));
}

bool StateRequests::blockShapeChanged (number sampleRate, Index maxBlockSize) noexcept
{
    const auto seconds = sampleRate > 0 ? static_cast<double> (maxBlockSize) / sampleRate : 0.0;
    const auto wasPrepared = blockLength.exchange (std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds)).count()) > 0;

    const auto inAQuarter = static_cast<double> (entriesServedPerMillisecond) * seconds * 1000.0 / 4.0;
    const auto limit = std::min (static_cast<std::size_t> (inAQuarter), before.getMaxEntries());
    return entryLimit.exchange (limit) > limit && wasPrepared;
}

void StateRequests::patcherInstalled()
{
    // Here, where the swap holds the engine, and nowhere else: a block may defer reports for a
    // preset at any time. Written once, so that a block deferring them finds its pages mapped.
    const auto n = static_cast<std::size_t> (engine.getNumParameters());
    deferredReports.resize (std::max (n, deferredReports.size()));
    deferredReports.clear();
    deferredPositions.assign (n, noPosition);

    // What the new patcher's state holds decides the first request's way.
    try
    {
        PatcherState preset;
        engine.getPatcher()->getPreset (preset);
        needsHostThread = ! blocksTake (preset);
    }
    catch (...)
    {
        needsHostThread = true;
    }
}

bool StateRequests::blocksAreRunning() const noexcept
{
    // The blocks' own thread would wait for a block only it could run. The next block is due
    // a block length after the last one started, and may come two block lengths late.
    const auto last = lastBlockStart.load();
    const auto length = blockLength.load();
    return ! isBlocksThread() && last != 0 && length != 0 && Clock::now().time_since_epoch().count() - last < 3 * length;
}

bool StateRequests::runOnBlocks (Kind k, Clock::time_point start)
{
    kind = k;
    servedHere = false;
    phase.store (Phase::posted);

    engine.waitWhile (start + engine.getWaitLimit(), [this] { return phase.load() == Phase::posted && blocksAreRunning(); });

    // No block came in time: the request is taken back, unless a block took it, which then
    // serves it within its length.
    auto expected = Phase::posted;

    if (phase.compare_exchange_strong (expected, Phase::idle))
        return false;

    engine.waitWhile (Clock::time_point::max(), [this] { return phase.load() != Phase::served; });
    phase.store (Phase::idle);
    return servedHere;
}

void StateRequests::beginBlock() noexcept
{
    auto expected = Phase::posted;

    if (phase.load() != Phase::posted || ! phase.compare_exchange_strong (expected, Phase::taken))
        return;

    servedHere = kind == Kind::apply ? serveApply() : capturePatch (before, getEntryLimit()) && before.isWhole();

    // A capture whose patch wrote what the tree does not hold, or more than a block takes.
    if (kind == Kind::capture && ! servedHere)
        needsHostThread = true;

    phase.store (Phase::served);
}

bool StateRequests::capturePatch (FixedPatcherState& tree, std::size_t limit) noexcept
{
    tree.clear (limit);
    auto wrote = true;

    try { engine.getPatcher()->getPreset (tree.root()); }
    catch (...) { wrote = false; }

    // What the patch handed over that the tree does not hold is freed on a host thread.
    ValueHolder payload;

    while (tree.takeSetAside (payload))
        engine.retire (std::move (payload));

    return wrote;
}

bool StateRequests::serveApply() noexcept
{
    const auto limit = getEntryLimit();

    // What the host asked for before the state came first; more than the block takes in goes
    // the host thread's way with the state.
    try { if (! engine.applyQueuedRequests()) return false; }
    catch (...) { return false; }

    // The state before, where the block can put it back from whole; one the tree does not
    // take is not tried again.
    if (! capturePatch (before, limit))
        return false;

    if (! before.isWhole())
        needsHostThread = true;

    incoming.clear (limit);

    if (! before.isWhole() || ! incoming.copyFrom (*requested))
        return false;

    served = applyWithUndo (engine.getCurrentTime(), incoming.root(), &incoming, &before.root(), &before, false);
    return true;
}

} // namespace Zarvo
