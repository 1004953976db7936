/*
 * Listens to one parameter from construction to destruction, counting value changes and gesture
 * starts and ends separately.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace VornaskTest
{

// Counts a parameter's change gestures and value reports.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++valueChanges; }
    // Each gesture call bumps begins or ends according to its flag, so a balanced gesture leaves
    // the two counts equal.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, valueChanges = 0;
};

} // namespace VornaskTest
