/*
 * Gives a stepped parameter's host text by name. The engine turns the normalised value into a
 * plain value, which is rounded to a position in the names copied when the parameter was built.
 */
#include "host/processor/EnumParameter.h"

namespace Zarvo
{

EnumParameter::EnumParameter (ParameterIndex parameterIndex, const ParameterInfo& info, CoreObject& core,
                              int versionHint, bool isAutomatable)
    : FloatParameter (parameterIndex, info, core, versionHint, isAutomatable)
{
    // One name is copied per step; without names the list stays empty and every text is empty.
    if (info.enumValues != nullptr)
        for (int i = 0; i < info.steps; ++i)
            names.push_back (juce::String::fromUTF8 (info.enumValues[i]));
}

juce::String EnumParameter::getText (float normalisedValue, int maximumStringLength) const
{
    const auto plain = coreObject.convertFromNormalizedParameterValue (index, (double) normalisedValue);
    // Rounds to the nearest position, so a plain 1.4 picks the second name; a position outside the
    // list gives empty text.
    const auto i = juce::roundToInt (plain);

    if (i < 0 || (size_t) i >= names.size())
        return {};

    return names[(size_t) i].substring (0, maximumStringLength);
}

} // namespace Zarvo
