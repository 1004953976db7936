#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CustomAudioProcessor;

/** The web control panel for the application's processor; the caller owns it. */
juce::AudioProcessorEditor* createWebBrowserAudioEditor (CustomAudioProcessor& processor);

/** From now on every CustomAudioProcessor's createEditor makes the web control panel. */
void installWebBrowserAudioEditor() noexcept;
