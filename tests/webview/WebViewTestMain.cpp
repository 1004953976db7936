#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
    // Outside a JUCE application the framework leaves Xlib's handler in place, which
    // ends the process on the first error: a window manager's atom missing on a bare
    // virtual display, or a request for a window the helper already took away. The
    // application's own handler ignores them; so do these tests.
    int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

// The browser, its relays and the embedding need the message manager on this thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
