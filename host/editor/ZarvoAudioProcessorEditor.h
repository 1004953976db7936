#pragma once

#include <atomic>
#include <memory>
#include <unordered_map>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/core/CoreObject.h"
#include "engine/events/EventHandler.h"
#include "engine/parameters/ParameterEventInterface.h"

namespace Zarvo
{

class JuceAudioProcessor;
class ProcessorParameterPropertyComp;
class DataRefPropertyComp;

/** The base processor's own editor: a property panel with a slider row per host parameter,
    a row per data reference of the installed patch with a "load" button, and a row that
    selects a program.

    It needs nothing but the processor and its core object. Besides the framework's
    parameter callbacks it follows the engine's own reports through an interface of its own:
    any parameter report, or a state change, makes every row refresh at its next tick.

    The rows are made once; parameters, data references or programs that appear later show
    up in the next editor.
*/
class ZarvoAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public juce::AsyncUpdater,
                                  public EventHandler,
                                  public juce::MessageListener
{
public:
    ZarvoAudioProcessorEditor (JuceAudioProcessor* processor, CoreObject& coreObject);
    ~ZarvoAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void handleAsyncUpdate() override;

    /** Audio thread: only raises a flag (posting a message would lock); the editor's timer
        picks it up on the message thread. */
    void eventsAvailable() override;
    void handleParameterEvent (const ParameterEvent&) override;
    void handlePresetEvent (const PresetEvent&) override;

    void handleMessage (const juce::Message&) override;

    /** Opens the file dialog for one data reference; a chosen file is loaded by the
        processor's data-file thread. */
    void chooseDataRefFile (const juce::String& id);

    /** What the dialog's completion does: a file that exists is queued for loading into the
        data reference id; no file, or a path where nothing exists, does nothing. */
    void dataRefFileChosen (const juce::String& id, const juce::File& file);

    /** Drains the editor's interface now when the audio thread signalled reports. The editor's
        own timer does this; tests call it directly. */
    void dispatchPendingEvents();

    //==============================================================================
    const juce::Array<ProcessorParameterPropertyComp*>& getParameterComps() const noexcept  { return parameterComps; }
    DataRefPropertyComp* getDataRefComp (const juce::String& id) const;
    juce::PropertyPanel& getPanel() noexcept  { return panel; }
    ParameterEventInterface* getEditorInterface() const noexcept  { return parameterInterface.get(); }

    static constexpr int editorWidth = 400;
    static constexpr int minimumHeight = 25;
    static constexpr int maximumHeight = 400;
    static constexpr int pendingEventsInterval = 10;

private:
    void markAllParametersChanged();

    struct PendingEventsTimer : public juce::Timer
    {
        explicit PendingEventsTimer (ZarvoAudioProcessorEditor& e) : editor (e) {}
        void timerCallback() override { editor.dispatchPendingEvents(); }
        ZarvoAudioProcessorEditor& editor;
    };

    JuceAudioProcessor* processor;
    juce::PropertyPanel panel;
    CoreObject& coreObject;

    // Written by the audio thread until the interface below is gone, so declared before it.
    std::atomic<bool> eventsPending { false };

    ParameterEventInterfaceUniquePtr parameterInterface;
    juce::Array<ProcessorParameterPropertyComp*> parameterComps;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unordered_map<juce::String, DataRefPropertyComp*> dataRefComps;

    PendingEventsTimer pendingEventsTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZarvoAudioProcessorEditor)
};

} // namespace Zarvo
