#include "host/editor/ZarvoAudioProcessorEditor.h"

#include "host/editor/DataRefPropertyComp.h"
#include "host/processor/JuceAudioProcessor.h"
#include "host/editor/PresetPropertyComp.h"
#include "host/editor/ProcessorParameterPropertyComp.h"

namespace Zarvo
{

ZarvoAudioProcessorEditor::ZarvoAudioProcessorEditor (JuceAudioProcessor* p, CoreObject& core)
    : juce::AudioProcessorEditor (*p),
      processor (p),
      coreObject (core),
      // The engine seeds the new interface's values while no block runs.
      parameterInterface (core.createParameterInterface (this))
{
    setOpaque (true);

    processor->setDataRefListener (this);

    addAndMakeVisible (panel);

    int totalHeight = 0;

    {
        juce::Array<juce::PropertyComponent*> rows;
        const auto& parameters = processor->getParameters();

        for (int i = 0; i < parameters.size(); ++i)
        {
            auto name = parameters[i]->getName (256);
            if (name.trim().isEmpty())
                name = "Unnamed";

            auto* row = new ProcessorParameterPropertyComp (name, *processor, i);
            parameterComps.add (row);
            rows.add (row);
            totalHeight += row->getPreferredHeight();
        }

        panel.addProperties (rows);
    }

    for (std::size_t i = 0; i < coreObject.getNumExternalDataRefs(); ++i)
    {
        const auto id = juce::String::fromUTF8 (coreObject.getExternalDataId ((int) i));
        auto* row = new DataRefPropertyComp (id, processor, this);

        // A second reference of the same id still gets its row, but messages go to the first.
        dataRefComps.emplace (id, row);
        panel.addProperties ({ row });
        totalHeight += row->getPreferredHeight();
    }

    for (int i = 0; i < processor->getNumPrograms(); ++i)
    {
        if (processor->getProgramName (i).isNotEmpty())
        {
            auto* row = new PresetPropertyComp (*processor);
            panel.addProperties ({ row });
            totalHeight += row->getPreferredHeight();
            break;
        }
    }

    setSize (editorWidth, juce::jlimit (minimumHeight, maximumHeight, totalHeight));

    pendingEventsTimer.startTimer (pendingEventsInterval);
}

ZarvoAudioProcessorEditor::~ZarvoAudioProcessorEditor()
{
    // No load finishing from now on posts to this editor.
    processor->setDataRefListener (nullptr);

    pendingEventsTimer.stopTimer();

    // The members go in reverse order: the interface's handle waits until the engine can no
    // longer call this editor, before the rows and the panel go.
}

//==============================================================================
void ZarvoAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffffffff));
}

void ZarvoAudioProcessorEditor::resized()
{
    panel.setBounds (0, 0, getWidth(), getHeight());
}

//==============================================================================
void ZarvoAudioProcessorEditor::eventsAvailable()
{
    eventsPending.store (true);
}

void ZarvoAudioProcessorEditor::dispatchPendingEvents()
{
    if (eventsPending.exchange (false))
    {
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
}

void ZarvoAudioProcessorEditor::handleAsyncUpdate()
{
    if (parameterInterface != nullptr)
        parameterInterface->drainEvents();
}

void ZarvoAudioProcessorEditor::markAllParametersChanged()
{
    for (auto* row : parameterComps)
        row->markChanged();
}

void ZarvoAudioProcessorEditor::handleParameterEvent (const ParameterEvent&)
{
    // One report may stand for a preset that moved several parameters: every row looks again.
    markAllParametersChanged();
}

void ZarvoAudioProcessorEditor::handlePresetEvent (const PresetEvent& event)
{
    if (event.kind == PresetEvent::StateChanged)
        markAllParametersChanged();
}

void ZarvoAudioProcessorEditor::handleMessage (const juce::Message& message)
{
    if (const auto* update = dynamic_cast<const DataRefUpdatedMessage*> (&message))
        if (auto* row = getDataRefComp (update->dataRefId))
            row->setFileName (update->fileName);
}

DataRefPropertyComp* ZarvoAudioProcessorEditor::getDataRefComp (const juce::String& id) const
{
    const auto found = dataRefComps.find (id);
    return found != dataRefComps.end() ? found->second : nullptr;
}

//==============================================================================
void ZarvoAudioProcessorEditor::chooseDataRefFile (const juce::String& id)
{
    chooser = std::make_unique<juce::FileChooser> ("Select an audio file to load..", juce::File(), juce::String(), true);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, id] (const juce::FileChooser& dialog)
                          {
                              dataRefFileChosen (id, dialog.getResult());
                          });
}

void ZarvoAudioProcessorEditor::dataRefFileChosen (const juce::String& id, const juce::File& file)
{
    // The row's label changes only when the load has succeeded and its message arrives.
    if (file != juce::File() && file.exists())
        processor->loadDataRef (id, file.getFullPathName());
}

} // namespace Zarvo
