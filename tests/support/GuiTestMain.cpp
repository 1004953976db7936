#include <cstdlib>

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include "ScratchFolder.h"

namespace
{
    // Outside a JUCE application Xlib's own handler ends the process on the first error,
    // such as a request for a window that another process has just taken away.
    int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

// Editors, browsers, relays and their windows need the message manager on this thread.
// What they and the tests put in the temporary folder (the browser engine's data among it)
// meets nothing a test beside this one puts there: the folder is the process's own, named
// before any thread starts, and kept when a test failed.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    VornaskTest::ScratchFolder temporaryFolder ("process");
    setenv ("TMPDIR", temporaryFolder.getPathName().c_str(), 1);

    XSetErrorHandler (ignoreXError);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    if (result != 0)
        temporaryFolder.keep();

    return result;
}
