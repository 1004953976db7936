/*
 * Computes biquad coefficients from a filter type, frequency, gain and Q, and paces how often they
 * are recomputed. calculate is the pure formula. run walks a block sample by sample and recomputes
 * only on changed inputs once the countdown from the previous computation has run out. It splits
 * the block into stretches of constant coefficients written into the caller's signals. The
 * single-frequency compute reaches run's result without a loop. The last* fields, countdown and
 * last carry over between blocks, so blocks must be computed in order.
 */
#include "patch/FilterCoefficientStage.h"

#include "patch/MathConstants.h"

#include <cmath>

namespace Zarvo
{

namespace
{
    // Writes one coefficient set into [begin, end) of all five signals; an empty range writes
    // nothing.
    void fill (const BiquadCoefficientSignals& signals, std::size_t begin, std::size_t end,
               const BiquadCoefficients& c) noexcept
    {
        for (std::size_t i = begin; i < end; ++i)
        {
            signals.b0[i] = c.b0;
            signals.b1[i] = c.b1;
            signals.b2[i] = c.b2;
            signals.a1[i] = c.a1;
            signals.a2[i] = c.a2;
        }
    }
}

// A countdown of -1 means the first changed sample computes without waiting; the last* values are
// what that sample is compared against.
void FilterCoefficientStage::reset (FilterType newType) noexcept
{
    type = newType;
    gain = 1.0;
    q = 1.0;
    lastFrequency = 0.0;
    lastGain = 1.0;
    lastQ = 1.0;
    lastType = FilterType::passThrough;
    countdown = -1;
    recomputeInterval = -1;
    last = {};
    numComputations = 0;
}

BiquadCoefficients FilterCoefficientStage::calculate (FilterType type, double frequency, double gain, double q,
                                                      double sampleRate, const BiquadCoefficients& previous) noexcept
{
    // The comparisons are written so that a NaN frequency passes through the clamp
    // (and shows in the result) while a NaN Q falls back to the smallest Q.
    const double nyquist = sampleRate * 0.5;
    // Example: at 48000 Hz the frequency is held to [1, 24000], so 30000 becomes 24000 and 0.5
    // becomes 1.
    const double f = frequency > nyquist ? nyquist : (frequency < 1.0 ? 1.0 : frequency);

    // Example: 12000 Hz at 48000 Hz gives w0 = pi / 2, so c is about 0 and s is 1.
    const double w0 = (twoPi / sampleRate) * f;
    const double c = std::cos (w0);
    const double s = std::sin (w0);

    // Q is floored at 1e-9 so alpha stays finite; with Q = 1 and s = 1, alpha = 0.5 and norm = 1 /
    // 1.5, about 0.667.
    const double qc = q > 1.0e-9 ? q : 1.0e-9;
    const double alpha = s * 0.5 * (1.0 / qc);
    const double norm = 1.0 / (1.0 + alpha);

    // P is gain / (1 + alpha). The reciprocal form divides by zero for a gain of 0 or
    // below, so those gains take the closed form directly and stay finite.
    double p;
    // Example: gain 2 and alpha 0.5 give g = 0.5 and p = 1 / 0.75, about 1.333, the same as 2 /
    // 1.5; a gain of 0 gives p = 0.
    if (gain > 0.0)
    {
        const double g = 1.0 / gain;
        p = 1.0 / (alpha * g + g);
    }
    else
    {
        p = gain / (1.0 + alpha);
    }

    BiquadCoefficients r;

    switch (type)
    {
        // With the numbers above a lowpass gets b0 0.333, b1 0.667, b2 0.333, a1 0 and a2 0.333.
        case FilterType::lowpass:
            r.b0 = (1.0 - c) / 2.0 * norm;
            r.b1 = (1.0 - c) * norm;
            r.b2 = r.b0;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::highpass:
            r.b0 = (1.0 + c) / 2.0 * norm;
            r.b1 = -(1.0 + c) * norm;
            r.b2 = r.b0;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::bandpass:
            r.b0 = alpha * norm;
            r.b1 = 0.0;
            r.b2 = -alpha * norm;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::notch:
            r.b0 = norm;
            r.b1 = -2.0 * c * norm;
            r.b2 = norm;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::peak:
        {
            // A gain of 0 or below gives a = d = 0, so m = 1 and nothing divides by zero.
            const double a = gain > 0.0 ? std::sqrt (gain) : 0.0;
            const double d = a != 0.0 ? 1.0 / a : 0.0;
            const double m = 1.0 / (1.0 + alpha * d);
            r.b0 = (1.0 + alpha * a) * m;
            r.b1 = -2.0 * c * m;
            r.b2 = (1.0 - alpha * a) * m;
            r.a1 = -2.0 * c * m;
            r.a2 = (1.0 - alpha * d) * m;
            break;
        }

        case FilterType::lowShelf:
        case FilterType::highShelf:
        {
            const double a = gain > 0.0 ? std::sqrt (gain) : 0.0;
            // A negative k (large a with a large Q) gives v = 0 rather than the root of a negative
            // number; gain 1 and Q 1 give a = 1, k = 2.
            const double k = (a * a + 1.0) / qc - (a - 1.0) * (a - 1.0);
            const double v = k > 0.0 ? std::sqrt (k) * s : 0.0;

            const double a0 = type == FilterType::lowShelf ? (a + 1.0) + (a - 1.0) * c + v
                                                           : (a + 1.0) - (a - 1.0) * c + v;

            // a0 only reaches 0 for a shelf of no gain at all (a = 0) right at the edge
            // of the band, where the section passes nothing: say so with zeros rather
            // than dividing by zero.
            if (a0 == 0.0)
            {
                r = {};
                break;
            }

            if (type == FilterType::lowShelf)
            {
                r.b0 = a * ((a + 1.0) - (a - 1.0) * c + v) / a0;
                r.b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c) / a0;
                r.b2 = a * ((a + 1.0) - (a - 1.0) * c - v) / a0;
                r.a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c) / a0;
                r.a2 = ((a + 1.0) + (a - 1.0) * c - v) / a0;
            }
            else
            {
                r.b0 = a * ((a + 1.0) + (a - 1.0) * c + v) / a0;
                r.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0;
                r.b2 = a * ((a + 1.0) + (a - 1.0) * c - v) / a0;
                r.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c) / a0;
                r.a2 = ((a + 1.0) - (a - 1.0) * c - v) / a0;
            }
            break;
        }

        case FilterType::bandpassSkirt:
            r.b0 = alpha * qc * norm;
            r.b1 = 0.0;
            r.b2 = -alpha * qc * norm;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::allpass:
            r.b0 = (1.0 - alpha) * norm;
            r.b1 = -2.0 * c * norm;
            r.b2 = 1.0;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        // The gain variants bring gain into the b terms through p, or directly for the bandpass
        // kinds, and keep a1 and a2 of the plain type.
        case FilterType::gainLowpass:
            r.b0 = (1.0 - c) / 2.0 * p;
            r.b1 = (1.0 - c) * p;
            r.b2 = r.b0;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::gainHighpass:
            r.b0 = (1.0 + c) / 2.0 * p;
            r.b1 = -(1.0 + c) * p;
            r.b2 = r.b0;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::gainBandpass:
            r.b0 = alpha * gain * norm;
            r.b1 = 0.0;
            r.b2 = -alpha * gain * norm;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::gainNotch:
            r.b0 = p;
            r.b1 = -2.0 * c * p;
            r.b2 = p;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::gainBandpassSkirt:
            r.b0 = alpha * gain * qc * norm;
            r.b1 = 0.0;
            r.b2 = -alpha * gain * qc * norm;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::gainAllpass:
            r.b0 = (1.0 - alpha) * p;
            r.b1 = -2.0 * c * p;
            r.b2 = gain;
            r.a1 = -2.0 * c * norm;
            r.a2 = (1.0 - alpha) * norm;
            break;

        case FilterType::passThrough:
            r.b0 = 1.0;
            r.b1 = 0.0;
            r.b2 = 0.0;
            r.a1 = 0.0;
            r.a2 = 0.0;
            break;

        // A type outside the list keeps the previous coefficients instead of zeroing them.
        default:
            r = previous;
            break;
    }

    return r;
}

template <typename FrequencyAt>
BiquadCoefficientBlock FilterCoefficientStage::run (FrequencyAt frequencyAt, std::size_t n, double sampleRate,
                                                    const BiquadCoefficientSignals& signals) noexcept
{
    // Starts as a uniform block of the coefficients from before this block, which is what returns
    // when no sample computes.
    BiquadCoefficientBlock block;
    block.signals = signals;
    block.uniformValue = last;

    // The type is read once per block; gain and Q are members and so fixed for it too.
    const FilterType blockType = type;
    const double blockGain = gain;
    const double blockQ = q;

    // Comparisons are written as ==, so a NaN input never counts as unchanged.
    bool othersUnchanged = blockGain == lastGain && blockQ == lastQ && blockType == lastType;

    // Without all five buffers the block stays uniform, carrying the last computation's
    // coefficients even if several happened.
    const bool canSplit = signals.b0 != nullptr && signals.b1 != nullptr && signals.b2 != nullptr
                       && signals.a1 != nullptr && signals.a2 != nullptr;

    // segment holds the coefficients in force since segmentStart; a computation closes it and
    // opens the next.
    std::size_t segmentStart = 0;
    BiquadCoefficients segment = last;
    bool split = false;

    for (std::size_t i = 0; i < n; ++i)
    {
        const double f = frequencyAt (i);

        // Unchanged samples leave the countdown alone, so the interval counts changed samples
        // only.
        if (othersUnchanged && f == lastFrequency)
            continue;

        // A countdown of 0 or -1 never waits; one carried over from an earlier block keeps
        // counting here.
        if (countdown > 0)
        {
            --countdown;
            continue;
        }

        last = calculate (blockType, f, blockGain, blockQ, sampleRate, last);
        ++numComputations;
        countdown = recomputeInterval;
        lastFrequency = f;
        lastGain = blockGain;
        lastQ = blockQ;
        lastType = blockType;
        // With last* just set from the block's values, this is false only when gain or Q is NaN;
        // the type cannot change within the block.
        othersUnchanged = blockGain == lastGain && blockQ == lastQ;

        // Example: interval 3, n 8, frequency changing every sample, no countdown pending: sample
        // 0 computes and writes nothing, 1 to 3 count down, 4 computes and fills [0, 4) with the
        // first set; the end fills [4, 8).
        if (i > segmentStart && canSplit)
        {
            fill (signals, segmentStart, i, segment);
            split = true;
        }

        segmentStart = i;
        segment = last;
    }

    // split is set only by a computation after sample 0, so one at sample 0 alone leaves the block
    // uniform with its result.
    if (split)
    {
        fill (signals, segmentStart, n, segment);
        block.uniform = false;
    }
    else
    {
        block.uniformValue = segment;
    }

    return block;
}

BiquadCoefficientBlock FilterCoefficientStage::compute (const double* frequency, std::size_t n, double sampleRate,
                                                        const BiquadCoefficientSignals& signals) noexcept
{
    // The frequency buffer must hold n values.
    return run ([frequency] (std::size_t i) noexcept { return frequency[i]; }, n, sampleRate, signals);
}

BiquadCoefficientBlock FilterCoefficientStage::compute (double frequency, std::size_t n, double sampleRate,
                                                        const BiquadCoefficientSignals& signals) noexcept
{
    // With one frequency for the whole block the rule needs no loop: either every
    // sample is unchanged, or the changed samples wait out the countdown and the one
    // after computes, which makes every later sample unchanged again. Inputs that
    // are not numbers never settle, so they take the sample-by-sample rule.
    if (frequency != frequency || gain != gain || q != q)
        return run ([frequency] (std::size_t) noexcept { return frequency; }, n, sampleRate, signals);

    BiquadCoefficientBlock block;
    block.signals = signals;
    block.uniformValue = last;

    // An empty block, or inputs equal to the last computation's, returns the old set and leaves
    // the countdown untouched, as run's skipped samples do.
    if (n == 0 || (frequency == lastFrequency && gain == lastGain && q == lastQ && type == lastType))
        return block;

    // Every sample here counts as changed, so the first wait of them only count down, as in run.
    const std::size_t wait = countdown > 0 ? (std::size_t) countdown : 0;

    // Example: countdown 10, n 4: all four samples wait, the countdown becomes 6 and the block
    // keeps the old set.
    if (wait >= n)
    {
        countdown -= (std::int64_t) n;
        return block;
    }

    const BiquadCoefficients previous = last;
    last = calculate (type, frequency, gain, q, sampleRate, last);
    ++numComputations;
    countdown = recomputeInterval;
    lastFrequency = frequency;
    lastGain = gain;
    lastQ = q;
    lastType = type;

    const bool canSplit = signals.b0 != nullptr && signals.b1 != nullptr && signals.b2 != nullptr
                       && signals.a1 != nullptr && signals.a2 != nullptr;

    // Example: countdown 3, n 8: samples 0 to 2 keep the previous set and 3 to 7 take the new one,
    // the split run would make.
    if (wait > 0 && canSplit)
    {
        fill (signals, 0, wait, previous);
        fill (signals, wait, n, last);
        block.uniform = false;
    }
    else
    {
        block.uniformValue = last;
    }

    return block;
}

} // namespace Zarvo
