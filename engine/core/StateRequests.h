#pragma once

#include "engine/state/FixedPatcherState.h"
#include "engine/vocabulary/Types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Zarvo
{

class Engine;
class PatcherState;
class PatcherStateInterface;

/** Raised by Engine::setPatcherState when the patch refused the state it was given or could
    not read it, whichever thread applied it: the message says why (the patch's own message,
    or what could not be read), and whether the state before could be put back. */
class UnreadableState : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** How an engine serves the loads and captures of the patch state that threads other than
    the blocks' own ask for (engine/core/README.md tells it whole).

    The blocks' way, while blocks run on another thread: a plain state that fits the trees
    and what a block serves in a quarter of its length (getEntryLimit) is handed to the audio
    thread, which serves it at the start of its next block in fixed trees, the state before
    kept to undo a refusal, so that no block is lost and nothing is allocated or freed there.
    The host thread's way, for everything else and whenever no block comes in time: the
    blocks are held off while the patch reads or writes PatcherStates on the requesting
    thread. The blocks' own thread is served at once; host threads take turns.

    A preset queued for a block goes the blocks' way when they take it as it is queued: a block
    applies it, or, due when the blocks are prepared to take fewer entries, the preparation
    does. Any other is applied when it is queued. The host is told what the patch then holds:
    a state applied in one span, a refused and undone one not at all, every value when the
    state before could not be put back.
*/
class StateRequests
{
public:
    explicit StateRequests (Engine& e) : engine (e) {}

    /** How many entries of a state a block serves in a millisecond, replacing a state as
        large, as BM_BlockServingStateLoad measures it on a busy machine: a block is given a
        quarter of its length for it, and a slower machine still serves within half. */
    static constexpr std::size_t entriesServedPerMillisecond = 4000;

    //==============================================================================
    /** See Engine::setPatcherState. */
    void apply (std::unique_ptr<PatcherStateInterface> state) { if (state != nullptr) apply (*state); }
    void apply (PatcherStateInterface& state);

    /** See Engine::getPatcherState. */
    std::shared_ptr<PatcherState> capture();

    /** Host thread, for a preset about to be queued: false when a block will apply it; else
        it is applied now, on this thread, and a refusal is kept as a block failure. */
    bool applyPresetUnlessBlocksTakeIt (PatcherState& preset);

    //==============================================================================
    /** True while a request waits for a block to serve it. */
    bool isWaiting() const noexcept { return phase.load() == Phase::posted; }

    /** Whether a request made now on this thread would wait for a block: the last one was
        called for on another thread (also when it was held off), and the next one was due at
        most two block lengths ago. */
    bool blocksAreRunning() const noexcept;

    /** True on the thread that runs a block of this engine, for as long as the block runs. */
    bool isInsideBlockOnThisThread() const noexcept { return blockOnThisThread == this; }

    /** True on the thread that ran the last block, inside a block or between two. */
    bool isBlocksThread() const noexcept;

    /** The most entries a state may hold to go the blocks' way now: what a block serves in a
        quarter of its prepared length, at most (and before the engine is prepared) what the
        trees hold. */
    std::size_t getEntryLimit() const noexcept { return blockLength.load() > 0 ? entryLimit.load() : before.getMaxEntries(); }

    //==============================================================================
    /** Whoever holds the engine: the block length and rate the engine was prepared for; true when
        blocks take fewer entries than under the preparation before. */
    bool blockShapeChanged (number sampleRate, Index maxBlockSize) noexcept;

    /** Any thread: no blocks come until the device starts again. */
    void deviceStopped() noexcept { lastBlockStart.store (0); lastBlockThread.store (0); }

    /** The swapping thread, once the new patcher is installed. */
    void patcherInstalled();

    //==============================================================================
    /** Marks the thread as running a block of this engine for its lifetime. */
    class BlockScope
    {
    public:
        explicit BlockScope (const StateRequests& r) noexcept : outer (std::exchange (blockOnThisThread, &r)) {}
        ~BlockScope() { blockOnThisThread = outer; }

        BlockScope (const BlockScope&) = delete;
        BlockScope& operator= (const BlockScope&) = delete;

    private:
        const StateRequests* outer;
    };

    /** Whatever runs blocks, at each call, admitted or held off: blocks keep coming. */
    void blockCalled() noexcept;

    /** Audio thread, at the start of an admitted block: serves a request that waits. */
    void beginBlock() noexcept;

    /** Whoever runs the block or holds the engine: applies a preset that was queued for it. */
    void applyQueuedPreset (MillisecondTime time, PatcherStateInterface& preset) noexcept;

    /** Whoever holds the engine: true when the report is deferred for the state being applied,
        to be sent once the state is known to be taken whole. */
    bool deferReport (ParameterIndex index, number value) noexcept;

private:
    using Clock = std::chrono::steady_clock;

    enum class Kind { apply, capture };

    struct Phase { static constexpr int idle = 0, posted = 1, taken = 2, served = 3; };

    /** How applying a state went, and whether the state before was put back whole. */
    struct Applied
    {
        enum Result { whole, refused, unreadable } result = whole;
        bool putBackWhole = true;
        FixedText why;              // the patch's message, or what the tree could not answer
        FixedText putBackWhy;       // the same for the put-back
    };

    /** Applies state at time with its reports deferred: sent in one span when taken whole
        (unless quietly), dropped otherwise, and before put back. A tree given for either says
        whether the patch's reads could all be answered. */
    Applied applyWithUndo (MillisecondTime time, PatcherStateInterface& state, const FixedPatcherState* stateTree,
                           PatcherStateInterface* before, const FixedPatcherState* beforeTree,
                           bool quietly) noexcept;

    /** Tells every interface the deferred reports, or the value of every parameter the patch
        holds, in one span that each hears whole whatever another one raises. */
    void reportInOneSpan (MillisecondTime time, bool everyValue) noexcept;

    /** The one question of whether a state goes the blocks' way, by what it holds and the
        entry limit of the moment. */
    bool blocksTake (const PatcherStateInterface& state) const noexcept;

    void applyHere (PatcherStateInterface& state, const std::string& unreadable);
    void putBackOnHostThread (Clock::time_point start, const std::string& refusedWhy, bool stillToApply);
    std::shared_ptr<PatcherState> captureHere();

    bool runOnBlocks (Kind kind, Clock::time_point start);
    bool serveApply() noexcept;

    /** Lets the patch write its state into tree, with at most limit entries, and retires what
        it handed over that the tree does not hold; false when getPreset raised. */
    bool capturePatch (FixedPatcherState& tree, std::size_t limit) noexcept;

    void forgetDeferredReports() noexcept;

    Engine& engine;

    // The state requests whose block runs on this thread, if any.
    static thread_local const StateRequests* blockOnThisThread;

    // A request handed to the blocks. The host thread whose turn it is writes kind and
    // requested before it posts, and reads the rest once it is served: servedHere false when
    // it takes the host thread's way after all.
    std::atomic<int> phase { Phase::idle };
    Kind kind = Kind::capture;
    const PatcherState* requested = nullptr;
    bool servedHere = false;
    Applied served;

    // The state a load replaces, or the one captured: written by the serving block, read by
    // the host thread after. The state to apply, and the one a queued preset replaces: only
    // ever used by whoever runs the block or holds the engine.
    FixedPatcherState before, incoming, presetBefore;

    std::atomic<bool> needsHostThread { false };
    std::atomic<std::thread::id> applyingThread {};

    // When and on which thread (its number) the last block was called for, admitted or not
    // (0: none since the device stopped), how long a prepared block lasts, and the entries a
    // block serves in a quarter of that.
    std::atomic<Clock::rep> lastBlockStart { 0 };
    std::atomic<std::uint64_t> lastBlockThread { 0 };
    std::atomic<Clock::rep> blockLength { 0 };
    std::atomic<std::size_t> entryLimit { 0 };

    // Parameter reports of a state being applied, deferred until it is known to be taken
    // whole. In a block, each parameter once with its newest value, in room made where the
    // patcher was installed for every one of its parameters; where blocks are held off, all.
    struct DeferredReport { ParameterIndex index; number value; };

    std::vector<DeferredReport> deferredReports;
    std::vector<std::size_t> deferredPositions;
    static constexpr std::size_t noPosition = ~std::size_t (0);
    bool deferringReports = false, reportsBounded = true;
};

} // namespace Zarvo
