#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "ChildProcess.h"
#include "JackTestRig.h"
#include "TestLogFile.h"
#include "tests/support/JuceScratchFolder.h"

using namespace VornaskTest;

namespace
{
    // In a folder of the case's own: a name that is merely free now may be taken at the
    // same moment by another case running beside this one, whose script then writes or
    // removes the file under this case's eyes.
    struct ScreenshotFile
    {
        const ScratchFolder folder { "start-shot" };
        const juce::File file = fileOf (folder).getChildFile ("window.png");
    };
}

// The start script without a display, on a stand-in for the program whose display is busy
// with windows that come and go: the script must find the window all the same, and the
// screenshot it reports must be this run's.
TEST (StartScript, FindsTheWindowAmongPassingWindowsAndReplacesAnEarlierScreenshot)
{
    // A server of the test's own, so the script neither starts one nor waits for the run
    // command's.
    PrivateJackServer server;
    ASSERT_TRUE (server.start()) << server.getFailure();

    const ScreenshotFile shot;
    const auto& screenshot = shot.file;
    const juce::String earlier ("an earlier run's screenshot");
    ASSERT_TRUE (screenshot.replaceWithText (earlier));

    TestLogFile log ("start-script");
    ChildProcess run;
    ASSERT_TRUE (run.start ({ "bash", VORNASK_START_APP_SCRIPT, VORNASK_STAND_IN_WINDOW_PATH },
                            { { "DISPLAY", "" },
                              { "JACK_DEFAULT_SERVER", server.getName() },
                              { "VORNASK_SCREENSHOT", screenshot.getFullPathName().toStdString() },
                              { "VORNASK_SCREENSHOT_DELAY", "0" } },
                            log.get()));

    // The script's own bounds are longer than this; a script that gives up says so first.
    std::string output;
    ASSERT_TRUE (waitUntil ([&] { output = textOfFile (log.get());
                                  return output.find ("screenshot of the window: ") != std::string::npos
                                         || output.find ("no screenshot saved") != std::string::npos
                                         || ! run.isRunning(); }, 240000)) << output;

    // The window on the private display has no close button: the start line names only Ctrl-C.
    EXPECT_NE (output.find ("); Ctrl-C ends it\n"), std::string::npos) << output;
    EXPECT_EQ (output.find ("close button"), std::string::npos) << output;
    EXPECT_NE (output.find ("screenshot of the window: " + screenshot.getFullPathName().toStdString()), std::string::npos) << output;
    EXPECT_EQ (output.find ("no screenshot saved"), std::string::npos) << output;

    // A picture of the window, 800 pixels wide: a PNG's header holds its width at byte 16.
    juce::MemoryBlock png;
    ASSERT_TRUE (screenshot.loadFileAsData (png));
    ASSERT_GE (png.getSize(), 24u) << png.toString();
    EXPECT_EQ (png.toString().substring (1, 4), "PNG") << png.toString();
    const auto* bytes = static_cast<const unsigned char*> (png.getData());
    EXPECT_EQ ((bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19], 800);
    EXPECT_FALSE (screenshot.getSiblingFile (screenshot.getFileName() + ".part").exists());

    run.signal (SIGINT);
    const auto status = run.waitForExit (60000);
    ASSERT_TRUE (status.has_value()) << textOfFile (log.get());
    EXPECT_TRUE (waitUntil ([&] { return ! run.groupHasProcesses(); }, groupEndTimeoutMs))
        << "the script left processes behind: " << run.groupProcessesLeft();
}

// Without a window there is no screenshot, and none from an earlier run passes for one.
TEST (StartScript, AProgramThatEndsWithoutAWindowLeavesNoEarlierScreenshot)
{
    PrivateJackServer server;
    ASSERT_TRUE (server.start()) << server.getFailure();

    const ScreenshotFile shot;
    const auto& screenshot = shot.file;
    ASSERT_TRUE (screenshot.replaceWithText ("an earlier run's screenshot"));

    TestLogFile log ("start-script-no-window");
    ChildProcess run;
    ASSERT_TRUE (run.start ({ "bash", VORNASK_START_APP_SCRIPT, "/bin/true" },
                            { { "DISPLAY", "" },
                              { "JACK_DEFAULT_SERVER", server.getName() },
                              { "VORNASK_SCREENSHOT", screenshot.getFullPathName().toStdString() } },
                            log.get()));

    const auto status = run.waitForExit (120000);
    ASSERT_TRUE (status.has_value()) << textOfFile (log.get());
    const auto output = textOfFile (log.get());
    EXPECT_NE (output.find ("the application ended (exit code 0)"), std::string::npos) << output;
    EXPECT_EQ (output.find ("screenshot of the window"), std::string::npos) << output;
    EXPECT_FALSE (screenshot.exists()) << "an earlier run's screenshot was left in place";
}
