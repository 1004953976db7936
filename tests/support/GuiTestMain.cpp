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
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    return VornaskTest::runWithATemporaryFolderOfItsOwn ([]
    {
        XSetErrorHandler (ignoreXError);
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        return RUN_ALL_TESTS();
    });
}
