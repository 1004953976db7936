#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "JackTestRig.h"
#include "X11Probe.h"

// The application's tests choose their own devices and folders: no sound card, JACK server
// or documents folder of the machine that runs them takes part.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    setenv ("ALSA_CONFIG_PATH", VornaskTest::emptyAlsaConfigFile().c_str(), 1);
    setenv ("JACK_DEFAULT_SERVER", ("vornask-test-absent-" + std::to_string (::getpid())).c_str(), 1);

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vornask-test-home-" + juce::String (::getpid()));
    home.getChildFile ("Documents").createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    VornaskTest::installTolerantXErrorHandler();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    std::remove (VornaskTest::emptyAlsaConfigFile().c_str());
    return result;
}
