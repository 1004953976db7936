#include "host/editor/PresetPropertyComp.h"

namespace Zarvo
{

PresetPropertyComp::PresetPropertyComp (juce::AudioProcessor& p)
    : juce::PropertyComponent ("Preset", 25),
      owner (p)
{
    presetBox.clear (juce::dontSendNotification);

    for (int i = 0; i < owner.getNumPrograms(); ++i)
        if (const auto name = owner.getProgramName (i); name.isNotEmpty())
            presetBox.addItem (name, i + 1);

    presetBox.addListener (this);
    addAndMakeVisible (presetBox);
}

PresetPropertyComp::~PresetPropertyComp()
{
    presetBox.removeListener (this);
}

void PresetPropertyComp::comboBoxChanged (juce::ComboBox*)
{
    // Item ids start at 1; id 0 means the box was emptied, which selects no program.
    const auto id = presetBox.getSelectedId();
    if (id > 0)
        owner.setCurrentProgram (id - 1);
}

} // namespace Zarvo
