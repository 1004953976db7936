/*
 * Helpers for the application's tests: detecting an X display, recording alert boxes, closing
 * modal windows, finding host parameters by name, running silent audio blocks and capturing
 * processor state. RecordingLookAndFeel installs itself as the default look and feel when built.
 * On destruction it dismisses modal windows before uninstalling itself, so no open alert keeps
 * using it. The message-loop runs after dismissing and after processing let queued work arrive
 * before a test checks.
 */
#include "AppTestSupport.h"

#include <cstdlib>

namespace VornaskTest
{

bool hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    // An unset or empty DISPLAY counts as no display, and the desktop is queried only after that
    // check passes.
    return display != nullptr && *display != 0 && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

RecordingLookAndFeel::RecordingLookAndFeel()
{
    juce::LookAndFeel::setDefaultLookAndFeel (this);
}

RecordingLookAndFeel::~RecordingLookAndFeel()
{
    dismissModalWindows();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

juce::AlertWindow* RecordingLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                            const juce::String& button1, const juce::String& button2,
                                                            const juce::String& button3, juce::MessageBoxIconType iconType,
                                                            int numButtons, juce::Component* associatedComponent)
{
    // Only title, message, icon and button count are kept; the standard window is still built and
    // returned.
    alerts.push_back ({ title, message, iconType, numButtons });
    return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3,
                                              iconType, numButtons, associatedComponent);
}

void dismissModalWindows()
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    // Cancelling is not immediate, so the loop runs until no modal component remains (limit 2000),
    // then briefly again for follow-up messages.
    runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 2000);
    runMessageLoopFor (20);
}

juce::AudioProcessorParameter& hostParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    // Names are compared after truncation to 128 characters.
    for (auto* p : processor.getParameters())
        if (p->getName (128) == name)
            return *p;

    throw std::runtime_error ("no host parameter " + name.toStdString());
}

std::vector<float> hostParameterValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

void runSilentBlocks (juce::AudioProcessor& processor, int numBlocks)
{
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;

    for (int i = 0; i < numBlocks; ++i)
    {
        buffer.clear();
        midi.clear();
        // Each block runs under the processor's callback lock, as a device callback would.
        const juce::ScopedLock lock (processor.getCallbackLock());
        processor.processBlock (buffer, midi);
    }

    runMessageLoopFor (50);
}

juce::MemoryBlock stateOf (Zarvo::JuceAudioProcessor& processor)
{
    juce::MemoryBlock state;
    // A failed getState is reported as a test failure, but the block is returned regardless.
    EXPECT_TRUE (processor.getState (state).wasOk());
    return state;
}

} // namespace VornaskTest
