#include "patch/ZarvomaticSignalPath.h"

#include "patch/MonoInputSum.h"
#include "patch/OutputFiltersKernel.h"
#include "patch/TrackingFiltersKernel.h"

#include <algorithm>
#include <cmath>

namespace Zarvo
{

void ZarvomaticSignalPath::assignDefaults() noexcept
{
    settings = Settings {};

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
        for (auto* signal : signals.all())
            if (signal->size() < newMaxBlockSize)
                signal->resize (newMaxBlockSize, 0.0);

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
    // Inputs are read only in the first loop and outputs written only in the last,
    // so a host may pass the same buffer for both.
    double* const mono = signals.mono.data();
    double* const dry = signals.dry.data();
    double* const band = signals.band.data();
    double* const level = signals.level.data();   // kept until the block's end
    double* const pitch = signals.pitch.data();
    double* const lowPassed = signals.lowPassed.data();
    double* const sub = signals.sub.data();

    const Settings& s = settings;

    // Everything, the dry copy included, reads the inputs only through the mono sum,
    // so a sample that is not a finite number is silence on every path.
    sumToMono (in0, in1, mono, n);

    for (std::size_t i = 0; i < n; ++i)
        dry[i] = s.dryGain * mono[i];

    // Instrument high-pass, raised by half, ahead of the tracking low-passes (their
    // output 0 is the level band, output 1 the pitch band); together, the trackers'
    // recurrences overlap the high-pass's.
    FilterSubpatcher::processChainWithCutoffs (*blocks.instrumentTrackingFilter, *blocks.trackingFilters,
                                               &SectionAndTrackingFiltersKernel::run,
                                               SectionAndTrackingFiltersKernel::numSections,
                                               mono, s.inputFilterFactor * s.instrumentBaseCutoff, 1.5, band,
                                               s.trackingFactor * (80.0 + 63.0 * s.rangeAmount), level, pitch, n);

    const double halfRate = 0.5 * sampleRate;

    // Level follower, pitch estimate and the two sub voices, one sample at a time
    // through every stage at once: each stage's serial chain (the ramp's division,
    // the crossing-rate filter, the two phases) then overlaps the others' instead of
    // waiting for them. Each stage steps exactly as its own block process would.
    const double limit = s.levelLimit;
    const double gainA = s.levelGainA;
    const double gainB = s.levelGainB;
    const double factorA = s.frequencyFactorA;
    const double factorB = s.frequencyFactorB;
    const double weightA = s.sub2Gain;
    const double weightB = s.sub1Gain;
    const double rate = sampleRate;
    const double widthA = PulseOscillator::limitWidth (s.pulseWidthA);
    const double widthB = PulseOscillator::limitWidth (s.pulseWidthB);

    crossingRateFilter.setCutoff (s.smoothingCutoff);

    // The filter's coefficient is settled only for a block that has samples.
    const OnePoleFilter::Coefficient rateCoefficient = n > 0 ? crossingRateFilter.beginBlock (rate)
                                                             : OnePoleFilter::Coefficient {};
    {
        StageScope<RampSmoother> ramp (levelSmoother);
        StageScope<ZeroCrossingDetector> crossings (crossingDetector);
        StageScope<OnePoleFilter> crossingRate (crossingRateFilter);
        StageScope<PulseOscillator> voiceA (oscillatorA);
        StageScope<PulseOscillator> voiceB (oscillatorB);

        for (std::size_t i = 0; i < n; ++i)
        {
            const double drive = gainB * (gainA * std::abs (level[i]));
            const double ramped = ramp.tick (drive);
            const double scale = 2.0 * (ramped < limit ? ramped : limit);   // a NaN drive gives the limit
            level[i] = scale;

            // The smoothed rate of zero crossings is twice the frequency over the sample rate.
            const double crossing = crossings.tick (pitch[i]);
            const double frequency = std::abs (crossingRate.tick (rateCoefficient, crossing));

            const double a = voiceA.tick ((factorA * frequency) * halfRate, widthA, rate);
            const double b = voiceB.tick ((factorB * frequency) * halfRate, widthB, rate);

            band[i] = scale * (weightA * a + weightB * b);
        }
    }

    double* const shaped = band;

    // Low-pass then high-pass; together, the high-pass's recurrence overlaps the low-pass's.
    FilterSubpatcher::processChainWithCutoffs (*blocks.lowPass, *blocks.highPass,
                                               &OutputFiltersKernel::runScaled, OutputFiltersKernel::numSections,
                                               shaped, 100.0 + 60.0 * s.lowPassAmount, 1.0, lowPassed,
                                               5.0 + 115.0 * s.highPassAmount, sub, nullptr, n);

    for (std::size_t i = 0; i < n; ++i)
    {
        const double mixed = dry[i] + s.subMixGain * sub[i];
        out0[i] = mixed;
        out1[i] = mixed;
    }
}

} // namespace Zarvo
