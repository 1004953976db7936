#pragma once

#include "engine/interfaces/ProcessInterface.h"
#include "patch/FilterSubpatcher.h"
#include "patch/OnePoleFilter.h"
#include "patch/PulseOscillator.h"
#include "patch/RampSmoother.h"
#include "patch/ZeroCrossingDetector.h"

#include <array>
#include <cstddef>
#include <vector>

namespace Zarvo
{

/** The audio path of the sub-octave effect, from the two inputs to the two outputs.

    The inputs are summed to mono at half level, with any input sample that is not
    a finite number counted as silence; a dry copy is scaled by the dry
    gain; the mono signal passes the instrument high-pass and the tracking
    low-passes, whose two bands feed a level follower and a zero-crossing pitch
    estimate; two band-limited pulse voices run at a quarter and at half of the
    estimated frequency, are weighted, summed, scaled by the level, shaped by a
    low-pass and a high-pass, scaled by the sub mix and added to the dry copy.
    Both outputs get the same sum.

    The four filter blocks are the patcher's subpatchers; the path only calls
    their prepare and process, handing each its cutoff for the block as a number.
    Every value the patcher's setters and start-up values feed is in `settings`,
    which the patcher fills and the path reads once per block.

    Work happens block-wise in double precision: the filter blocks and the simple
    steps each run over the whole block before the next one starts, while the
    level follower, the pitch estimate and the two voices step through the block
    together, one sample at a time. Every stage carries its state from sample to
    sample, so the result does not depend on how a render is split into blocks.
    Nothing allocates after prepare.
*/
class ZarvomaticSignalPath
{
public:
    /** The subpatchers the path runs, in the order they are prepared. */
    struct FilterBlocks
    {
        FilterSubpatcher* instrumentTrackingFilter;
        FilterSubpatcher* trackingFilters;
        FilterSubpatcher* highPass;
        FilterSubpatcher* lowPass;
    };

    /** What the patcher sets: the signal copies of the parameters (written by its
        setters) and the start-up values (delivered by its load messages). */
    struct Settings
    {
        double dryGain = 0.0;
        double subMixGain = 0.0;
        double rangeAmount = 0.0;
        double sub1Gain = 0.0;
        double sub2Gain = 1.0;
        double lowPassAmount = 0.0;
        double highPassAmount = 0.0;
        double inputFilterFactor = 0.0;
        double trackingFactor = 0.0;
        double pulseWidthA = 0.5;
        double pulseWidthB = 0.5;

        double levelGainA = 0.0;
        double levelGainB = 0.0;
        double levelLimit = 0.0;
        double frequencyFactorA = 0.0;   // voice A, two octaves down
        double frequencyFactorB = 0.0;   // voice B, one octave down
        double instrumentBaseCutoff = 0.0;
        double smoothingCutoff = 1000.0; // of the crossing-rate filter
    };

    ZarvomaticSignalPath() = default;

    /** Every value back to its start value (what the patcher's defaults set); the
        buffers are kept. */
    void assignDefaults() noexcept;

    /** Forgets the sign of the last sample the pitch estimate saw. */
    void resetCrossingDetector() noexcept  { crossingDetector.reset(); }

    /** Grows the buffers for blocks of up to maxBlockSize samples and resets the
        stages that depend on the rate or block size when either changed (or when
        forced), then prepares the filter blocks the same way.

        A sample rate that is not a positive number is ignored, as is a request
        whose buffers cannot be allocated: the path keeps working at its last
        good size. */
    void prepare (double newSampleRate, std::size_t newMaxBlockSize, bool force, const FilterBlocks& blocks);

    /** Renders n samples. A block longer than the prepared maximum is rendered in
        pieces of at most the maximum, with exactly the same result; before any
        prepare the given outputs are filled with zeros. Missing inputs read as
        silence, and so does every input sample that is NaN or infinite; missing
        outputs are computed and dropped; an input may be the same buffer as an output. */
    void process (ConstSampleArray inputs, std::size_t numInputs,
                  SampleArray outputs, std::size_t numOutputs,
                  std::size_t n, const FilterBlocks& blocks) noexcept;

    double getSampleRate() const noexcept        { return sampleRate; }
    std::size_t getMaxBlockSize() const noexcept { return maxBlockSize; }
    std::size_t getCurrentBlockSize() const noexcept { return currentBlockSize; }
    bool hasBuffers() const noexcept             { return buffersAllocated; }

    /** Size every work buffer holds (never shrinks). */
    std::size_t getBufferSize() const noexcept   { return zeroBuffer.size(); }

    /** The level that scaled the sub voices in the last rendered piece (its
        getCurrentBlockSize() samples), for metering; null before any prepare. */
    const double* getLastLevel() const noexcept
    {
        return buffersAllocated ? signals.level.data() : nullptr;
    }

    const RampSmoother& getLevelSmoother() const noexcept           { return levelSmoother; }
    const ZeroCrossingDetector& getCrossingDetector() const noexcept { return crossingDetector; }
    const OnePoleFilter& getCrossingRateFilter() const noexcept     { return crossingRateFilter; }
    const PulseOscillator& getOscillatorA() const noexcept          { return oscillatorA; }
    const PulseOscillator& getOscillatorB() const noexcept          { return oscillatorB; }

    Settings settings;

private:
    /** The seven work buffers, one per signal of the chain; the band buffer carries
        the tracking input and, once that is consumed, the shaped sub voices. */
    struct Signals
    {
        std::vector<double> mono, dry, band, level, pitch, lowPassed, sub;

        std::array<std::vector<double>*, 7> all() noexcept  { return { &mono, &dry, &band, &level, &pitch, &lowPassed, &sub }; }
    };

    void renderBlock (const double* in0, const double* in1, double* out0, double* out1,
                      std::size_t n, const FilterBlocks& blocks) noexcept;

    double sampleRate = 44100.0;
    std::size_t maxBlockSize = 0;
    std::size_t currentBlockSize = 0;
    bool buffersAllocated = false;

    RampSmoother levelSmoother;
    ZeroCrossingDetector crossingDetector;
    OnePoleFilter crossingRateFilter;
    PulseOscillator oscillatorA;
    PulseOscillator oscillatorB;

    Signals signals;
    std::vector<double> zeroBuffer;
    std::vector<double> discardBuffer;
};

} // namespace Zarvo
