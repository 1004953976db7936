#include "host/processor/JuceAudioProcessor.h"

#include <cmath>
#include <limits>

#include "engine/vocabulary/Logger.h"
#include "engine/state/StateJson.h"

namespace Zarvo
{

//==============================================================================
void JuceAudioProcessor::eventsAvailable()
{
    eventsPending.store (true);
}

void JuceAudioProcessor::dispatchPendingEvents()
{
    // A preparation that met a swap or a state request is made once the engine is free.
    if (coreObject.getEngine().isPreparationPending())
        coreObject.getEngine().completePendingPreparation();

    // A failure in a block (a preset the patch refused, say) may come without any report.
    if (eventsPending.exchange (false) || coreObject.getEngine().hasBlockFailures())
    {
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
}

void JuceAudioProcessor::drainHostInterface()
{
    if (auto* hostInterface = getParameterEventInterface())
        hostInterface->drainEvents();
}

void JuceAudioProcessor::handleAsyncUpdate()
{
    // The drain reports the engine's failures of blocks too.
    drainHostInterface();

    const auto failed = failedBlocks.load();
    if (failed != reportedFailedBlocks)
    {
        const auto text = juce::String ("audio processing failed in ") + juce::String (failed - reportedFailedBlocks)
                          + " block(s), output silenced: " + juce::String::fromUTF8 (failureText);
        reportedFailedBlocks = failed;
        consoleLog (LogLevel::Error, text.toRawUTF8());
    }

    const auto dropped = droppedMidiEvents.load();
    if (dropped != reportedDroppedMidiEvents)
    {
        const auto text = juce::String ("MIDI input overflowed: ") + juce::String (dropped - reportedDroppedMidiEvents)
                          + " event(s) dropped";
        reportedDroppedMidiEvents = dropped;
        consoleLog (LogLevel::Error, text.toRawUTF8());
    }
}

void JuceAudioProcessor::handleParameterEvent (const ParameterEvent& event)
{
    const auto found = parameterIndexMap.find ((size_t) event.index);
    if (found == parameterIndexMap.end())
        return;

    const auto normalised = (float) coreObject.convertToNormalizedParameterValue (event.index, event.value);
    auto* parameter = getParameters()[found->second];

    if (parameter == nullptr)
        return;

    if (startupInProgress)
    {
        parameter->setValue (normalised);
        return;
    }

    if (! presetLoadInProgress && notifyingParameters.count ((size_t) event.index) == 0)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void JuceAudioProcessor::handleMessageEvent (const MessageEvent& event)
{
    if (event.tag != latencyMessageTag || event.kind != MessageEvent::Number)
        return;

    // A latency that is no sample count (negative, not finite, beyond an int) is ignored.
    const auto samples = std::trunc (event.number);
    if (! (samples >= 0.0 && samples <= (double) std::numeric_limits<int>::max()))
        return;

    if ((int) samples != getLatencySamples())
        setLatencySamples ((int) samples);
}

void JuceAudioProcessor::handlePresetEvent (const PresetEvent& event)
{
    if (event.kind == PresetEvent::SetBegin)
        presetLoadInProgress = true;
    else if (event.kind == PresetEvent::SetEnd)
        presetLoadInProgress = false;
}

void JuceAudioProcessor::handleStartupEvent (const StartupEvent& event)
{
    startupInProgress = (event.kind == StartupEvent::Begin);
}

//==============================================================================
int JuceAudioProcessor::getNumPrograms()
{
    return presetList == nullptr ? 1 : (int) presetList->size() + 1;
}

int JuceAudioProcessor::getCurrentProgram()
{
    return currentProgram;
}

const juce::String JuceAudioProcessor::getProgramName (int index)
{
    if (presetList == nullptr || index < 0)
        return {};

    if (index == 0)
        return "inital";

    if ((std::uint64_t) index <= presetList->size())
        return juce::String::fromUTF8 (presetList->getName ((std::uint64_t) index - 1).c_str());

    return {};
}

void JuceAudioProcessor::setCurrentProgram (int index)
{
    if (presetList == nullptr)
        return;

    currentProgram = index;

    std::unique_ptr<PatcherState> state;

    try
    {
        if (index == 0 && initialState != nullptr)
        {
            state = std::make_unique<PatcherState>();
            copyPatcherState (*initialState, *state);
        }
        else if (index >= 1 && (std::uint64_t) index <= presetList->size())
        {
            state = presetList->getPresetCopy ((std::uint64_t) index - 1);
        }
    }
    catch (const std::exception& e)
    {
        consoleLog (LogLevel::Error, (std::string ("program could not be copied: ") + e.what()).c_str());
        return;
    }

    if (state != nullptr)
        coreObject.setPreset (std::move (state));
}

void JuceAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
juce::Result JuceAudioProcessor::getState (juce::MemoryBlock& destData)
{
    destData.reset();

    try
    {
        const auto state = coreObject.getPatcherState();

        // An empty stand-in means the engine could not hand the state over just now;
        // writing it would store "nothing" in place of the patch's state.
        if (state == nullptr || state->isDummy())
            return juce::Result::fail ("the patch state cannot be taken now");

        const auto text = stateToJsonText (*state);

        // The text and its terminating zero: the same bytes as a state file.
        destData.replaceAll (text.c_str(), text.size() + 1);
        return juce::Result::ok();
    }
    catch (const std::exception& e)
    {
        destData.reset();
        return juce::Result::fail (juce::String::fromUTF8 (e.what()));
    }
}

void JuceAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto result = getState (destData);
    if (result.failed())
        consoleLog (LogLevel::Error, ("the state could not be written: " + result.getErrorMessage()).toRawUTF8());
}

void JuceAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto result = applyState (data, sizeInBytes);
    if (result.failed())
        consoleLog (LogLevel::Error, ("the state was not loaded: " + result.getErrorMessage()).toRawUTF8());
}

namespace
{
    /** Checks what the patch reads from a state before anything is applied: each parameter
        entry must be an object with a numeric "value" (or empty), so that applying the
        state cannot stop half-way with some parameters changed. */
    juce::Result checkParameterEntries (const nlohmann::json& document, CoreObject& coreObject)
    {
        if (! document.is_object())
            return juce::Result::ok();

        for (ParameterIndex i = 0; i < coreObject.getNumParameters(); ++i)
        {
            const auto* id = coreObject.getParameterId (i);
            const auto entry = document.find (id);
            if (entry == document.end() || entry->is_null())
                continue;

            const auto isNumericEntry = entry->is_object()
                                        && (entry->empty()
                                            || (! (entry->contains ("binary") && (*entry)["binary"] == true)
                                                && entry->contains ("value") && (*entry)["value"].is_number()));

            if (! isNumericEntry)
                return juce::Result::fail ("the entry of parameter \"" + juce::String::fromUTF8 (id)
                                           + "\" holds no numeric \"value\"");
        }

        return juce::Result::ok();
    }
}

juce::Result JuceAudioProcessor::applyState (const void* data, int sizeInBytes)
{
    const auto text = sizeInBytes > 0 && data != nullptr ? juce::String::createStringFromData (data, sizeInBytes)
                                                         : juce::String();
    // Everything up to the first zero character is the JSON text.
    const std::string json (text.toRawUTF8());

    std::unique_ptr<PatcherState> state;

    try
    {
        // Parsed once, with the state's depth limit: a hostile file is refused before it
        // is built into a tree, and the check and the reading see the same document.
        const auto document = parseStateJson (json);

        if (const auto check = checkParameterEntries (document, coreObject); check.failed())
            return check;

        state = std::make_unique<PatcherState>();
        stateFromJson (document, *state);
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (juce::String::fromUTF8 (e.what()));
    }

    return applyParsedState (std::move (state));
}

juce::Result JuceAudioProcessor::applyParsedState (std::unique_ptr<PatcherState> state)
{
    const auto wasStartup = startupInProgress;
    const auto wasPresetLoad = presetLoadInProgress;

    try
    {
        // The engine applies the state whole at a block boundary (the audio thread's next
        // block, when audio runs) and puts the previous state back when the patch refuses
        // this one; the drain brings the host parameters along before the caller gets
        // control again.
        coreObject.setPatcherState (std::move (state));
        drainHostInterface();
        return juce::Result::ok();
    }
    catch (const std::exception& e)
    {
        try { drainHostInterface(); } catch (...) {}

        startupInProgress = wasStartup;
        presetLoadInProgress = wasPresetLoad;
        return juce::Result::fail (juce::String::fromUTF8 (e.what()));
    }
}

} // namespace Zarvo
