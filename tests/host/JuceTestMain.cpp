#include <cstdlib>

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/ScratchFolder.h"

// JUCE objects (timers, async updaters, the message thread) need the message
// manager; the GUI initialiser brings it up without opening a display. What lands in
// the temporary folder meets nothing a test beside this one puts there: the folder is
// the process's own, named before any thread starts.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    VornaskTest::ScratchFolder temporaryFolder ("process");
    setenv ("TMPDIR", temporaryFolder.getPathName().c_str(), 1);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
