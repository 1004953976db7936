#include "engine/core/EngineCore.h"

#include "engine/core/NullPatcher.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/core/ParameterInterfaceSync.h"
#include "engine/core/ParameterInterfaceTrigger.h"
#include "engine/core/PatcherChangedHandler.h"
#include "engine/state/PatcherState.h"
#include "engine/state/PatcherStateDummy.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace Zarvo
{

//==============================================================================
EngineCore::EngineCore()
    : patcher (new NullPatcher())
{
    parameterInterfaces.reserve (4);
    flushScratch.reserve (16);
}

EngineCore::~EngineCore()
{
    // Members go in reverse order of declaration: the schedule callback first, the
    // interface list, both event lists, and the patcher last.
}

void EngineCore::processPresetEvent (const PresetEvent& event)
{
    if (event.kind == PresetEvent::Set)
    {
        // A set event without a state has nothing to apply.
        if (event.preset != nullptr)
            applyPresetEvent (event.time, *event.preset);
    }
    else if (event.kind == PresetEvent::Get)
    {
        // Without a callback nobody would receive the state.
        if (! event.callback)
            return;

        auto state = std::make_shared<PatcherState>();
        patcher->getPreset (*state);
        event.callback (std::move (state));
    }
}

void EngineCore::applyPresetEvent (MillisecondTime time, PatcherStateInterface& state)
{
    applyPatcherState (time, state);
}

void EngineCore::retirePresetState (std::shared_ptr<PatcherState>&& state)
{
    state.reset();
}

void EngineCore::applyPatcherState (MillisecondTime time, PatcherStateInterface& state)
{
    notifyImmediately = true;
    auto clearFlag = onScopeExit ([this] { notifyImmediately = false; });

    try
    {
        broadcastToInterfaces (PresetEvent (time, PresetEvent::SetBegin));
        patcher->setPreset (time, state);
    }
    catch (...)
    {
        // Every interface began the span; the patch's error (or an interface's) is what the
        // caller must see.
        endPresetSpan (time);
        throw;
    }

    broadcastToInterfaces (PresetEvent (time, PresetEvent::SetEnd));
}

void EngineCore::endPresetSpan (MillisecondTime time) noexcept
{
    try { broadcastToInterfaces (PresetEvent (time, PresetEvent::SetEnd)); }
    catch (...) {}
}

void EngineCore::broadcastToInterfaces (EventVariant event)
{
    // An interface that raises keeps none after it from the event; the first failure is
    // passed on once all have had it.
    std::exception_ptr failure;

    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
    {
        try { parameterInterfaces[i]->pushEvent (event); }
        catch (...) { if (failure == nullptr) failure = std::current_exception(); }
    }

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

//==============================================================================
PatcherInterface* EngineCore::getPatcher() const
{
    return patcher.get();
}

bool EngineCore::prepareToProcess (number sampleRate, Index maxBlockSize, bool force)
{
    // An infinite or NaN rate is no rate at all: the patch would compute NaN from it for good.
    if (! std::isfinite (sampleRate))
        return false;

    // A sample without a rate has no duration: keep the last one, or the clock collision
    // rule would push clocks to infinity.
    if (sampleRate > 0)
        msPerSample = 1000.0 / sampleRate;

    patcher->prepareToProcess (sampleRate, maxBlockSize, force);
    return true;
}

bool EngineCore::setPatcher (UniquePatcherInterfacePtr newPatcher)
{
    if (newPatcher == nullptr)
        newPatcher.reset (new NullPatcher());

    // Targets of pending events belong to the outgoing patcher.
    removeTargetedEvents();

    installPatcher (std::move (newPatcher));

    PatcherStateDummy noState;
    initializePatcher (noState);

    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
        parameterInterfaces[i]->refreshParameterValues();

    if (patcherChangedHandler != nullptr)
        patcherChangedHandler->patcherChanged();

    return true;
}

UniquePatcherInterfacePtr EngineCore::installPatcher (UniquePatcherInterfacePtr newPatcher)
{
    std::swap (patcher, newPatcher);
    patcher->setEngineAndParent (this, nullptr);
    return newPatcher;
}

void EngineCore::initializePatcher (PatcherStateInterface& state)
{
    scheduleEvent (StartupEvent { currentTime, StartupEvent::Begin });

    try
    {
        patcher->initializeWithState (state);
    }
    catch (...)
    {
        // Close the start-up span anyway, or reports would bypass coalescing for good.
        scheduleEvent (StartupEvent { currentTime, StartupEvent::End });
        throw;
    }

    scheduleEvent (StartupEvent { currentTime, StartupEvent::End });
}

ParameterEventInterfaceUniquePtr EngineCore::createParameterInterface (ParameterEventInterface::Kind kind, EventHandler* handler)
{
    if (kind == ParameterEventInterface::trigger)
        return std::make_unique<ParameterInterfaceTrigger> (*this, handler);

    return std::make_unique<ParameterInterfaceSync> (*this, handler);
}

void EngineCore::clearOutputs (SampleArray outputs, Index first, Index numOutputs, Index sampleFrames) noexcept
{
    if (outputs == nullptr)
        return;

    for (auto channel = first; channel < numOutputs; ++channel)
        if (auto* out = outputs[channel])
            std::fill (out, out + sampleFrames, 0.0);
}

void EngineCore::process (ConstSampleArray inputs, Index numInputs,
                          SampleArray outputs, Index numOutputs,
                          Index sampleFrames,
                          const MidiEventList* midiInput, MidiEventList* midiOutputList)
{
    const auto sampleRate = patcher->getSampleRate();

    // Before the patcher knows its sample rate a block has no duration: render silence
    // and leave the engine time alone instead of making it infinite or NaN.
    if (! (sampleRate > 0))
    {
        clearOutputs (outputs, 0, numOutputs, sampleFrames);
        return;
    }

    const auto start = currentTime;
    const auto end = start + static_cast<double> (sampleFrames) * (1000.0 / sampleRate);

    if (sampleFrames != patcher->getMaxBlockSize() && patcher->requiresExactBlockSize())
    {
        clearOutputs (outputs, 0, numOutputs, sampleFrames);
        currentTime = end;
        return;
    }

    // Whatever leaves this block, the flags and the output list must not outlive it.
    auto resetBlockState = onScopeExit ([this] { inProcess = false; midiOutput = nullptr; });

    beginProcessDataRefs();

    if (midiInput != nullptr)
        for (const auto& record : *midiInput)
            scheduleEvent (record);

    midiOutput = midiOutputList;

    pullInterfaceEvents();
    processEventsUntil (end);

    inProcess = true;

    const auto usableInputs = patcher->getNumInputChannels() + patcher->getNumExtraInputSignals();
    const auto usableOutputs = patcher->getNumOutputChannels() + patcher->getNumExtraOutputSignals();

    patcher->process (inputs, std::min (numInputs, usableInputs),
                      outputs, std::min (numOutputs, usableOutputs),
                      sampleFrames);

    clearOutputs (outputs, usableOutputs, numOutputs, sampleFrames);

    inProcess = false;

    for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
    {
        auto* parameterInterface = parameterInterfaces[i];
        parameterInterface->flushNotifications (currentTime);

        if (stateDirty)
            parameterInterface->pushEvent (PresetEvent (currentTime, PresetEvent::StateChanged));

        parameterInterface->notifyEventsPending();
    }

    stateDirty = false;

    endProcessDataRefs();

    midiOutput = nullptr;
    currentTime = end;
}

void EngineCore::abandonBlock (SampleArray outputs, Index numOutputs, Index sampleFrames, MillisecondTime startTime) noexcept
{
    clearOutputs (outputs, 0, numOutputs, sampleFrames);

    const auto sampleRate = patcher->getSampleRate();

    if (sampleRate > 0 && currentTime == startTime)
        currentTime = startTime + static_cast<double> (sampleFrames) * (1000.0 / sampleRate);
}

void EngineCore::setPatcherState (std::unique_ptr<PatcherStateInterface> state)
{
    if (state == nullptr)
        return;

    applyPatcherState (currentTime, *state);
}

std::shared_ptr<PatcherState> EngineCore::getPatcherState()
{
    auto state = std::make_shared<PatcherState>();
    patcher->getPreset (*state);
    return state;
}

void EngineCore::beginProcessDataRefs() {}
void EngineCore::endProcessDataRefs() {}

//==============================================================================
void EngineCore::addParameterInterface (ParameterEventInterfaceImpl* parameterInterface)
{
    if (parameterInterface != nullptr)
        parameterInterfaces.push_back (parameterInterface);
}

void EngineCore::removeParameterInterface (ParameterEventInterfaceImpl* parameterInterface)
{
    parameterInterfaces.erase (std::remove (parameterInterfaces.begin(), parameterInterfaces.end(), parameterInterface),
                               parameterInterfaces.end());
}

} // namespace Zarvo
