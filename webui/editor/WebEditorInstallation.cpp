/*
 * Installs a factory in CustomAudioProcessor so that its editors are WebBrowserAudioEditor objects
 * built from the processor and its core object.
 */
#include "webui/editor/WebEditorInstallation.h"

#include "host/processor/CustomAudioProcessor.h"
#include "webui/editor/WebBrowserAudioEditor.h"

juce::AudioProcessorEditor* createWebBrowserAudioEditor (CustomAudioProcessor& processor)
{
    return new WebBrowserAudioEditor (processor, processor.getCoreObject());
}

void installWebBrowserAudioEditor() noexcept
{
    CustomAudioProcessor::setEditorFactory (createWebBrowserAudioEditor);
}
