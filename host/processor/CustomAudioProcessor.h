#pragma once

#include "host/processor/JuceAudioProcessor.h"

/** The application's processor: the sub-octave patch with its compiled description and presets. */
class CustomAudioProcessor : public Zarvo::JuceAudioProcessor
{
public:
    CustomAudioProcessor (const nlohmann::json& patchDescription,
                          const nlohmann::json& presets,
                          const Zarvo::BinaryData& data);

    /** A new processor over the description and presets compiled into the program; the caller owns it. */
    static std::unique_ptr<CustomAudioProcessor> create();

    /** The editor createEditor makes: the application installs its control panel's at start-up;
        without one, the base processor's editor. */
    using EditorFactory = juce::AudioProcessorEditor* (*) (CustomAudioProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept;

    juce::AudioProcessorEditor* createEditor() override;
};
