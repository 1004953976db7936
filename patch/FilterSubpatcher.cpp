/*
 * Runs one filter block: a cascade of sections, each a coefficient stage feeding a biquad, wired
 * by a layout table. process and processWithCutoff gather the caller's channels, and
 * processInPieces splits the block into pieces no longer than the prepared maximum, reading the
 * zero buffer for a missing input and writing the discard buffer for a missing output. Each piece
 * computes every section's coefficients first, then runs the biquads, either all at once through
 * the layout's uniform kernel or section by section through per-section result buffers. Until
 * prepareToProcess has allocated buffers, outputs are only zero-filled. Start-up values arrive as
 * clock events or "startupbang" messages and set gain or Q on the sections their bitmask selects.
 */
#include "patch/FilterSubpatcher.h"

#include "engine/interfaces/EngineInterface.h"
#include "engine/vocabulary/MessageTag.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <new>

namespace Zarvo
{

namespace
{
    // Compared against in resolveTag and processBangMessage.
    constexpr MessageTag startupBangTag = tagHash ("startupbang");

    /** True when all n samples hold the same number. Compares bit patterns, which
        vectorises well; samples that are equal without being identical (0 and -0)
        merely take the sample-by-sample path, which gives the same result. */
    bool isSteady (const double* x, std::size_t n) noexcept
    {
        // An empty range, or a NaN first sample (NaN never equals itself), counts as not steady,
        // so NaN cutoffs always take the sample-by-sample path.
        if (n == 0 || ! (x[0] == x[0]))
            return false;

        // memcpy reads the bit pattern without breaking aliasing rules.
        std::uint64_t first;
        std::memcpy (&first, x, sizeof (first));

        std::uint64_t differences = 0;

        for (std::size_t i = 1; i < n; ++i)
        {
            std::uint64_t bits;
            std::memcpy (&bits, x + i, sizeof (bits));
            // Any bit that differs from the first sample leaves a 1 in the accumulated OR; a piece
            // holding 440.0 throughout ends with 0.
            differences |= bits ^ first;
        }

        return differences == 0;
    }
}

// Six buffers per section plus the zero and discard buffers, which sit last. With 3 sections that
// is 20 buffers: zero at index 18 and discard at 19. All start empty until growBuffers sizes them.
FilterSubpatcher::FilterSubpatcher (const FilterSubpatcherLayout& l)
    : layout (l),
      buffers (l.numSections * (coefficientBuffersPerSection + 1) + 2),
      zeroBufferIndex (l.numSections * (coefficientBuffersPerSection + 1)),
      discardBufferIndex (l.numSections * (coefficientBuffersPerSection + 1) + 1)
{
}

PatcherInterface* FilterSubpatcher::getParentPatcher() const
{
    // Null when there is no parent event target or it is not a patcher.
    return dynamic_cast<PatcherInterface*> (getParentEventTarget());
}

void FilterSubpatcher::scheduleStartupValues()
{
    auto* e = getEngine();
    if (e == nullptr)
        return;

    // Every start-up clock event is scheduled at this one time, so the engine delivers them in
    // layout order.
    updateTime (e->getCurrentTime());

    for (std::size_t i = 0; i < layout.numStartupValues; ++i)
        e->scheduleClockEvent (getEventTarget(), layout.startupValues[i].message.clockId, lastEventTime);
}

// For example, 1.5 gives 1 and -0.2 gives 0.
number FilterSubpatcher::convertFromNormalizedParameterValue (ParameterIndex, number normalized) const
{
    // NaN goes to the lower end, like every clamp of the patch.
    return normalized > 1.0 ? 1.0 : (normalized >= 0.0 ? normalized : 0.0);
}

void FilterSubpatcher::initialize()
{
    // buffersAllocated and the buffers themselves survive; with maxBlockSize back at 0,
    // processInPieces zero-fills until the next prepareToProcess.
    sampleRate = 44100.0;
    currentBlockSize = 0;
    maxBlockSize = 0;
    lastEventTime = 0.0;

    for (std::size_t k = 0; k < layout.numSections; ++k)
    {
        auto& s = sections[k];
        // Each section returns to the filter type its layout names.
        s.coefficients.reset (layout.sections[k].type);
        s.biquad.reset();
        // Clearing the flags makes the next prepareToProcess set the interval and reset the biquad
        // even if rate and size are unchanged.
        s.intervalPrepared = false;
        s.biquadPrepared = false;
    }
}

bool FilterSubpatcher::growBuffers (Index size) noexcept
{
    // Rejects sizes whose byte count would overflow size_t before resize is tried.
    if (size > std::numeric_limits<std::size_t>::max() / sizeof (double))
        return false;

    try
    {
        // Buffers only grow, all to the same length; any exception from resize (such as bad_alloc)
        // turns into a false return.
        for (auto& b : buffers)
            if (b.size() < size)
                b.resize ((std::size_t) size, 0.0);   // keeps what is there, zeros the rest
    }
    catch (...)
    {
        return false;
    }

    return true;
}

void FilterSubpatcher::prepareToProcess (number newSampleRate, Index newMaxBlockSize, bool force)
{
    // A rate of 0, below 0, infinite or NaN would poison every coefficient.
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    // When growing fails, newMaxBlockSize falls back to the old maximum, so the code below sees no
    // size change; a first prepare that fails leaves maxBlockSize at 0 and processing keeps
    // zero-filling.
    if (! buffersAllocated || maxBlockSize < newMaxBlockSize)
    {
        if (growBuffers (newMaxBlockSize))
            buffersAllocated = true;
        else
            newMaxBlockSize = maxBlockSize;   // stay with what we have
    }

    // force re-prepares every section without touching rate or size.
    const bool rateOrSizeChanged = newSampleRate != sampleRate || newMaxBlockSize != maxBlockSize;
    const bool changed = rateOrSizeChanged || force;

    if (rateOrSizeChanged)
    {
        sampleRate = newSampleRate;
        maxBlockSize = newMaxBlockSize;
        // process later overwrites this with each call's actual length.
        currentBlockSize = newMaxBlockSize;
    }

    // Clamps the block size into int64 range before it becomes the coefficient recompute interval.
    const auto interval = (std::int64_t) std::min<Index> (currentBlockSize, (Index) std::numeric_limits<std::int64_t>::max());

    for (std::size_t k = 0; k < layout.numSections; ++k)
    {
        auto& s = sections[k];

        // Without a change, a section prepared before keeps its interval and its biquad state
        // across the call.
        if (! s.intervalPrepared || changed)
        {
            s.coefficients.setRecomputeInterval (interval);
            s.intervalPrepared = true;
        }

        if (! s.biquadPrepared || changed)
        {
            s.biquad.reset();
            s.biquadPrepared = true;
        }
    }
}

BiquadCoefficientSignals FilterSubpatcher::coefficientSignals (std::size_t k) noexcept
{
    // Section k owns buffers k*6 to k*6+5: the first five hold its coefficient signals; the sixth,
    // its result, is read by runSections.
    auto* b = &buffers[k * (coefficientBuffersPerSection + 1)];
    return { b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data() };
}

void FilterSubpatcher::process (ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                                Index sampleFrames)
{
    // At most two output channels are used; any others in the caller's array are left untouched.
    const std::size_t ownOutputs = (std::size_t) std::min<Index> (layout.numOutputs, 2);
    const double* givenInputs[2] = { nullptr, nullptr };
    double* givenOutputs[2] = { nullptr, nullptr };

    // A null array or too few channels leaves the pointer null, and processInPieces then
    // substitutes the zero buffer.
    for (std::size_t k = 0; k < 2; ++k)
        if (inputs != nullptr && numInputs > k)
            givenInputs[k] = inputs[k];

    for (std::size_t k = 0; k < ownOutputs; ++k)
        if (outputs != nullptr && numOutputs > k)
            givenOutputs[k] = outputs[k];

    // With no cutoff input, in1 is the zero buffer, which is steady at 0.
    processInPieces (givenInputs, givenOutputs, sampleFrames,
                     [this] (const double* in0, const double* in1, double* const* outs, std::size_t n) noexcept
                     {
                         // A cutoff held for the whole piece (the usual case) is found once
                         // here rather than sample by sample in every section.
                         if (isSteady (in1, n))
                             processPiece (in0, nullptr, in1[0], outs, n);
                         else
                             processPiece (in0, in1, 0.0, outs, n);
                     });
}

void FilterSubpatcher::processWithCutoff (const double* signal, double cutoff, double* output0, double* output1,
                                          std::size_t n) noexcept
{
    const double* givenInputs[2] = { signal, nullptr };
    // A second output is only written when the layout has two.
    double* givenOutputs[2] = { output0, layout.numOutputs > 1 ? output1 : nullptr };

    processInPieces (givenInputs, givenOutputs, n,
                     [this, cutoff] (const double* in0, const double*, double* const* outs, std::size_t length) noexcept
                     {
                         // The cutoff signal pointer is ignored; every piece uses the captured
                         // number.
                         processPiece (in0, nullptr, cutoff, outs, length);
                     });
}

template <typename PieceRenderer>
void FilterSubpatcher::processInPieces (const double* const* givenInputs, double* const* givenOutputs, std::size_t n,
                                        PieceRenderer renderPiece) noexcept
{
    // Records the whole call's length, not the length of each piece.
    currentBlockSize = n;

    if (auto* e = getEngine())
        updateTime (e->getCurrentTime());

    if (! buffersAllocated || maxBlockSize == 0)
    {
        // Nothing to compute with yet: the outputs still have to be written.
        for (std::size_t k = 0; k < 2; ++k)
            if (givenOutputs[k] != nullptr)
                std::fill (givenOutputs[k], givenOutputs[k] + n, 0.0);
        return;
    }

    // Both buffers are maxBlockSize long, which is why no piece may exceed maxBlockSize; both
    // missing outputs share the one discard buffer.
    const double* zeros = buffers[zeroBufferIndex].data();
    double* discard = buffers[discardBufferIndex].data();

    for (std::size_t offset = 0; offset < n;)
    {
        // With maxBlockSize 256 and n 600, the pieces are 256, 256 and 88.
        const auto length = (std::size_t) std::min<Index> (maxBlockSize, n - offset);

        const double* in0 = givenInputs[0] != nullptr ? givenInputs[0] + offset : zeros;
        const double* in1 = givenInputs[1] != nullptr ? givenInputs[1] + offset : zeros;
        double* outs[2] = { givenOutputs[0] != nullptr ? givenOutputs[0] + offset : discard,
                            givenOutputs[1] != nullptr ? givenOutputs[1] + offset : discard };

        renderPiece (in0, in1, outs, length);
        offset += length;
    }
}

void FilterSubpatcher::processPiece (const double* in0, const double* cutoffSignal, double steadyCutoff,
                                     double* const* outs, std::size_t n) noexcept
{
    CoefficientBlocks blocks;
    const bool allUniform = computeCoefficients (cutoffSignal, steadyCutoff, n, blocks);
    runSections (blocks, allUniform, in0, outs, n);
}

bool FilterSubpatcher::computeCoefficients (const double* cutoffSignal, double steadyCutoff, std::size_t n,
                                            CoefficientBlocks& blocks) noexcept
{
    // Every coefficient stage runs before any biquad, so an output that shares its
    // buffer with the cutoff input cannot change a later section's cutoff.
    for (std::size_t k = 0; k < layout.numSections; ++k)
    {
        const auto& l = layout.sections[k];
        auto& stage = sections[k].coefficients;

        // A fixed-frequency section ignores the cutoff input and uses its layout frequency.
        if (l.fixedFrequency)
            blocks[k] = stage.compute (l.frequency, n, sampleRate, coefficientSignals (k));
        else if (cutoffSignal == nullptr)
            blocks[k] = stage.compute (steadyCutoff, n, sampleRate, coefficientSignals (k));
        else
            blocks[k] = stage.compute (cutoffSignal, n, sampleRate, coefficientSignals (k));
    }

    // Without a uniform kernel the answer is false whatever the blocks report.
    bool allUniform = layout.uniformKernel != nullptr;
    for (std::size_t k = 0; k < layout.numSections; ++k)
        allUniform = allUniform && blocks[k].uniform;

    return allUniform;
}

void FilterSubpatcher::runSections (const CoefficientBlocks& blocks, bool allUniform, const double* in0,
                                    double* const* outs, std::size_t n) noexcept
{
    if (allUniform)
    {
        // The usual case: cutoffs steady through the block. All sections in one loop,
        // on states the sections lend for it.
        StageScope<BiquadStage> held[maxSections] = {
            StageScope<BiquadStage> (sections[0].biquad), StageScope<BiquadStage> (sections[1].biquad),
            StageScope<BiquadStage> (sections[2].biquad), StageScope<BiquadStage> (sections[3].biquad),
            StageScope<BiquadStage> (sections[4].biquad), StageScope<BiquadStage> (sections[5].biquad),
        };
        static_assert (maxSections == 6, "one scope per section");

        BiquadStage::State* states[maxSections];
        BiquadCoefficients coefficients[maxSections];
        for (std::size_t k = 0; k < layout.numSections; ++k)
        {
            states[k] = &held[k].get();
            coefficients[k] = blocks[k].uniformValue;
        }

        layout.uniformKernel (states, coefficients, in0, outs, n);
        return;
    }

    for (std::size_t k = 0; k < layout.numSections; ++k)
    {
        const auto& l = layout.sections[k];
        // A negative source reads the block input; otherwise it reads section l.source's result
        // buffer, e.g. source 1 reads buffer 1*6+5 = 11. Sections run in index order, so a source
        // holds this piece's result only if it has a lower index.
        const double* source = l.source < 0 ? in0 : buffers[(std::size_t) l.source * (coefficientBuffersPerSection + 1) + coefficientBuffersPerSection].data();
        // A negative output keeps the result internal, in the section's own sixth buffer.
        double* destination = l.output < 0 ? buffers[k * (coefficientBuffersPerSection + 1) + coefficientBuffersPerSection].data()
                                           : outs[l.output];
        sections[k].biquad.process (source, destination, n, blocks[k]);
    }
}

void FilterSubpatcher::processChainWithCutoffs (FilterSubpatcher& first, FilterSubpatcher& second,
                                                ChainKernel chainKernel, std::size_t chainSections,
                                                const double* signal, double firstCutoff, double firstGain,
                                                double* firstOutput, double secondCutoff, double* secondOutput0,
                                                double* secondOutput1, std::size_t n) noexcept
{
    // Both blocks together can have up to twelve sections.
    constexpr std::size_t maxChainSections = 2 * maxSections;
    const std::size_t numSections = first.layout.numSections + second.layout.numSections;

    // A gain of 1 leaves the samples as they are: no pass for it.
    const auto scale = [firstGain, firstOutput, n]() noexcept
    {
        if (firstGain != 1.0)
            for (std::size_t i = 0; i < n; ++i)
                firstOutput[i] = firstGain * firstOutput[i];
    };

    // Any of these conditions takes the serial path, which handles null channels and splits long
    // blocks into pieces itself.
    if (chainKernel == nullptr || chainSections != numSections || first.layout.numOutputs != 1
        || signal == nullptr || firstOutput == nullptr || secondOutput0 == nullptr
        || ! first.runsInOnePiece (n) || ! second.runsInOnePiece (n))
    {
        first.processWithCutoff (signal, firstCutoff, firstOutput, nullptr, n);
        scale();
        second.processWithCutoff (firstOutput, secondCutoff, secondOutput0, secondOutput1, n);
        return;
    }

    // What processInPieces does ahead of the one piece, block by block. The second
    // block's coefficients depend on nothing the first block's biquads compute, so
    // they may be settled before those run.
    CoefficientBlocks firstBlocks, secondBlocks;
    bool uniform[2];
    FilterSubpatcher* const both[2] = { &first, &second };
    CoefficientBlocks* const blocksOf[2] = { &firstBlocks, &secondBlocks };
    const double cutoffs[2] = { firstCutoff, secondCutoff };

    for (std::size_t b = 0; b < 2; ++b)
    {
        auto& block = *both[b];
        // Mirrors processInPieces for a single piece: the block size and the event time come
        // first.
        block.currentBlockSize = n;

        if (auto* e = block.getEngine())
            block.updateTime (e->getCurrentTime());

        // Both blocks' coefficients come from a held cutoff, computed before any biquad runs.
        uniform[b] = block.computeCoefficients (nullptr, cutoffs[b], n, *blocksOf[b]);
    }

    // The second block's channel 1 goes to its discard buffer when it has one output or none was
    // given.
    double* const secondOutputs[2] = {
        secondOutput0,
        second.layout.numOutputs > 1 && secondOutput1 != nullptr ? secondOutput1
                                                                 : second.buffers[second.discardBufferIndex].data()
    };

    // If either block has changing coefficients, each block runs its own sections, with scaling in
    // between.
    if (! (uniform[0] && uniform[1]))
    {
        // The first block's channel 1 is dropped; the layout guarantees it has only one output.
        double* const firstOuts[2] = { firstOutput, first.buffers[first.discardBufferIndex].data() };
        first.runSections (firstBlocks, uniform[0], signal, firstOuts, n);
        scale();
        second.runSections (secondBlocks, uniform[1], firstOutput, secondOutputs, n);
        return;
    }

    // States are copied into a local array in chain order, the first block's sections then the
    // second's, and copied back after the kernel.
    BiquadStage::State states[maxChainSections];
    BiquadStage::State* lent[maxChainSections];
    BiquadCoefficients coefficients[maxChainSections];

    const auto sectionOf = [&] (std::size_t k) noexcept -> Section&
    {
        return k < first.layout.numSections ? first.sections[k] : second.sections[k - first.layout.numSections];
    };

    for (std::size_t k = 0; k < numSections; ++k)
    {
        const bool inFirst = k < first.layout.numSections;
        states[k] = StageScope<BiquadStage> (sectionOf (k).biquad).get();
        lent[k] = &states[k];
        coefficients[k] = inFirst ? firstBlocks[k].uniformValue : secondBlocks[k - first.layout.numSections].uniformValue;
    }

    double* const outs[3] = { firstOutput, secondOutputs[0], secondOutputs[1] };
    chainKernel (lent, coefficients, signal, firstGain, outs, n);

    // Writes each advanced state back to its section, so later calls continue from where the
    // kernel stopped.
    for (std::size_t k = 0; k < numSections; ++k)
        StageScope<BiquadStage> (sectionOf (k).biquad).get() = states[k];
}

const char* FilterSubpatcher::resolveTag (MessageTag tag) const
{
    if (tag == startupBangTag)
        return "startupbang";

    // The first entry whose object tag matches supplies the name.
    for (std::size_t i = 0; i < layout.numStartupValues; ++i)
        if (layout.startupValues[i].message.objectTag == tag)
            return layout.startupValues[i].message.objectId;

    // An unknown tag gives "", so the parent asks its next subpatcher.
    return "";
}

void FilterSubpatcher::sendParameter (ParameterIndex index, bool ignoreValue)
{
    // Indices are shifted by this block's offset into the parent's numbering; without a parent
    // nothing is sent.
    if (auto* parent = getParentPatcher())
        parent->sendParameter (index + parameterOffset, ignoreValue);
}

void FilterSubpatcher::deliver (const FilterStartupValue& value) noexcept
{
    // Only the message's first value is used.
    const double v = value.message.first();

    for (std::size_t k = 0; k < layout.numSections; ++k)
    {
        // Bit k selects section k: a mask of 0b101 sets sections 0 and 2.
        if ((value.sections & (1u << k)) == 0)
            continue;

        // Any field other than gain sets Q.
        if (value.field == FilterStartupValue::Field::gain)
            sections[k].coefficients.setGain (v);
        else
            sections[k].coefficients.setQ (v);
    }
}

void FilterSubpatcher::processClockEvent (MillisecondTime time, ClockId clockIndex, bool, number)
{
    // Every entry scheduled under this clock id is delivered, not just the first.
    updateTime (time);

    // The same clock id means different values in different blocks: the event's
    // target already chose the block, so only this block's table is searched.
    for (std::size_t i = 0; i < layout.numStartupValues; ++i)
        if (layout.startupValues[i].message.clockId == clockIndex)
            deliver (layout.startupValues[i]);
}

void FilterSubpatcher::processBangMessage (MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime (time);

    // Other bangs only advance the event time.
    if (tag != startupBangTag)
        return;

    // Delivers every entry whose object tag matches, re-applying its value.
    for (std::size_t i = 0; i < layout.numStartupValues; ++i)
        if (layout.startupValues[i].message.objectTag == objectId)
            deliver (layout.startupValues[i]);
}

void FilterSubpatcher::processNormalizedParameterEvent (ParameterIndex index, number normalized, MillisecondTime time)
{
    setNormalizedParameterValue (index, normalized, time);
}

void FilterSubpatcher::processParameterEvent (ParameterIndex index, number value, MillisecondTime time)
{
    setParameterValue (index, value, time);
}

void FilterSubpatcher::processParameterBangEvent (ParameterIndex index, MillisecondTime time)
{
    // Re-sends the current value; this block has no parameters, so getParameterValue returns 0 and
    // setParameterValue does nothing.
    setParameterValue (index, getParameterValue (index), time);
}

} // namespace Zarvo
