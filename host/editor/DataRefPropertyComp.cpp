/*
 * Builds one generic-editor row for an external data reference: the constructor shows the file
 * name the processor already reports for that id, resized lays the label and button out in the
 * row's right half, and a click passes the row's name, which is the reference id, to the editor's
 * file dialog.
 */
#include "host/editor/DataRefPropertyComp.h"

#include "host/processor/JuceAudioProcessor.h"
#include "host/editor/ZarvoAudioProcessorEditor.h"

namespace Zarvo
{

DataRefPropertyComp::DataRefPropertyComp (const juce::String& id, JuceAudioProcessor* p, ZarvoAudioProcessorEditor* e)
    : juce::PropertyComponent (id, 25),
      owner (p),
      editor (e)
{
    loadButton.addListener (this);

    // With no processor the label starts empty.
    if (owner != nullptr)
        setFileName (owner->getDataRefFileName (id));

    addAndMakeVisible (fileNameLabel);
    addAndMakeVisible (loadButton);
}

DataRefPropertyComp::~DataRefPropertyComp()
{
    loadButton.removeListener (this);
}

void DataRefPropertyComp::setFileName (const juce::String& fileName)
{
    fileNameLabel.setText (fileName, juce::dontSendNotification);
}

void DataRefPropertyComp::resized()
{
    // The left half belongs to the row's name, which the property component draws.
    const auto width = getWidth();
    // For a width of 401 the area starts at x 201 and is 200 wide, so an odd pixel goes to the
    // name side.
    const auto area = juce::Rectangle<int> (width - width / 2, 0, width / 2, getHeight());

    juce::FlexBox box;
    box.items.add (juce::FlexItem (fileNameLabel).withFlex (2.0f, 1.0f, 0.0f).withHeight ((float) area.getHeight()));
    // Flex 2 against 0.5 gives the label four fifths of the area, 160 of 200 pixels.
    box.items.add (juce::FlexItem (loadButton).withFlex (0.5f, 1.0f, 0.0f).withHeight ((float) area.getHeight()));
    box.performLayout (area);
}

void DataRefPropertyComp::buttonClicked (juce::Button*)
{
    if (editor != nullptr)
        editor->chooseDataRefFile (getName());
}

} // namespace Zarvo
