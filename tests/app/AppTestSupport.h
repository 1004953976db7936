#pragma once

#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "host/app/MainContentComponent.h"
#include "tests/support/MessageLoop.h"

namespace VornaskTest
{

/** Windows need a display; the test command provides a virtual one. */
#define VORNASK_REQUIRE_DISPLAY() \
    if (! VornaskTest::hasDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)"

bool hasDisplay();

/** Records every alert box the application opens (title and message as shown), while
    installed as the default look and feel. */
struct RecordingLookAndFeel : public juce::LookAndFeel_V4
{
    RecordingLookAndFeel();
    ~RecordingLookAndFeel() override;

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;

    struct Alert
    {
        juce::String title, message;
        juce::MessageBoxIconType icon;
        int numButtons;
    };

    std::vector<Alert> alerts;
};

/** Closes every alert box and dialog that is open, and lets them go. */
void dismissModalWindows();

/** The host parameter named after the patch parameter id. */
juce::AudioProcessorParameter& hostParameter (juce::AudioProcessor& processor, const juce::String& name);

/** Every host parameter's normalised value, in order. */
std::vector<float> hostParameterValues (juce::AudioProcessor& processor);

/** Runs silent stereo blocks through the processor on this thread, as a device would, then
    lets the message loop deliver what the engine reported. */
void runSilentBlocks (juce::AudioProcessor& processor, int numBlocks);

/** The processor's state as the state files hold it. */
juce::MemoryBlock stateOf (Zarvo::JuceAudioProcessor& processor);

} // namespace VornaskTest
