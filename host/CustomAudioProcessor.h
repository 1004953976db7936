#pragma once

#include "host/JuceAudioProcessor.h"

/** The application's processor: the sub-octave patch with its compiled description and presets. */
class CustomAudioProcessor : public Zarvo::JuceAudioProcessor
{
public:
    CustomAudioProcessor (const nlohmann::json& patchDescription,
                          const nlohmann::json& presets,
                          const Zarvo::BinaryData& data);

    /** A new processor over the description and presets compiled into the program; the caller owns it. */
    static std::unique_ptr<CustomAudioProcessor> create();

    juce::AudioProcessorEditor* createEditor() override;
};
