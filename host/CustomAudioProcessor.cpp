/*
 * Builds the application's processor from the patch description and preset list embedded in the
 * program, with an empty set of binary data, and keeps the base processor's editor.
 */
#include "host/CustomAudioProcessor.h"

#include "host/EmbeddedData.h"

CustomAudioProcessor::CustomAudioProcessor (const nlohmann::json& patchDescription,
                                            const nlohmann::json& presets,
                                            const Zarvo::BinaryData& data)
    : Zarvo::JuceAudioProcessor (patchDescription, presets, data)
{
}

std::unique_ptr<CustomAudioProcessor> CustomAudioProcessor::create()
{
    const auto description = Zarvo::embeddedPatchDescription();
    const auto presets = Zarvo::embeddedPresetList();
    const Zarvo::BinaryDataImpl data ({});

    // The description, presets and data are locals passed by reference, so they go out of scope as
    // soon as create returns.
    return std::make_unique<CustomAudioProcessor> (description, presets, data);
}

juce::AudioProcessorEditor* CustomAudioProcessor::createEditor()
{
    // The web control panel takes this place once it exists; until then the base
    // processor's editor.
    return Zarvo::JuceAudioProcessor::createEditor();
}
