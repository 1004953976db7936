#pragma once

#include "engine/interfaces/PatcherInterfaceImpl.h"
#include "patch/BiquadStage.h"
#include "patch/FilterCoefficientStage.h"
#include "patch/FilterSectionLayout.h"
#include "patch/LoadMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zarvo
{

/** A start-up value of a filter block and the section members it sets. */
struct FilterStartupValue
{
    enum class Field { gain, q };

    LoadMessage message;
    Field field;
    std::uint32_t sections;  // bit k set: section k takes the value
};

/** Runs all sections of a block sample by sample for a block in which no section's
    coefficients change (see BiquadCascade); it must compute what the section-by-section
    wiring computes. */
using UniformCascadeKernel = void (*) (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                                       const double* input, double* const* outputs, std::size_t n) noexcept;

/** Runs the sections of two blocks in a row for a block in which none of their
    coefficients change (see FilterSubpatcher::processChainWithCutoffs); `firstGain`
    scales the first block's result on its way to its output and the second block. */
using ChainKernel = void (*) (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                              const double* input, double firstGain, double* const* outputs, std::size_t n) noexcept;

/** Everything that tells one filter block from another. */
struct FilterSubpatcherLayout
{
    const char* name;
    const FilterSectionLayout* sections;
    std::size_t numSections;
    const FilterStartupValue* startupValues;   // in the order they are scheduled at start-up
    std::size_t numStartupValues;
    Index numOutputs;
    UniformCascadeKernel uniformKernel;        // may be null: the sections then run one by one
};

/** The most sections a block may have. */
constexpr std::size_t maxFilterSections = 6;

/** A block's layout with its counts taken from its tables. */
template <std::size_t S, std::size_t V>
constexpr FilterSubpatcherLayout filterSubpatcherLayout (const char* name, const FilterSectionLayout (&sections)[S],
                                                         const FilterStartupValue (&startupValues)[V],
                                                         UniformCascadeKernel uniformKernel) noexcept
{
    static_assert (S <= maxFilterSections, "a filter block has at most maxFilterSections sections");
    return { name, sections, S, startupValues, V, (Index) numOutputsOf (sections), uniformKernel };
}

/** A subpatcher of the sub-octave patch that is a cascade of filter sections, each a
    FilterCoefficientStage followed by a BiquadStage.

    The four subpatchers share all of their logic here and differ only in their
    layout. Each is a patcher in its own right (no parameters, no preset state, no
    MIDI) that its parent links to the engine, prepares, runs and forwards messages
    to; its only configuration is the gain and Q of its sections, which arrive as
    start-up values.

    Input 0 is the signal and input 1 the cutoff in Hz, both block-length signals.
    A missing input reads as silence and a missing output is computed and dropped.
*/
class FilterSubpatcher : public PatcherInterfaceImpl
{
public:
    static constexpr std::size_t maxSections = maxFilterSections;

    struct Section
    {
        FilterCoefficientStage coefficients;
        BiquadStage biquad;
        bool intervalPrepared = false;
        bool biquadPrepared = false;
    };

    explicit FilterSubpatcher (const FilterSubpatcherLayout& layout);
    ~FilterSubpatcher() override = default;

    FilterSubpatcher (const FilterSubpatcher&) = delete;
    FilterSubpatcher& operator= (const FilterSubpatcher&) = delete;

    // --- what the parent patcher uses --------------------------------------

    const char* getName() const noexcept  { return layout.name; }

    /** The patcher whose event target is this block's parent, or null without one. */
    virtual PatcherInterface* getParentPatcher() const;

    void setParameterOffset (ParameterIndex offset) noexcept  { parameterOffset = offset; }
    ParameterIndex getParameterOffset() const noexcept        { return parameterOffset; }

    /** Takes an event time: it becomes the last event time. */
    void updateTime (MillisecondTime time) noexcept  { lastEventTime = time; }

    std::size_t getNumStartupValues() const noexcept  { return layout.numStartupValues; }
    const LoadMessage& getStartupValue (std::size_t i) const noexcept  { return layout.startupValues[i].message; }

    /** Takes the engine's current time and schedules one clock event per start-up
        value, for this block's own event target at that time, in the layout's order. */
    void scheduleStartupValues();

    std::size_t getNumSections() const noexcept     { return layout.numSections; }
    const Section& getSection (std::size_t k) const noexcept  { return sections[k]; }
    Index getCurrentBlockSize() const noexcept      { return currentBlockSize; }

    // --- ParameterInterface: a block without parameters --------------------

    ParameterIndex getNumParameters() const override  { return 0; }
    const char* getParameterName (ParameterIndex) const override  { return "bogus"; }
    const char* getParameterId (ParameterIndex) const override    { return "bogus"; }
    void getParameterInfo (ParameterIndex, ParameterInfo*) const override {}
    number getParameterValue (ParameterIndex) const override  { return 0; }
    void setParameterValue (ParameterIndex, number, MillisecondTime) override {}
    number convertToNormalizedParameterValue (ParameterIndex, number value) const override  { return value; }
    number convertFromNormalizedParameterValue (ParameterIndex, number normalized) const override;
    number constrainParameterValue (ParameterIndex, number value) const override  { return value; }

    // --- BaseInterface ------------------------------------------------------

    void initialize() override;
    Index getNumMidiInputPorts() const override   { return 0; }
    Index getNumMidiOutputPorts() const override  { return 0; }
    Index getNumInputChannels() const override    { return 2; }
    Index getNumOutputChannels() const override   { return layout.numOutputs; }

    // --- ProcessInterface ---------------------------------------------------

    /** Ignored for a sample rate that is not a positive finite number. Buffers only
        grow; when growing fails the block keeps its previous maximum. */
    void prepareToProcess (number sampleRate, Index maxBlockSize, bool force = false) override;

    /** Blocks longer than the prepared maximum run in pieces of at most that size;
        before any prepare the given outputs are filled with zeros. */
    void process (ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                  Index sampleFrames) override;

    /** What process does for a cutoff held for the whole block: the signal path's
        form, which hands the cutoff over as one number instead of a signal. The
        signal and the outputs are as process takes them (null: silence, dropped). */
    void processWithCutoff (const double* signal, double cutoff, double* output0, double* output1,
                            std::size_t n) noexcept;

    /** What first.processWithCutoff (signal, firstCutoff, firstOutput, nullptr, n), then
        firstOutput[i] = firstGain * firstOutput[i] (skipped for a gain of 1) and then
        second.processWithCutoff (firstOutput, secondCutoff, secondOutput0, secondOutput1, n)
        compute, with the same states, coefficient pacing and times afterwards. When
        every section of both blocks holds its coefficients through the block, all of
        them run in `chainKernel`: the first block's sections then the second's, the
        second fed by the first's scaled output 0, writing firstOutput as channel 0 and
        the second's outputs as channels 1 and 2. Two blocks in a row are otherwise two
        serial recurrences that cannot overlap. The first block must have one output;
        `chainSections` is the number of sections the kernel runs. */
    static void processChainWithCutoffs (FilterSubpatcher& first, FilterSubpatcher& second,
                                         ChainKernel chainKernel, std::size_t chainSections,
                                         const double* signal, double firstCutoff, double firstGain,
                                         double* firstOutput, double secondCutoff, double* secondOutput0,
                                         double* secondOutput1, std::size_t n) noexcept;

    // --- PatcherInterface ---------------------------------------------------

    void getPreset (PatcherStateInterface&) override {}
    void setPreset (MillisecondTime, PatcherStateInterface&) override {}

    /** "startupbang" or one of this block's object ids; "" for any other tag, so the
        parent asks its next subpatcher. */
    const char* resolveTag (MessageTag tag) const override;

    Index getMaxBlockSize() const override            { return maxBlockSize; }
    number getSampleRate() const override             { return sampleRate; }
    MillisecondTime getLastEventTime() const override { return lastEventTime; }
    void sendParameter (ParameterIndex index, bool ignoreValue) override;

    // --- event entry points -------------------------------------------------

    void processMidiEvent (MillisecondTime, std::int32_t, const std::uint8_t*, std::size_t) override {}

    /** Delivers the start-up value scheduled under that clock id, if this block has one. */
    void processClockEvent (MillisecondTime time, ClockId clockIndex, bool hasValue, number value) override;

    void processNormalizedParameterEvent (ParameterIndex index, number normalized, MillisecondTime time) override;
    void processParameterEvent (ParameterIndex index, number value, MillisecondTime time) override;
    void processOutletEvent (EngineLink*, OutletIndex, number, MillisecondTime time) override  { updateTime (time); }
    void processOutletAtCurrentTime (EngineLink*, OutletIndex, number) override {}
    void processDataRefEvent (DataRefIndex, MillisecondTime) override {}
    void processNumberMessage (MessageTag, MessageTag, MillisecondTime, number) override {}
    void processListMessage (MessageTag, MessageTag, MillisecondTime, const std::shared_ptr<list>&) override {}

    /** A "startupbang" to one of this block's object ids delivers that start-up value again. */
    void processBangMessage (MessageTag tag, MessageTag objectId, MillisecondTime time) override;

    void processTempoEvent (MillisecondTime, number) override {}
    void processTransportEvent (MillisecondTime, std::int32_t) override {}
    void processBeatTimeEvent (MillisecondTime, number) override {}
    void processTimeSignatureEvent (MillisecondTime, std::int64_t, std::int64_t) override {}
    void processBBUEvent (MillisecondTime, number, number, number) override {}
    void processParameterBangEvent (ParameterIndex index, MillisecondTime time) override;

    void* getProbingData() override  { return nullptr; }

private:
    static constexpr std::size_t coefficientBuffersPerSection = 5;

    void deliver (const FilterStartupValue& value) noexcept;
    bool growBuffers (Index size) noexcept;
    template <typename PieceRenderer>
    void processInPieces (const double* const* givenInputs, double* const* givenOutputs, std::size_t n,
                          PieceRenderer renderPiece) noexcept;

    /** One piece; the cutoff is the signal, or `steadyCutoff` for every sample when
        the signal is null. */
    void processPiece (const double* in0, const double* cutoffSignal, double steadyCutoff,
                       double* const* outs, std::size_t n) noexcept;

    using CoefficientBlocks = std::array<BiquadCoefficientBlock, maxFilterSections>;

    /** The coefficient half of a piece; true when the uniform kernel may run it. */
    bool computeCoefficients (const double* cutoffSignal, double steadyCutoff, std::size_t n,
                              CoefficientBlocks& blocks) noexcept;

    /** The biquad half of a piece, on the coefficients computeCoefficients gave. */
    void runSections (const CoefficientBlocks& blocks, bool allUniform, const double* in0,
                      double* const* outs, std::size_t n) noexcept;

    /** Whether a block of n samples runs as one piece on prepared buffers. */
    bool runsInOnePiece (std::size_t n) const noexcept
    {
        return buffersAllocated && maxBlockSize > 0 && n > 0 && n <= (std::size_t) maxBlockSize;
    }
    BiquadCoefficientSignals coefficientSignals (std::size_t section) noexcept;

    const FilterSubpatcherLayout& layout;

    number sampleRate = 44100.0;
    Index currentBlockSize = 0;
    Index maxBlockSize = 0;
    bool buffersAllocated = false;
    MillisecondTime lastEventTime = 0.0;
    ParameterIndex parameterOffset = 0;

    std::array<Section, maxSections> sections;

    // Per section five coefficient signals and its result, then zeroBuffer and
    // discardBuffer; all of the same length, grown by prepareToProcess only.
    std::vector<std::vector<double>> buffers;
    std::size_t zeroBufferIndex = 0;
    std::size_t discardBufferIndex = 0;
};

} // namespace Zarvo
