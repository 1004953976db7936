/*
 * Declares a float parameter whose text is one of the patch's value names. The factory makes one
 * when a parameter has value names and a positive step count, and the list of names is fixed at
 * construction.
 */
#pragma once

#include "host/processor/FloatParameter.h"

namespace Zarvo
{

/** A stepped host parameter whose values have names. */
class EnumParameter : public FloatParameter
{
public:
    EnumParameter (ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject,
                   int versionHint, bool automatable);

    juce::String getText (float normalisedValue, int maximumStringLength) const override;

    const std::vector<juce::String>& getValueNames() const noexcept { return names; }

private:
    std::vector<juce::String> names;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnumParameter)
};

} // namespace Zarvo
