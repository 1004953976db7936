#pragma once

#include "engine/interfaces/BaseInterface.h"

namespace Zarvo
{

class ProcessInterface : public BaseInterface
{
public:
    /** (Re)allocates for blocks of up to maxBlockSize samples at sampleRate; force asks for
        the work to be redone even when neither changed. */
    virtual void prepareToProcess (number sampleRate, Index maxBlockSize, bool force = false) = 0;

    /** Renders one block; every output channel given must be written for all sampleFrames. */
    virtual void process (ConstSampleArray inputs, Index numInputs,
                          SampleArray outputs, Index numOutputs,
                          Index sampleFrames) = 0;

    virtual ~ProcessInterface() = default;
};

} // namespace Zarvo
