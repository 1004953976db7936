#include <cstdlib>

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/ScratchFolder.h"

// JUCE objects (timers, async updaters, the message thread) need the message
// manager; the GUI initialiser brings it up without opening a display.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    return VornaskTest::runWithATemporaryFolderOfItsOwn ([]
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        return RUN_ALL_TESTS();
    });
}
