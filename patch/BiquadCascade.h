#pragma once

#include "patch/BiquadStage.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Zarvo
{

/** Runs a fixed network of sections sample by sample instead of section by section.

    A lone section is bound by its own feedback: each output waits for the previous
    one, and a section fed by another waits for that one too. Here every section
    runs a few samples behind the section feeding it (as many as it has sections
    before it), so within one step of the loop no section waits for another and the
    processor can work on all of them at once. Every sample still goes through
    BiquadStage::tick exactly as in the section-by-section loop, with the same
    inputs in the same order, so the results are identical.

    Topology is a type with
        static constexpr std::size_t numSections;
        static constexpr int source[numSections];   // -1: the input, else an earlier section
        static constexpr int output[numSections];   // -1: none, else the output channel
    and may name, as `static constexpr int scaled`, one section whose result is
    multiplied by the run's gain before it reaches its outputs and the sections it
    feeds (a level step between two blocks); its own state keeps the plain result.
    The coefficients must hold for the whole block. An output may be the input
    buffer: each input sample is read before any output of the same index is written.
*/
template <typename Topology, typename = void>
struct ScaledSectionOf
{
    static constexpr int value = -1;
};

template <typename Topology>
struct ScaledSectionOf<Topology, std::void_t<decltype (Topology::scaled)>>
{
    static constexpr int value = Topology::scaled;
};

template <typename Topology>
struct BiquadCascade
{
    static constexpr std::size_t numSections = Topology::numSections;

    static void run (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                     const double* input, double* const* outputs, std::size_t n) noexcept
    {
        runWith (states, coefficients, input, 1.0, outputs, n, std::make_index_sequence<numSections>());
    }

    /** As run, with the scaled section's result multiplied by `gain`. */
    static void runScaled (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                           const double* input, double gain, double* const* outputs, std::size_t n) noexcept
    {
        runWith (states, coefficients, input, gain, outputs, n, std::make_index_sequence<numSections>());
    }

    /** How many sections lie between section k and the input. */
    static constexpr std::size_t depth (std::size_t k) noexcept
    {
        return Topology::source[k] < 0 ? 0 : 1 + depth ((std::size_t) Topology::source[k]);
    }

    static constexpr std::size_t maxDepth() noexcept
    {
        std::size_t d = 0;
        for (std::size_t k = 0; k < numSections; ++k)
            d = depth (k) > d ? depth (k) : d;
        return d;
    }

    /** The running state of one block: what faster kernels for one topology build on. */
    struct Work
    {
        BiquadStage::State s[numSections];
        BiquadCoefficients c[numSections];
        double last[numSections];   // each section's most recent output
        double gain = 1.0;          // for the scaled section
    };

    /** Step i: section K filters sample i - depth (K). `checked` steps skip the
        sections whose sample lies outside the block (the ramp-up and ramp-down). */
    template <bool checked>
    [[gnu::always_inline]] static inline void step (Work& w, const double* input, double* const* outputs, std::size_t i, std::size_t n) noexcept
    {
        step<checked> (w, input, outputs, i, n, std::make_index_sequence<numSections>());
    }

private:
    template <std::size_t K>
    static constexpr std::size_t sourceOf() noexcept
    {
        return Topology::source[K] < 0 ? 0 : (std::size_t) Topology::source[K];
    }

    template <bool checked, std::size_t... K>
    [[gnu::always_inline]] static inline void step (Work& w, const double* input, double* const* outputs, std::size_t i, std::size_t n,
                             std::index_sequence<K...>) noexcept
    {
        // Read every input first: a section's source produced its sample in the step before.
        const double x = checked ? (i < n ? input[i] : 0.0) : input[i];
        const double in[numSections] = { (Topology::source[K] < 0 ? x : w.last[sourceOf<K>()])... };

        (tickOne<checked, K> (w, in[K], outputs, i, n), ...);
    }

    template <bool checked, std::size_t K>
    [[gnu::always_inline]] static inline void tickOne (Work& w, double x, double* const* outputs, std::size_t i, std::size_t n) noexcept
    {
        constexpr std::size_t d = depth (K);

        if constexpr (checked)
            if (i < d || i - d >= n)
                return;

        double y = BiquadStage::tick (w.s[K], w.c[K], x);

        if constexpr ((int) K == ScaledSectionOf<Topology>::value)
            y = w.gain * y;

        w.last[K] = y;

        if constexpr (Topology::output[K] >= 0)
            outputs[Topology::output[K]][i - d] = y;
    }

    template <std::size_t... K>
    static void runWith (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                         const double* input, double gain, double* const* outputs, std::size_t n,
                         std::index_sequence<K...> seq) noexcept
    {
        if (n == 0)
            return;

        constexpr std::size_t lag = maxDepth();

        Work w { { *states[K]... }, { coefficients[K]... }, { ((void) K, 0.0)... }, gain };

        const std::size_t steps = n + lag;
        const std::size_t rampUpEnd = lag < n ? lag : n;
        const std::size_t steadyEnd = n;   // steps [lag, n) have every section inside the block

        std::size_t i = 0;
        for (; i < rampUpEnd; ++i)
            step<true> (w, input, outputs, i, n, seq);

        for (; i < steadyEnd; ++i)
            step<false> (w, input, outputs, i, n, seq);

        for (; i < steps; ++i)
            step<true> (w, input, outputs, i, n, seq);

        ((*states[K] = w.s[K]), ...);
    }
};

} // namespace Zarvo
