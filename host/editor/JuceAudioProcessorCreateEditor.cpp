#include "host/processor/JuceAudioProcessor.h"

#include "host/editor/ZarvoAudioProcessorEditor.h"

namespace Zarvo
{

// Defined beside the editor it makes, so that the processor's own sources never see the editor.
juce::AudioProcessorEditor* JuceAudioProcessor::createEditor()
{
    return new ZarvoAudioProcessorEditor (this, coreObject);
}

} // namespace Zarvo
