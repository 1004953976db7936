#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Zarvo
{

class JuceAudioProcessor;
class ZarvoAudioProcessorEditor;

/** The generic editor's row for one external data reference: the reference's id on the
    left, the name of the file loaded into it and a "load" button on the right. */
class DataRefPropertyComp : public juce::PropertyComponent,
                            public juce::Button::Listener
{
public:
    DataRefPropertyComp (const juce::String& id, JuceAudioProcessor* owner, ZarvoAudioProcessorEditor* editor);
    ~DataRefPropertyComp() override;

    void resized() override;
    void refresh() override {}
    void buttonClicked (juce::Button*) override;

    /** Shows a file name without telling anyone. */
    void setFileName (const juce::String& fileName);

    juce::Label& getFileNameLabel() noexcept  { return fileNameLabel; }
    juce::TextButton& getLoadButton() noexcept  { return loadButton; }

private:
    JuceAudioProcessor* owner;
    ZarvoAudioProcessorEditor* editor;
    juce::Label fileNameLabel;
    juce::TextButton loadButton { "load" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DataRefPropertyComp)
};

} // namespace Zarvo
