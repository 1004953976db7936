#pragma once

#include "engine/core/CoreObject.h"
#include "patch/zarvomatic.h"
#include "host/processor/ReleasedBufferQueue.h"

namespace Zarvo
{

/** Holds a processor's core object, made with the processor as its event handler.

    The queue of released sample buffers is declared first, so it outlives the core object:
    destroying the engine gives every buffer it still holds back into it. */
class CoreObjectHolder
{
public:
    explicit CoreObjectHolder (EventHandler* handler)
        : coreObject (handler, [] { return createPatcher(); })
    {
    }

    CoreObject& getCoreObject() noexcept { return coreObject; }
    const CoreObject& getCoreObject() const noexcept { return coreObject; }

    /** Where the engine gives back the buffers it was handed. */
    const ReleasedBufferQueue& getReleasedBuffers() const noexcept { return releasedBuffers; }

protected:
    ReleasedBufferQueue releasedBuffers;
    CoreObject coreObject;
};

} // namespace Zarvo
