/*
 * Registers with CustomAudioProcessor a factory that makes a WebBrowserAudioEditor for a
 * processor, passing along the processor's core object.
 */
#include "webui/WebEditorInstallation.h"

#include "host/CustomAudioProcessor.h"
#include "webui/WebBrowserAudioEditor.h"

juce::AudioProcessorEditor* createWebBrowserAudioEditor (CustomAudioProcessor& processor)
{
    return new WebBrowserAudioEditor (processor, processor.getCoreObject());
}

void installWebBrowserAudioEditor() noexcept
{
    CustomAudioProcessor::setEditorFactory (createWebBrowserAudioEditor);
}
