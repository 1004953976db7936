/*
 * Lets the processor show a web browser editor: installing registers a factory that builds one
 * bound to the processor and its core object.
 */
#include "webeditor/WebEditorInstallation.h"

#include "host/processor/CustomAudioProcessor.h"
#include "webeditor/WebBrowserAudioEditor.h"

juce::AudioProcessorEditor* createWebBrowserAudioEditor (CustomAudioProcessor& processor)
{
    return new WebBrowserAudioEditor (processor, processor.getCoreObject());
}

void installWebBrowserAudioEditor() noexcept
{
    CustomAudioProcessor::setEditorFactory (createWebBrowserAudioEditor);
}
