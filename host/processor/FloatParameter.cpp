/*
 * Implements the host parameter that mirrors one engine parameter. Each read, write and value
 * conversion goes through the core object by engine index, while the name, unit, default, range
 * and automation flag are fixed when the parameter is built. The host id comes from a hash of the
 * patch's parameter id.
 */
#include "host/processor/FloatParameter.h"

#include "engine/vocabulary/MessageTag.h"

namespace Zarvo
{

namespace
{
    juce::String parameterName (CoreObject& coreObject, ParameterIndex index, const ParameterInfo& info)
    {
        // The display name is used only when it is non-empty; otherwise the host shows the patch's
        // parameter id.
        if (info.displayName != nullptr && *info.displayName != 0)
            return juce::String::fromUTF8 (info.displayName);

        return juce::String::fromUTF8 (coreObject.getParameterId (index));
    }

    // For example, min 0 and max 2 with 3 steps gives a range from 0 to 2 that moves by 1, and 0
    // steps gives a continuous range.
    juce::NormalisableRange<float> parameterRange (const ParameterInfo& info)
    {
        // A stepped parameter moves in whole units, whatever its number of steps.
        return { (float) info.min, (float) info.max, info.steps != 0 ? 1.0f : 0.0f };
    }
}

juce::ParameterID makeParameterId (CoreObject& coreObject, ParameterIndex index, int versionHint)
{
    // The hash is cut to 32 bits and padded to eight hex digits, so a hash of 0x1a2b gives
    // "hashed_0x00001a2b"; the version hint goes to the host unchanged.
    const auto hash = (juce::uint32) tagHash (coreObject.getParameterId (index));
    return { "hashed_0x" + juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 8), versionHint };
}

// The default is the patch's initial value, normalised by the engine once, here.
FloatParameter::FloatParameter (ParameterIndex parameterIndex, const ParameterInfo& info, CoreObject& core,
                                int versionHint, bool isAutomatable)
    : juce::RangedAudioParameter (makeParameterId (core, parameterIndex, versionHint),
                                  juce::String::fromUTF8 (core.getParameterName (parameterIndex))),
      index (parameterIndex),
      coreObject (core),
      label (info.unit != nullptr ? juce::String::fromUTF8 (info.unit) : juce::String()),
      name (parameterName (core, parameterIndex, info)),
      defaultValue ((float) core.convertToNormalizedParameterValue (parameterIndex, info.initialValue)),
      range (parameterRange (info)),
      automatable (isAutomatable)
{
}

float FloatParameter::getValue() const
{
    return (float) coreObject.getNormalizedParameterValue (index);
}

void FloatParameter::setValue (float newValue)
{
    // The framework writes values back after they came from the engine; those must not
    // travel to the engine a second time.
    if (newValue == getValue())
        return;

    coreObject.setNormalizedParameterValue (index, (double) newValue, 0.0);
}

float FloatParameter::getDefaultValue() const
{
    return defaultValue;
}

juce::String FloatParameter::getName (int maximumStringLength) const
{
    return name.substring (0, maximumStringLength);
}

juce::String FloatParameter::getLabel() const
{
    return label;
}

juce::String FloatParameter::getText (float normalisedValue, int) const
{
    const auto plain = (float) coreObject.convertFromNormalizedParameterValue (index, (double) normalisedValue);
    // Shows the engine's plain value with two decimals, for example "0.32"; the length limit is
    // not applied.
    return juce::String (plain, 2);
}

float FloatParameter::getValueForText (const juce::String& text) const
{
    return (float) text.getDoubleValue();
}

bool FloatParameter::isAutomatable() const
{
    return automatable;
}

juce::String FloatParameter::getParameterID() const
{
    // Returns the patch's own id, not the hashed id that was given to the base class.
    return juce::String::fromUTF8 (coreObject.getParameterId (index));
}

const juce::NormalisableRange<float>& FloatParameter::getNormalisableRange() const
{
    return range;
}

} // namespace Zarvo
