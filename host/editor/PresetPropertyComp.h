#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Zarvo
{

/** The generic editor's row that selects one of the processor's programs.

    The box lists every program with a name, program i under item id i + 1, and selects
    nothing at first; it does not follow program changes made elsewhere. */
class PresetPropertyComp : public juce::PropertyComponent,
                           public juce::ComboBox::Listener
{
public:
    explicit PresetPropertyComp (juce::AudioProcessor& owner);
    ~PresetPropertyComp() override;

    void refresh() override {}
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& getComboBox() noexcept  { return presetBox; }

private:
    juce::AudioProcessor& owner;
    juce::ComboBox presetBox { "Presets" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPropertyComp)
};

} // namespace Zarvo
