#include "engine/core/StateRequests.h"

#include "engine/core/Engine.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/state/PatcherState.h"
#include "engine/vocabulary/Logger.h"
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

    // A number of this thread's own, which no later thread is given, as an ended thread's
    // id is: a new host thread is never taken for the blocks' own.
    std::atomic<std::uint64_t> threadsNumbered { 0 };

    std::uint64_t thisThreadsNumber() noexcept
    {
        thread_local const auto number = threadsNumbered.fetch_add (1) + 1;
        return number;
    }

    /** Copied into storage of its own: the audio thread allocates nothing for it. */
    void copyText (std::array<char, 256>& out, const char* text) noexcept
    {
        const auto length = std::min (std::strlen (text), out.size() - 1);
        std::memcpy (out.data(), text, length);
        out[length] = 0;
    }
}

StateRequests::StateRequests (Engine& e)
    : engine (e)
{
}

StateRequests::~StateRequests() = default;

std::size_t StateRequests::getEntryLimit() const noexcept
{
    return blockLength.load() > 0 ? entryLimit.load() : before.getMaxEntries();
}

//==============================================================================
void StateRequests::apply (std::unique_ptr<PatcherStateInterface> state)
{
    if (state != nullptr)
        applyState (*state);
}

void StateRequests::applyState (PatcherStateInterface& state)
{
    if (engine.isSwapInProgress())
        throw StateRequestRefused ("the patcher is being replaced");

    // From inside setPreset: the state being applied would be lost under this one.
    if (applyingThread.load() == std::this_thread::get_id())
        throw StateRequestRefused ("a state is being applied on this thread");

    // Inside a block, the block holds the patcher already.
    if (isInsideBlockOnThisThread())
    {
        applyHere (state, {});
        return;
    }

    const auto start = Clock::now();

    // Between two blocks on their own thread: at once, as a block would, or not at all.
    if (isBlocksThread())
    {
        const Engine::ExclusiveAccess access (engine, false, false, start);

        if (! access)
            throw StateRequestRefused ("another thread holds the patcher");

        applyHere (state, {});
        return;
    }

    engine.releaseRetired();
    const RequestTurns::Turn turn (engine.getRequestTurns(), start + engine.getWaitLimit());

    if (! turn)
        throw StateRequestRefused ("the patcher could not be had in time");

    // What the blocks' tree could not answer as a PatcherState would: the host thread's way
    // gives the patch the exception it may handle.
    std::string unreadable;

    const auto* full = dynamic_cast<const PatcherState*> (&state);

    if (full != nullptr && ! needsHostThread.load() && blocksAreRunning()
         && FixedPatcherState::takes (*full, getEntryLimit(), incoming.getMaxTextBytes()))
    {
        requested = full;
        const auto served = runOnBlocks (Kind::apply, start);
        requested = nullptr;

        if (served)
        {
            switch (outcome)
            {
                case Outcome::done:
                    return;

                case Outcome::refused:
                {
                    const std::string why = servedWhy.data();

                    if (! servedPutBackWhole)
                        putBackOnHostThread (start, why, false);

                    throw UnreadableState ("the patch refused the state: " + why);
                }

                case Outcome::unreadable:
                    unreadable = servedWhy.data();

                    if (! servedPutBackWhole)
                        putBackOnHostThread (start, unreadable, true);

                    break;

                case Outcome::beforeNotTaken:
                    needsHostThread = true;
                    break;

                case Outcome::hostWay:
                    break;
            }
        }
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
    const auto applied = applyWithUndo (now, state, nullptr, &previous, nullptr, false, true);

    if (applied.result == Applied::whole)
    {
        noteHeld (state);
        return;
    }

    if (! applied.putBackWhole)
    {
        reportEveryValue (now);
        throw UnreadableState (std::string ("the patch refused the state (") + applied.why.data()
                               + "), and the state before could not be put back: " + applied.putBackWhy.data());
    }

    if (! unreadable.empty())
        throw UnreadableState ("the state could not be read: " + unreadable);

    if (applied.error)
        std::rethrow_exception (applied.error);

    throw UnreadableState (std::string ("the patch refused the state: ") + applied.why.data());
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
    const auto putBack = applyWithUndo (now, previous, nullptr, nullptr, nullptr, true, false);

    if (putBack.result == Applied::whole)
        return;

    reportEveryValue (now);
    throw UnreadableState (std::string (stillToApply ? "the state could not be read (" : "the patch refused the state (")
                           + refusedWhy + "), and the state before could not be put back: " + putBack.why.data());
}

bool StateRequests::applyPresetUnlessBlocksTakeIt (PatcherState& preset)
{
    if (FixedPatcherState::takes (preset, getEntryLimit(), incoming.getMaxTextBytes()))
        return false;

    // Queued, it could only be applied where it allocates: it is applied now, on this thread,
    // and a refusal is kept as a block's would be, while the engine is held.
    std::optional<Engine::ExclusiveAccess> access;

    if (! isInsideBlockOnThisThread())
        access.emplace (engine, false, true);

    if ((access && ! *access) || engine.isSwapInProgress() || applyingThread.load() == std::this_thread::get_id())
    {
        // The blocks' own thread logs nothing: queued, the preset is refused by the block, which
        // tells it the way blocks tell what went wrong.
        if (isBlocksThread())
            return false;

        consoleLog (LogLevel::Error, "a preset was not applied: the patcher could not be had in time");
        return true;
    }

    try
    {
        applyHere (preset, {});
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

    if (isInsideBlockOnThisThread())
        return captureHere();

    const auto start = Clock::now();

    if (isBlocksThread())
    {
        const Engine::ExclusiveAccess access (engine, false, false, start);
        return access ? captureHere() : std::make_shared<DummyPreset>();
    }

    engine.releaseRetired();
    const RequestTurns::Turn turn (engine.getRequestTurns(), start + engine.getWaitLimit());

    if (! turn)
        return std::make_shared<DummyPreset>();

    if (! needsHostThread.load() && blocksAreRunning() && runOnBlocks (Kind::capture, start))
    {
        if (outcome == Outcome::done)
        {
            auto state = std::make_shared<PatcherState>();
            before.copyTo (*state);
            return state;
        }

        // The patch wrote what the tree does not hold, or more than a block takes.
        needsHostThread = true;
    }

    const Engine::ExclusiveAccess access (engine, false, true, start);
    return access ? captureHere() : std::make_shared<DummyPreset>();
}

std::shared_ptr<PatcherState> StateRequests::captureHere()
{
    auto state = engine.EngineCore::getPatcherState();

    // A capture sees the whole state: the fact follows it either way.
    needsHostThread = ! FixedPatcherState::takes (*state, getEntryLimit(), before.getMaxTextBytes());
    return state;
}

void StateRequests::noteHeld (const PatcherStateInterface& state) noexcept
{
    // A load says what the patch was given, not all it holds: it only ever raises the fact.
    const auto* full = dynamic_cast<const PatcherState*> (&state);

    if (full == nullptr || ! FixedPatcherState::takes (*full, getEntryLimit(), before.getMaxTextBytes()))
        needsHostThread = true;
}

//==============================================================================
StateRequests::Applied StateRequests::applyWithUndo (MillisecondTime time, PatcherStateInterface& state,
                                                     const FixedPatcherState* stateTree,
                                                     PatcherStateInterface* previous, const FixedPatcherState* previousTree,
                                                     bool quietly, bool keepError) noexcept
{
    Applied applied;
    auto& installed = *engine.getPatcher();

    applyingThread = std::this_thread::get_id();
    engine.setNotifyImmediately (true);
    holdingReports = true;
    forgetHeldReports();

    // Whoever holds the blocks off keeps every report as it comes; a block keeps each
    // parameter's newest one in the room made ahead.
    reportsBounded = isInsideBlockOnThisThread() || ! engine.isHeldByThisThread();

    auto endSpan = onScopeExit ([this]
    {
        holdingReports = false;
        forgetHeldReports();
        reportsBounded = true;
        engine.setNotifyImmediately (false);
        applyingThread = std::thread::id();
    });

    const auto attempt = [&] (PatcherStateInterface& s, std::array<char, 256>& why, std::exception_ptr* error) noexcept
    {
        try
        {
            installed.setPreset (time, s);
            return true;
        }
        catch (const std::exception& e)
        {
            copyText (why, e.what());

            if (error != nullptr)
                *error = std::current_exception();
        }
        catch (...)
        {
            copyText (why, "an exception of unknown type");

            if (error != nullptr)
                *error = std::current_exception();
        }

        return false;
    };

    const auto took = attempt (state, applied.why, keepError ? &applied.error : nullptr);

    // A read the tree could not answer decides, whatever the patch did next: it may have
    // raised because of the answer, or gone on with a value it would not have had.
    if (stateTree != nullptr && ! stateTree->isWhole())
    {
        applied.result = Applied::unreadable;
        copyText (applied.why, stateTree->describeShortfall());
    }
    else if (! took)
    {
        applied.result = Applied::refused;
    }

    if (applied.result == Applied::whole)
    {
        holdingReports = false;

        if (! quietly)
        {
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
        }

        return applied;
    }

    // Not taken whole, so not kept half: what it reported is dropped, and so is what putting
    // the state before back reports, which the host shows already.
    forgetHeldReports();

    if (previous == nullptr)
    {
        applied.putBackWhole = false;
        copyText (applied.putBackWhy, "the state before was not kept");
        return applied;
    }

    const auto putBack = attempt (*previous, applied.putBackWhy, nullptr);
    applied.putBackWhole = putBack && (previousTree == nullptr || previousTree->isWhole());

    if (putBack && ! applied.putBackWhole)
        copyText (applied.putBackWhy, previousTree->describeShortfall());

    return applied;
}

void StateRequests::reportEveryValue (MillisecondTime time) noexcept
{
    auto& installed = *engine.getPatcher();
    const auto& interfaces = engine.getParameterInterfaces();

    try
    {
        engine.broadcastToInterfaces (PresetEvent (time, PresetEvent::SetBegin));

        for (std::size_t p = 0; p < heldPositions.size(); ++p)
        {
            const auto index = static_cast<ParameterIndex> (p);
            const auto value = installed.getParameterValue (index);

            for (std::size_t i = 0; i < interfaces.size(); ++i)
                interfaces[i]->pushEvent (ParameterEvent { index, time, value, nullptr, nullptr });
        }

        engine.broadcastToInterfaces (PresetEvent (time, PresetEvent::SetEnd));
    }
    catch (...)
    {
        try { engine.broadcastToInterfaces (PresetEvent (time, PresetEvent::SetEnd)); }
        catch (...) {}
    }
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
        presetBefore.clear (limit);

        try { engine.getPatcher()->getPreset (presetBefore.root()); }
        catch (...) { mayUndo = false; }

        retireParked (presetBefore);

        if (! presetBefore.isWhole())
        {
            mayUndo = false;
            needsHostThread = true;
        }
    }

    const auto applied = applyWithUndo (time, incoming.root(), &incoming, mayUndo ? &presetBefore.root() : nullptr,
                                        mayUndo ? &presetBefore : nullptr, false, false);

    if (applied.result == Applied::whole)
        return;

    if (applied.putBackWhole)
    {
        engine.noteBlockFailure ("a preset was refused, and the state before it put back: ", applied.why.data());
        return;
    }

    reportEveryValue (time);
    engine.noteBlockFailure ("a preset was refused, the state before it could not be put back, and the host was told "
                             "the values the patch holds: ", applied.why.data());
}

bool StateRequests::holdReport (ParameterIndex index, number value) noexcept
{
    if (! holdingReports)
        return false;

    if (! reportsBounded)
    {
        try { heldReports.push_back ({ index, value }); }
        catch (...) {}

        return true;
    }

    // Each parameter has its place, made where the patcher was installed: a parameter
    // reported again keeps its newest value there. (An index beyond the patcher's parameters
    // has no place, as it has none in any report channel.)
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
    // Written once here, so that a block holding reports finds its pages mapped.
    heldReports.resize (std::max (n, heldReports.size()));
    heldReports.clear();
    heldPositions.assign (n, noHeldPosition);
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

bool StateRequests::isBlocksThread() const noexcept
{
    return isInsideBlockOnThisThread() || lastBlockThread.load() == thisThreadsNumber();
}

void StateRequests::blockCalled() noexcept
{
    lastBlockThread.store (thisThreadsNumber());
    lastBlockStart.store (std::max<Clock::rep> (1, Clock::now().time_since_epoch().count()));
}

void StateRequests::beginBlock() noexcept
{
    serve();
}

void StateRequests::blockShapeChanged (number sampleRate, Index maxBlockSize) noexcept
{
    const auto seconds = sampleRate > 0 ? static_cast<double> (maxBlockSize) / sampleRate : 0.0;
    blockLength.store (std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds)).count());

    const auto inAQuarter = static_cast<double> (entriesServedPerMillisecond) * seconds * 1000.0 / 4.0;
    entryLimit.store (std::min (static_cast<std::size_t> (inAQuarter), before.getMaxEntries()));
}

void StateRequests::deviceStopped() noexcept
{
    lastBlockStart.store (0);
    lastBlockThread.store (0);
}

void StateRequests::patcherInstalled()
{
    // Here, where the swap holds the engine, and nowhere else: a block may hold reports for a
    // preset at any time.
    holdReportsFor (static_cast<std::size_t> (engine.getNumParameters()));

    // What the new patcher's state holds decides the first request's way.
    try
    {
        PatcherState preset;
        engine.getPatcher()->getPreset (preset);
        needsHostThread = ! FixedPatcherState::takes (preset, getEntryLimit(), before.getMaxTextBytes());
    }
    catch (...)
    {
        needsHostThread = true;
    }
}

bool StateRequests::blocksAreRunning() const noexcept
{
    // The blocks' own thread would wait for a block only it could run.
    if (isBlocksThread())
        return false;

    const auto last = lastBlockStart.load();
    const auto length = blockLength.load();

    if (last == 0 || length == 0)
        return false;

    // The next block is due a block length after the last one started, and may come two
    // block lengths late.
    return Clock::now().time_since_epoch().count() - last < 3 * length;
}

bool StateRequests::runOnBlocks (Kind k, Clock::time_point start)
{
    kind = k;
    outcome = Outcome::hostWay;
    servedPutBackWhole = true;
    servedWhy[0] = 0;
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

        // No block came in time: the request is taken back, unless a block takes it this very
        // moment (it is then served before long).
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

    outcome = kind == Kind::apply ? serveApply() : serveCapture();
    phase.store (Phase::served);
}

void StateRequests::retireParked (FixedPatcherState& tree) noexcept
{
    ValueHolder parked;

    while (tree.takeParked (parked))
        engine.retire (std::move (parked));
}

StateRequests::Outcome StateRequests::serveCapture() noexcept
{
    before.clear (getEntryLimit());
    auto wrote = true;

    try { engine.getPatcher()->getPreset (before.root()); }
    catch (...) { wrote = false; }

    retireParked (before);
    return wrote && before.isWhole() ? Outcome::done : Outcome::hostWay;
}

StateRequests::Outcome StateRequests::serveApply() noexcept
{
    const auto limit = getEntryLimit();

    // What the host asked for before the state came first.
    try { engine.applyQueuedRequests(); }
    catch (...) { return Outcome::hostWay; }

    // The state before, where the block can put it back from whole.
    before.clear (limit);
    auto wrote = true;

    try { engine.getPatcher()->getPreset (before.root()); }
    catch (...) { wrote = false; }

    retireParked (before);

    if (! wrote)
        return Outcome::hostWay;

    if (! before.isWhole())
        return Outcome::beforeNotTaken;

    incoming.clear (limit);

    if (! incoming.copyFrom (*requested))
        return Outcome::hostWay;

    const auto applied = applyWithUndo (engine.getCurrentTime(), incoming.root(), &incoming, &before.root(), &before, false, false);
    servedPutBackWhole = applied.putBackWhole;
    servedWhy = applied.why;

    switch (applied.result)
    {
        case Applied::whole:      return Outcome::done;
        case Applied::refused:    return Outcome::refused;
        case Applied::unreadable: return Outcome::unreadable;
    }

    return Outcome::done;
}

} // namespace Zarvo
