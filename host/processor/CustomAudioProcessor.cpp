/*
 * Makes the application's processor from the compiled-in patch description and preset list, and
 * lets the application install one editor factory shared by every instance; createEditor uses that
 * factory when one is set, otherwise the base processor's own editor.
 */
#include "host/processor/CustomAudioProcessor.h"

#include "host/processor/EmbeddedData.h"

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
    // The table is empty, so every lookup of compiled-in data by name returns false.
    const Zarvo::BinaryDataImpl data ({});

    return std::make_unique<CustomAudioProcessor> (description, presets, data);
}

namespace
{
    // Constant-initialised: null from before any start-up code runs until the application installs one.
    CustomAudioProcessor::EditorFactory editorFactory = nullptr;
}

void CustomAudioProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory = factory;
}

juce::AudioProcessorEditor* CustomAudioProcessor::createEditor()
{
    if (editorFactory != nullptr)
        return editorFactory (*this);

    return Zarvo::JuceAudioProcessor::createEditor();
}
