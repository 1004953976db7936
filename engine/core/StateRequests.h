#pragma once

#include "engine/state/BoundedPatcherState.h"
#include "engine/vocabulary/Types.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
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

    While blocks run, the request is handed to the audio thread, which serves it at the start
    of its next block in storage made ready on the host thread (two bounded trees for the
    state to apply and the one it replaces, one for a capture, and room for the reports), so
    no block is lost and the audio thread allocates nothing; the host thread waits for it.
    Without running blocks, or for what the audio thread cannot take, the request is served
    on the host thread with blocks held off for the moment it takes. Which way a request
    goes is chosen before the audio thread tries: a state holding kinds the trees cannot
    hold, or a patcher whose own state does (learned on host threads), goes the host
    thread's way. Every wait of a request, together, ends at the engine's wait limit.

    A state is applied once and whole: the parameter reports it causes are held until the
    patch has taken it, then sent between a set-begin and a set-end report; a state the
    patch refuses is undone, reports nothing and is not tried again.
*/
class StateRequests
{
public:
    explicit StateRequests (Engine& engine);

    StateRequests (const StateRequests&) = delete;
    StateRequests& operator= (const StateRequests&) = delete;

    //==============================================================================
    /** Host thread: see Engine::setPatcherState. */
    void apply (std::unique_ptr<PatcherStateInterface> state);

    /** Host thread: see Engine::getPatcherState. */
    std::shared_ptr<PatcherState> capture();

    /** True while a request waits for the next block to serve it. */
    bool isWaiting() const noexcept { return phase.load() == Phase::posted; }

    /** Whether a request made now on this thread goes to the blocks: one started on another
        thread within a few prepared block lengths (and a quarter of a second more for a
        late callback), and the device was not said to have stopped since. */
    bool blocksAreRunning() const noexcept;

    /** True on the thread that runs a block of this engine, for as long as the block runs. */
    bool isInsideBlockOnThisThread() const noexcept;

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

    /** Whoever holds the engine: true when the report was held back for the state being
        applied (it is sent once the state is known to be good). */
    bool holdReport (ParameterIndex index, number value) noexcept;

private:
    enum class Kind { apply, capture };
    enum class Outcome { done, needsRoom, patcherChanged, refused, takeDirectPath };

    struct Phase
    {
        static constexpr int idle = 0, posted = 1, taken = 2, served = 3;
    };

    using Clock = std::chrono::steady_clock;

    /** What the installed patcher's state was last seen to hold. */
    struct Learned
    {
        bool fitsTree = true;
        BoundedPatcherState::Room room;
    };

    void learn (const PatcherState& preset) noexcept;
    Learned learnedState() const;

    // Tries on the audio thread with more room each time, before the host thread's way.
    static constexpr int maxAttempts = 4;
    bool lockRequests (std::unique_lock<std::recursive_mutex>& lock, Clock::time_point start);
    bool mayHandToBlocks() const noexcept;
    bool runOnAudioThread (Kind kind, Clock::time_point start);
    void serve() noexcept;
    Outcome serveApply() noexcept;
    Outcome serveCapture() noexcept;
    void applyDirectly (PatcherStateInterface& state, Clock::time_point start);
    std::shared_ptr<PatcherState> captureDirectly (Clock::time_point start);
    void holdReportsFor (std::size_t numParameters);
    void forgetHeldReports() noexcept;
    void noteRefusal (const char* why) noexcept;

    /** Applies state at the current time, previous holding the state before it. A refusal
        (an exception from the setter, or a read that the state could not answer) puts the
        previous state back and drops every report: with rethrow the exception leaves, else
        the result is false. */
    bool applyState (PatcherStateInterface& state, PatcherStateInterface& previous,
                     const BoundedPatcherState* boundedState, bool rethrow);

    Engine& engine;

    // One request at a time from the host threads; the audio thread never takes it.
    std::recursive_mutex requestMutex;
    std::atomic<int> phase { Phase::idle };
    Kind kind = Kind::capture;
    Outcome outcome = Outcome::done;
    std::uint64_t requestGeneration = 0;

    // Why the patch refused a state on the audio thread, when it raised an exception of its
    // own (a failed read is described by the requested state's tree).
    std::array<char, 256> refusal {};
    BoundedPatcherState requestedState;
    BoundedPatcherState previousState;
    BoundedPatcherState capturedState;

    // What the installed patcher's state holds, learned on host threads.
    mutable std::mutex learnedMutex;
    Learned learnedPreset;

    // The installed patcher as the swapping thread last saw it; a new generation for each.
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<std::size_t> numParameters { 0 };

    // When the last block started (0: none since the device stopped), and how long a
    // prepared block lasts.
    std::atomic<Clock::rep> lastBlockStart { 0 };
    std::atomic<Clock::rep> blockLength { 0 };

    // Parameter reports of a state being applied, held back until the state is known to be good.
    struct HeldReport
    {
        ParameterIndex index;
        number value;
    };

    // Held on the audio thread, each parameter once, with its newest value: room for every
    // parameter of the patcher, made ahead.
    std::vector<HeldReport> heldReports;
    std::vector<std::size_t> heldPositions;
    static constexpr std::size_t noHeldPosition = ~std::size_t (0);
    bool holdingReports = false;
    bool heldReportsBounded = false;
};

} // namespace Zarvo
