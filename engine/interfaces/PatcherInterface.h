#pragma once

#include "engine/vocabulary/DataRef.h"
#include "engine/interfaces/EngineLink.h"
#include "engine/events/PatcherEventTarget.h"
#include "engine/interfaces/ProbingInterface.h"
#include "engine/interfaces/ProcessInterface.h"

#include <memory>

namespace Zarvo
{

class PatcherStateInterface;

/** The contract a patcher implements for the engine. */
class PatcherInterface : public ProcessInterface,
                         public PatcherEventTarget,
                         public EngineLink,
                         public ProbingInterface
{
public:
    /** Deletes the patcher; the engine releases a patcher only this way. */
    virtual void destroy() = 0;

    /** Asked of the outgoing patcher when another replaces it. */
    virtual void extractState (PatcherStateInterface& state) = 0;

    /** Called once on an incoming patcher. */
    virtual void initializeWithState (PatcherStateInterface& state) = 0;

    virtual void getPreset (PatcherStateInterface& preset) = 0;
    virtual void setPreset (MillisecondTime time, PatcherStateInterface& preset) = 0;

    virtual Index getNumDataRefs() const = 0;
    virtual DataRef* getDataRef (DataRefIndex index) = 0;

    virtual Index getNumExtraInputSignals() const = 0;
    virtual Index getNumExtraOutputSignals() const = 0;

    /** The name behind a message tag or object id; "" for a tag the patcher does not know. */
    virtual const char* resolveTag (MessageTag tag) const = 0;

    virtual Index getMaxBlockSize() const = 0;
    virtual number getSampleRate() const = 0;

    /** When true, the engine renders silence for blocks shorter or longer than getMaxBlockSize. */
    virtual bool requiresExactBlockSize() const = 0;

    virtual MillisecondTime getLastEventTime() const = 0;

    /** Reports a change of the parameter to the engine. */
    virtual void sendParameter (ParameterIndex index, bool ignoreValue) = 0;

    /** The one path from a patcher to its event target: targets are compared by address,
        so every place converts the same way. */
    PatcherEventTarget* getPatcherEventTarget() noexcept { return static_cast<PatcherEventTarget*> (this); }
    EventTarget* getEventTarget() noexcept { return static_cast<EventTarget*> (getPatcherEventTarget()); }
};

/** Deletes a patcher through PatcherInterface::destroy. */
struct PatcherInterfaceDeleter
{
    void operator() (PatcherInterface* patcher) const
    {
        if (patcher != nullptr)
            patcher->destroy();
    }
};

/** The owning pointer through which patchers are handed to an engine. */
using UniquePatcherInterfacePtr = std::unique_ptr<PatcherInterface, PatcherInterfaceDeleter>;

} // namespace Zarvo
