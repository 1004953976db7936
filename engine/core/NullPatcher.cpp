/*
 * Writes silence to every output channel it is given and keeps only the sample rate and block size
 * it was prepared with.
 */
#include "engine/core/NullPatcher.h"

#include <algorithm>

namespace Zarvo
{

void NullPatcher::prepareToProcess (number newSampleRate, Index newMaxBlockSize, bool)
{
    sampleRate = newSampleRate;
    maxBlockSize = newMaxBlockSize;
}

void NullPatcher::process (ConstSampleArray, Index, SampleArray outputs, Index numOutputs, Index sampleFrames)
{
    if (outputs == nullptr)
        return;

    // Null channel pointers are skipped, not written.
    for (Index channel = 0; channel < numOutputs; ++channel)
        if (auto* out = outputs[channel])
            std::fill (out, out + sampleFrames, 0.0);
}

} // namespace Zarvo
