#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "JackTestRig.h"
#include "RunAgain.h"
#include "X11Probe.h"
#include "tests/support/JuceScratchFolder.h"

// The application's tests choose their own devices and folders: no sound card, JACK server
// or documents folder of the machine that runs them takes part, and nothing they or the
// programs they start put in the temporary folder (the browser view's data among it) meets
// what a test beside them puts there. All of it is set before any thread starts.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    VornaskTest::ScratchFolder temporaryFolder ("process");
    setenv ("TMPDIR", temporaryFolder.getPathName().c_str(), 1);

    std::unique_ptr<VornaskTest::ScratchFolder> home;

    if (! VornaskTest::isRunAgain())
    {
        setenv ("ALSA_CONFIG_PATH", VornaskTest::emptyAlsaConfigFile().c_str(), 1);
        setenv ("JACK_DEFAULT_SERVER", ("vornask-test-absent-" + std::to_string (::getpid())).c_str(), 1);

        home = std::make_unique<VornaskTest::ScratchFolder> ("home");
        if (! VornaskTest::fileOf (*home).getChildFile ("Documents").createDirectory())
        {
            std::fprintf (stderr, "no documents folder could be made in %s\n", home->getPathName().c_str());
            return 1;
        }

        // The caches and data named apart from HOME, so that a test run again with a HOME
        // of another account's finds that home as it made it.
        setenv ("HOME", home->getPathName().c_str(), 1);
        setenv ("XDG_CONFIG_HOME", home->getChild (".config").c_str(), 1);
        setenv ("XDG_CACHE_HOME", home->getChild (".cache").c_str(), 1);
        setenv ("XDG_DATA_HOME", home->getChild (".local/share").c_str(), 1);
    }

    VornaskTest::installTolerantXErrorHandler();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    // What a failure message points to stays for a look.
    if (result != 0)
        temporaryFolder.keep();

    return result;
}
