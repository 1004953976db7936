#pragma once

#include "engine/state/BoundedPatcherState.h"
#include "engine/vocabulary/Types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zarvo
{

class Engine;
class PatcherState;
class PatcherStateInterface;

/** How an engine serves a host thread that loads or captures the patch state.

    While blocks run, the request is handed to the audio thread, which serves it at the start
    of its next block in storage made ready on the host thread (two bounded trees for the
    state to apply and the one it replaces, one for a capture, and room for the reports), so
    no block is lost and the audio thread allocates nothing; the host thread waits for it.
    Without running blocks, or for what the audio thread cannot take, the request is served
    on the host thread with blocks held off for the moment it takes.

    A state is applied whole: the parameter reports it causes are held until the patch has
    taken it, then sent between a set-begin and a set-end report; a state the patch refuses
    is undone and reports nothing.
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

    //==============================================================================
    /** Audio thread, at the start of an admitted block: serves a request that waits. */
    void beginBlock() noexcept;

    /** Whoever holds the engine: true when the report was held back for the state being
        applied (it is sent once the state is known to be good). */
    bool holdReport (ParameterIndex index, number value) noexcept;

private:
    enum class Kind { apply, capture };
    enum class Outcome { done, needsRoom, takeDirectPath };

    struct Phase
    {
        static constexpr int idle = 0, posted = 1, taken = 2, served = 3;
    };

    using Clock = std::chrono::steady_clock;

    void noteBlockStart() noexcept;
    bool blocksAreRunning() const noexcept;
    static bool growRoom (BoundedPatcherState& state);
    bool runOnAudioThread (Kind kind);
    void serve() noexcept;
    Outcome serveApply() noexcept;
    Outcome serveCapture() noexcept;
    void applyDirectly (PatcherStateInterface& state);
    std::shared_ptr<PatcherState> captureDirectly();
    void holdReportsFor (ParameterIndex numParameters);

    /** Applies state at the current time, previous holding the state before it. A refusal
        (an exception from the setter, or a read that the state could not answer) puts the
        previous state back and drops every report: with rethrow the exception leaves, else
        the result is false. */
    bool applyState (PatcherStateInterface& state, PatcherStateInterface& previous,
                     const BoundedPatcherState* boundedState, bool rethrow);

    Engine& engine;

    // One request at a time from the host threads; the audio thread never takes it.
    std::mutex requestMutex;
    std::atomic<int> phase { Phase::idle };
    Kind kind = Kind::capture;
    Outcome outcome = Outcome::done;
    BoundedPatcherState requestedState;
    BoundedPatcherState previousState;
    BoundedPatcherState capturedState;

    // When and how often blocks start, to tell running audio from none.
    std::atomic<std::int64_t> lastBlockStart { 0 };
    std::atomic<std::int64_t> blockInterval { 0 };
    std::atomic<std::thread::id> blockThread {};

    // Parameter reports of a state being applied, held back until the state is known to be good.
    struct HeldReport
    {
        ParameterIndex index;
        number value;
    };

    std::vector<HeldReport> heldReports;
    bool holdingReports = false;
    bool heldReportsBounded = false;
};

} // namespace Zarvo
