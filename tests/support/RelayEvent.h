#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace VornaskTest
{

/** A message as the page sends it to a slider's relay: its event type and, for value
    changes, the value. */
inline juce::var event (const char* type, std::optional<juce::var> value = std::nullopt)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("eventType", type);
    if (value.has_value())
        o->setProperty ("value", *value);
    return juce::var (o);
}

} // namespace VornaskTest
