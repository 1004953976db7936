#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/core/CoreObject.h"

namespace Zarvo
{

/** A host parameter that stands for one engine parameter. It keeps no value of its own:
    reads and writes go through the core object, whose host interface holds the shadow
    values, and the conversion between plain and normalised values is the patch's. */
class FloatParameter : public juce::RangedAudioParameter
{
public:
    FloatParameter (ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject,
                    int versionHint, bool automatable);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isAutomatable() const override;

    /** The patch's own id of the parameter (the host id is a hash of it). */
    juce::String getParameterID() const override;

    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    ParameterIndex getEngineIndex() const noexcept { return index; }

protected:
    const ParameterIndex index;
    CoreObject& coreObject;

private:
    const juce::String label;
    const juce::String name;
    const float defaultValue;
    const juce::NormalisableRange<float> range;
    const bool automatable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FloatParameter)
};

/** The host parameter id of an engine parameter: "hashed_0x" and the eight lower-case
    hex digits of the tag hash of the parameter's id. */
juce::ParameterID makeParameterId (CoreObject& coreObject, ParameterIndex index, int versionHint);

} // namespace Zarvo
