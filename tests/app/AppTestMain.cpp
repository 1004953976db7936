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
// or documents folder of the machine that runs them takes part, and the temporary folder is
// the process's own. All of it is set before any thread starts.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    return VornaskTest::runWithATemporaryFolderOfItsOwn ([]
    {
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

        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        return RUN_ALL_TESTS();
    });
}
