#include "patch/ZarvomaticSignalPath.h"

#include <algorithm>
#include <cmath>

namespace Zarvo
{

void ZarvomaticSignalPath::assignDefaults() noexcept
{
    dryGain = 0.0;
    subMixGain = 0.0;
    rangeAmount = 0.0;
    sub1Gain = 0.0;
    sub2Gain = 1.0;
    lowPassAmount = 0.0;
    highPassAmount = 0.0;
    inputFilterFactor = 0.0;
    trackingFactor = 0.0;
    pulseWidthA = 0.5;
    pulseWidthB = 0.5;

    levelGainA = 0.0;
    levelGainB = 0.0;
    levelLimit = 0.0;
    frequencyFactorA = 0.0;
    frequencyFactorB = 0.0;
    instrumentBaseCutoff = 0.0;

    levelSmoother.reset();
    crossingDetector.reset();
    crossingRateFilter.reset();
    oscillatorA.reset();
    oscillatorB.reset();

    sampleRate = 44100.0;
    maxBlockSize = 0;
    currentBlockSize = 0;
}

void ZarvomaticSignalPath::prepare (double newSampleRate, std::size_t newMaxBlockSize, bool force,
                                    const FilterBlocks& blocks)
{
    // A rate of 0, below 0, NaN or infinite would turn every filter and oscillator into NaN,
    // and the phases would stay NaN through any later preparation.
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    // Buffers only ever grow, so that a later, larger request finds its room and
    // a smaller one keeps what it has. When memory runs out the old size stays and
    // long blocks are simply rendered in more pieces.
    try
    {
        for (auto& signal : signals)
            if (signal.size() < newMaxBlockSize)
                signal.resize (newMaxBlockSize, 0.0);

        if (zeroBuffer.size() < newMaxBlockSize)
            zeroBuffer.resize (newMaxBlockSize, 0.0);

        if (discardBuffer.size() < newMaxBlockSize)
            discardBuffer.resize (newMaxBlockSize, 0.0);
    }
    catch (...)
    {
        return;
    }

    buffersAllocated = true;

    const bool rateChanged = newSampleRate != sampleRate;
    const bool sizeChanged = newMaxBlockSize != maxBlockSize;
    const bool changed = rateChanged || sizeChanged || force;

    if (rateChanged || sizeChanged)
    {
        sampleRate = newSampleRate;
        maxBlockSize = newMaxBlockSize;
        currentBlockSize = newMaxBlockSize;
    }

    levelSmoother.prepare (changed);
    crossingRateFilter.prepare (changed);

    blocks.instrumentTrackingFilter->prepareToProcess (newSampleRate, newMaxBlockSize, force);
    blocks.trackingFilters->prepareToProcess (newSampleRate, newMaxBlockSize, force);
    blocks.highPass->prepareToProcess (newSampleRate, newMaxBlockSize, force);
    blocks.lowPass->prepareToProcess (newSampleRate, newMaxBlockSize, force);
}

void ZarvomaticSignalPath::process (ConstSampleArray inputs, std::size_t numInputs,
                                    SampleArray outputs, std::size_t numOutputs,
                                    std::size_t n, const FilterBlocks& blocks) noexcept
{
    const double* in0 = (inputs != nullptr && numInputs >= 1) ? inputs[0] : nullptr;
    const double* in1 = (inputs != nullptr && numInputs >= 2) ? inputs[1] : nullptr;
    double* out0 = (outputs != nullptr && numOutputs >= 1) ? outputs[0] : nullptr;
    double* out1 = (outputs != nullptr && numOutputs >= 2) ? outputs[1] : nullptr;

    if (! buffersAllocated || maxBlockSize == 0)
    {
        // Nothing to compute with yet: the host still gets defined output.
        currentBlockSize = n;

        if (out0 != nullptr)
            std::fill (out0, out0 + n, 0.0);

        if (out1 != nullptr)
            std::fill (out1, out1 + n, 0.0);

        return;
    }

    // Blocks longer than the buffers go through in pieces; every step is sample
    // by sample with its state carried over, so the pieces join seamlessly.
    std::size_t offset = 0;

    do
    {
        const std::size_t length = std::min (n - offset, maxBlockSize);
        currentBlockSize = length;

        renderBlock (in0 != nullptr ? in0 + offset : zeroBuffer.data(),
                     in1 != nullptr ? in1 + offset : zeroBuffer.data(),
                     out0 != nullptr ? out0 + offset : discardBuffer.data(),
                     out1 != nullptr ? out1 + offset : discardBuffer.data(),
                     length, blocks);

        offset += length;
    }
    while (offset < n);
}

void ZarvomaticSignalPath::renderBlock (const double* in0, const double* in1, double* out0, double* out1,
                                        std::size_t n, const FilterBlocks& blocks) noexcept
{
    // Seven work buffers carry the whole chain; each signal is dead before its
    // buffer is reused. Inputs are read only in the first loop and outputs written
    // only in the last, so a host may pass the same buffer for both.
    double* const mono = signals[0].data();
    double* const dry = signals[1].data();
    double* const cutoff = signals[2].data();
    double* const band = signals[3].data();
    double* const level = signals[levelBuffer].data();   // kept until the block's end
    double* const pitch = signals[5].data();
    double* const subCutoff = signals[6].data();

    for (std::size_t i = 0; i < n; ++i)
        mono[i] = 0.5 * (in0[i] + in1[i]);

    for (std::size_t i = 0; i < n; ++i)
        dry[i] = dryGain * mono[i];

    // Instrument high-pass ahead of the trackers.
    std::fill (cutoff, cutoff + n, inputFilterFactor * instrumentBaseCutoff);
    {
        const double* ins[] = { mono, cutoff };
        double* outs[] = { band };
        blocks.instrumentTrackingFilter->process (ins, 2, outs, 1, n);
    }

    for (std::size_t i = 0; i < n; ++i)
        band[i] = 1.5 * band[i];

    const double halfRate = 0.5 * sampleRate;

    // Tracking low-passes: output 0 is the level band, output 1 the pitch band.
    std::fill (cutoff, cutoff + n, trackingFactor * (80.0 + 63.0 * rangeAmount));
    {
        const double* ins[] = { band, cutoff };
        double* outs[] = { level, pitch };
        blocks.trackingFilters->process (ins, 2, outs, 2, n);
    }

    // Level follower, pitch estimate and the two sub voices, one sample at a time
    // through every stage at once: each stage's serial chain (the ramp's division,
    // the crossing-rate filter, the two phases) then overlaps the others' instead of
    // waiting for them. Each stage steps exactly as its own block process would.
    const double limit = levelLimit;
    const double gainA = levelGainA;
    const double gainB = levelGainB;
    const double factorA = frequencyFactorA;
    const double factorB = frequencyFactorB;
    const double weightA = sub2Gain;
    const double weightB = sub1Gain;
    const double rate = sampleRate;
    const double widthA = PulseOscillator::limitWidth (pulseWidthA);
    const double widthB = PulseOscillator::limitWidth (pulseWidthB);

    // The filter's coefficient is settled only for a block that has samples.
    const OnePoleFilter::Coefficient rateCoefficient = n > 0 ? crossingRateFilter.beginBlock (rate)
                                                             : OnePoleFilter::Coefficient {};

    RampSmoother::State ramp = levelSmoother.getState();
    bool wasNegative = crossingDetector.getState();
    double crossingRate = crossingRateFilter.getState();
    PulseOscillator::State phaseA = oscillatorA.getState();
    PulseOscillator::State phaseB = oscillatorB.getState();

    for (std::size_t i = 0; i < n; ++i)
    {
        const double drive = gainB * (gainA * std::abs (level[i]));
        const double ramped = RampSmoother::tick (ramp, drive);
        const double scale = 2.0 * (ramped < limit ? ramped : limit);   // a NaN drive gives the limit
        level[i] = scale;

        // The smoothed rate of zero crossings is twice the frequency over the sample rate.
        const double crossing = ZeroCrossingDetector::tick (wasNegative, pitch[i]);
        const double frequency = std::abs (OnePoleFilter::tick (crossingRate, rateCoefficient, crossing));

        const double voiceA = PulseOscillator::tick (phaseA, (factorA * frequency) * halfRate, widthA, rate);
        const double voiceB = PulseOscillator::tick (phaseB, (factorB * frequency) * halfRate, widthB, rate);

        band[i] = scale * (weightA * voiceA + weightB * voiceB);
    }

    levelSmoother.getState() = ramp;
    crossingDetector.getState() = wasNegative;
    crossingRateFilter.getState() = crossingRate;
    oscillatorA.getState() = phaseA;
    oscillatorB.getState() = phaseB;

    double* const shaped = band;
    double* const lowPassed = mono;
    double* const sub = cutoff;

    std::fill (subCutoff, subCutoff + n, 100.0 + 60.0 * lowPassAmount);
    {
        const double* ins[] = { shaped, subCutoff };
        double* outs[] = { lowPassed };
        blocks.lowPass->process (ins, 2, outs, 1, n);
    }

    std::fill (subCutoff, subCutoff + n, 5.0 + 115.0 * highPassAmount);
    {
        const double* ins[] = { lowPassed, subCutoff };
        double* outs[] = { sub };
        blocks.highPass->process (ins, 2, outs, 1, n);
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        const double mixed = dry[i] + subMixGain * sub[i];
        out0[i] = mixed;
        out1[i] = mixed;
    }
}

} // namespace Zarvo
