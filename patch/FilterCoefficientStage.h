#pragma once

#include "patch/BiquadCoefficients.h"
#include "patch/FilterType.h"

#include <cstddef>
#include <cstdint>

namespace Zarvo
{

/** Turns a cutoff (or centre) frequency, a gain, a Q and a filter type into the
    coefficients of one second-order section, sample by sample.

    Coefficients are only computed when an input differs from the inputs of the
    last computation, and computations are paced: after one, `recomputeInterval`
    changed samples keep the old coefficients before the next may happen. So a
    cutoff swept on every sample costs one computation per interval + 1 samples,
    and a steady cutoff costs nothing at all.
*/
class FilterCoefficientStage
{
public:
    FilterCoefficientStage() noexcept = default;

    /** Back to the start values, with the given type: gain and Q 1, no memory of a
        last computation (so the first sample computes), interval and countdown -1. */
    void reset (FilterType newType) noexcept;

    void setType (FilterType newType) noexcept          { type = newType; }
    FilterType getType() const noexcept                 { return type; }

    void setGain (double newGain) noexcept              { gain = newGain; }
    double getGain() const noexcept                     { return gain; }

    void setQ (double newQ) noexcept                    { q = newQ; }
    double getQ() const noexcept                        { return q; }

    /** Changed samples to wait after a computation; the owner sets it to its block size. */
    void setRecomputeInterval (std::int64_t samples) noexcept  { recomputeInterval = samples; }
    std::int64_t getRecomputeInterval() const noexcept         { return recomputeInterval; }
    std::int64_t getCountdown() const noexcept                 { return countdown; }

    /** The coefficients of the last computation (all 0 before the first). */
    const BiquadCoefficients& getLastCoefficients() const noexcept  { return last; }

    /** Computations since the last reset(); lets tests see the pacing. */
    std::uint64_t getNumComputations() const noexcept  { return numComputations; }

    /** Runs the recompute rule over n samples of a frequency signal in Hz.
        Returns the block for the biquad: uniform when every sample uses the same
        coefficients, otherwise the per-sample values written into `signals`
        (each buffer at least n long). */
    BiquadCoefficientBlock compute (const double* frequency, std::size_t n, double sampleRate,
                                    const BiquadCoefficientSignals& signals) noexcept;

    /** The same with one frequency for every sample. */
    BiquadCoefficientBlock compute (double frequency, std::size_t n, double sampleRate,
                                    const BiquadCoefficientSignals& signals) noexcept;

    /** The coefficients for one set of inputs, without the recompute rule. `previous`
        is returned unchanged for a type outside the list. */
    static BiquadCoefficients calculate (FilterType type, double frequency, double gain, double q,
                                         double sampleRate, const BiquadCoefficients& previous) noexcept;

private:
    template <typename FrequencyAt>
    BiquadCoefficientBlock run (FrequencyAt frequencyAt, std::size_t n, double sampleRate,
                                const BiquadCoefficientSignals& signals) noexcept;

    FilterType type = FilterType::lowpass;
    double gain = 1.0;
    double q = 1.0;

    double lastFrequency = 0.0;
    double lastGain = 1.0;
    double lastQ = 1.0;
    FilterType lastType = FilterType::passThrough;

    std::int64_t countdown = -1;
    std::int64_t recomputeInterval = -1;

    BiquadCoefficients last;
    std::uint64_t numComputations = 0;
};

} // namespace Zarvo
