#pragma once

#include "engine/state/BoundedPatcherState.h"
#include "engine/vocabulary/Types.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Zarvo
{

class Engine;
class PatcherState;
class PatcherStateInterface;

/** Raised by Engine::setPatcherState when the patch could not read the state it was given:
    the message names what could not be read. Nothing was changed. */
class UnreadableState : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** How an engine serves a host thread that loads or captures the patch state.

    While blocks run on another thread, the request is handed to the audio thread, which
    serves it at the start of its next block in storage made ready on the host thread (two
    bounded trees for the state to apply and the one it replaces, one for a capture, and room
    for the reports), so no block is lost and the audio thread allocates nothing; the host
    thread waits for it. Without running blocks (or on the thread that runs them), and for
    what the audio thread cannot take, the request is served on the host thread with blocks
    held off for the moment it takes. Every wait of a request, together, ends at the
    engine's wait limit.

    Which way a request goes is chosen before the audio thread tries: a state holding kinds
    the trees cannot hold, or larger than largestStateForBlocks, goes the host thread's way,
    as does every request while the installed patcher's own state is such a state. What
    that state holds is learned on host threads, from the state the patch holds after every
    load and capture. The trees are given the room a state was measured to need; a tree that
    ran short is given just what it lacked, and room a state no longer needs is given back.

    A state is applied once and whole: the parameter reports it causes are held until the
    patch has taken it, then sent between a set-begin and a set-end report. A state the patch
    refuses is undone (the state before it put back whole), reports nothing and is not tried
    again. A read the audio thread's tree cannot answer as a PatcherState would (a missing
    key, a value of another kind, which a PatcherState raises on) is undone there too and the
    state goes the host thread's way, where the patch's own handling of the exception runs.

    Presets queued for a block (CoreObject::setPreset, program changes) are applied the same
    way by the block: the state before is kept in a tree of its own, put back when the patch
    refuses the preset, and the refusal is noted for a host thread to report.
*/
class StateRequests
{
public:
    explicit StateRequests (Engine& engine);
    ~StateRequests();

    StateRequests (const StateRequests&) = delete;
    StateRequests& operator= (const StateRequests&) = delete;

    //==============================================================================
    /** Host thread: see Engine::setPatcherState. */
    void apply (std::unique_ptr<PatcherStateInterface> state);

    /** Host thread: see Engine::getPatcherState. */
    std::shared_ptr<PatcherState> capture();

    /** True while a request waits for the next block to serve it. */
    bool isWaiting() const noexcept { return phase.load() == Phase::posted; }

    /** Whether a request made now on this thread goes to the blocks: the last one started on
        another thread, within a few prepared block lengths (and a quarter of a second more
        for a late callback), and the device was not said to have stopped since. */
    bool blocksAreRunning() const noexcept;

    /** True on the thread that runs a block of this engine, for as long as the block runs. */
    bool isInsideBlockOnThisThread() const noexcept;

    /** The largest state the audio thread's way takes (entries, text and list numbers): a
        block serves a state of this size within a fraction of a 128-frame block. */
    static BoundedPatcherState::Room largestStateForBlocks() noexcept;

    //==============================================================================
    /** Whoever holds the engine: the block length and rate the engine was prepared for. */
    void blockShapeChanged (number sampleRate, Index maxBlockSize) noexcept;

    /** Any thread: no blocks come until the device starts again, so a request is served at
        once on its own thread. */
    void deviceStopped() noexcept;

    /** The swapping thread, once the new patcher is installed: learns what its state holds
        (by capturing it there), and a request that waits, made ready for the outgoing
        patcher, is made ready again. */
    void patcherInstalled();

    //==============================================================================
    /** Marks the thread as running a block of this engine for its lifetime. */
    class BlockScope
    {
    public:
        explicit BlockScope (const StateRequests& requests) noexcept;
        ~BlockScope();

        BlockScope (const BlockScope&) = delete;
        BlockScope& operator= (const BlockScope&) = delete;

    private:
        const StateRequests* outer;
    };

    /** Audio thread, at the start of an admitted block: serves a request that waits. */
    void beginBlock() noexcept;

    /** Whoever runs the block or holds the engine: applies a preset that was queued for it,
        whole or not at all. A preset the patch refuses is undone when the state before it
        could be kept, and the refusal is noted as a block failure; nothing leaves. */
    void applyQueuedPreset (MillisecondTime time, PatcherStateInterface& preset) noexcept;

    /** Whoever holds the engine: true when the report was held back for the state being
        applied (it is sent once the state is known to be good). */
    bool holdReport (ParameterIndex index, number value) noexcept;

private:
    enum class Kind { apply, capture };
    enum class Outcome { done, needsRoom, patcherChanged, refused, unreadable, takeDirectPath };

    struct Phase
    {
        static constexpr int idle = 0, posted = 1, taken = 2, served = 3;
    };

    using Clock = std::chrono::steady_clock;
    using Room = BoundedPatcherState::Room;

    /** What the installed patcher's state was last seen to hold. */
    struct Learned
    {
        bool fitsTree = true;
        Room room;
        std::size_t readsPerList = 2;   // the most a patch was seen to read one list, at least 2
    };

    /** How applying a state went, and whether what it replaced was put back whole. */
    struct Applied
    {
        enum Result { whole, refused, unreadable, needsRoom } result = whole;
        bool putBackWhole = true;
    };

    void learn (const PatcherState& preset) noexcept;
    void learnRoom (const Room& room) noexcept;
    void learnReadsPerList (std::size_t reads) noexcept;
    Learned learnedState() const;
    /** The room state takes in a tree, when the blocks may take it: kinds the tree holds, and
        no larger than largestStateForBlocks. */
    static std::optional<Room> roomForBlocks (const PatcherState& state, std::size_t readsPerList) noexcept;

    // Tries on the audio thread, each with the room the last one was measured to lack.
    static constexpr int maxAttempts = 4;
    bool lockRequests (std::unique_lock<std::recursive_mutex>& lock, Clock::time_point start);
    bool mayHandToBlocks() const noexcept;
    bool runOnAudioThread (Kind kind, Clock::time_point start);
    void prepareUndoHandOver (bool fitsTree, const Room& room);
    void finishUndoHandOver();
    void fitUndoToLearned();
    void serve() noexcept;
    Outcome serveApply() noexcept;
    Outcome serveCapture() noexcept;
    void putBackOnHostThread (Clock::time_point start);
    void applyDirectly (PatcherStateInterface& state, Clock::time_point start, const std::string& unreadable);
    std::shared_ptr<PatcherState> captureDirectly (Clock::time_point start);

    /** Applies state at the current time with its reports held. A refusal (an exception from
        the setter, or a read the state's tree could not answer) puts previous back, when
        given, and drops every report; why receives the patch's message. */
    Applied applyState (MillisecondTime time, PatcherStateInterface& state, const BoundedPatcherState* stateTree,
                        PatcherStateInterface* previous, const BoundedPatcherState* previousTree,
                        std::exception_ptr* patchError, std::array<char, 256>& why) noexcept;

    void holdReportsFor (std::size_t numParameters);
    void forgetHeldReports() noexcept;

    Engine& engine;

    // One request at a time from the host threads; the audio thread never takes it.
    std::recursive_mutex requestMutex;
    std::atomic<int> phase { Phase::idle };
    Kind kind = Kind::capture;
    Outcome outcome = Outcome::done;
    std::uint64_t requestGeneration = 0;
    std::size_t requestReadsPerList = 2;
    bool servedPutBackWhole = true;

    // Why the patch refused a state on the audio thread, when it raised an exception of its
    // own (a failed read is described by the requested state's tree).
    std::array<char, 256> refusal {};
    BoundedPatcherState requestedState;
    BoundedPatcherState previousState;
    BoundedPatcherState capturedState;

    // The state a preset queued for a block replaces. Only whoever runs the blocks or holds
    // the engine uses it; a host thread makes one of another size ready beside it and a
    // serving block swaps the two.
    std::unique_ptr<BoundedPatcherState> presetUndo, presetUndoSpare;
    bool handOverUndo = false, undoHandedOver = false;
    Room spareUndoRoom;
    std::array<char, 256> presetRefusal {};

    // What the installed patcher's state holds, learned on host threads, and the room the
    // preset undo tree has; the audio thread reads the atomic copies.
    mutable std::mutex learnedMutex;
    Learned learnedPreset;
    Room presetUndoRoom;
    std::atomic<bool> undoMayRecord { false };
    std::atomic<std::size_t> learnedReadsPerList { 2 };

    // The installed patcher as the swapping thread last saw it; a new generation for each.
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<std::size_t> numParameters { 0 };

    // When and where the last block started (0: none since the device stopped), and how long
    // a prepared block lasts.
    std::atomic<Clock::rep> lastBlockStart { 0 };
    std::atomic<std::thread::id> lastBlockThread {};
    std::atomic<Clock::rep> blockLength { 0 };

    // Parameter reports of a state being applied, held back until the state is known to be
    // good: each parameter once, with its newest value, in room for every parameter of the
    // installed patcher made where it was installed.
    struct HeldReport
    {
        ParameterIndex index;
        number value;
    };

    std::vector<HeldReport> heldReports;
    std::vector<std::size_t> heldPositions;
    static constexpr std::size_t noHeldPosition = ~std::size_t (0);
    bool holdingReports = false, reportsBounded = true;
};

} // namespace Zarvo
