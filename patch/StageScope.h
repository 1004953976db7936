#pragma once

namespace Zarvo
{

/** Lends a stage's state to a loop that steps several stages together, one sample at
    a time, and gives it back when the scope ends.

    The state lives in the scope for the loop, where the compiler can keep it in
    registers, and each sample goes through the stage's own tick, so the loop computes
    exactly what the stage's block process computes. The stage declares the scope its
    friend; nothing else reaches its state.
*/
template <typename Stage>
class StageScope
{
public:
    using State = typename Stage::State;

    explicit StageScope (Stage& s) noexcept : stage (s), state (s.state) {}
    ~StageScope() noexcept  { stage.state = state; }

    StageScope (const StageScope&) = delete;
    StageScope& operator= (const StageScope&) = delete;

    /** One sample of the stage, on the lent state. */
    template <typename... Args>
    [[gnu::always_inline]] inline double tick (Args... args) noexcept
    {
        return Stage::tick (state, args...);
    }

    /** The lent state, for kernels that step it themselves. */
    State& get() noexcept  { return state; }

private:
    Stage& stage;
    State state;
};

} // namespace Zarvo
