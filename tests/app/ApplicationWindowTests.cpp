#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "JackTestRig.h"
#include "TestLogFile.h"
#include "X11Probe.h"

using namespace VornaskTest;

// The program itself, as the user starts it: its window on the test's display, no audio
// device (ALSA sees no configuration, JACK no server).
namespace
{
    // Generous: on a busy machine, with other windowed tests beside it, the program can take
    // a long while to map its window or to let the browser view's helper go. The bounds are
    // only reached by a program that never shows a window or never ends.
    constexpr int windowTimeoutMs = 120000;
    constexpr int exitTimeoutMs = 120000;

    bool displayAvailable()
    {
        const auto* d = std::getenv ("DISPLAY");
        return d != nullptr && *d != 0;
    }

    bool startApplication (ChildProcess& app, const std::string& log, const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> argv { VORNASK_APP_PATH };
        argv.insert (argv.end(), arguments.begin(), arguments.end());
        return app.start (argv, { { "ALSA_CONFIG_PATH", emptyAlsaConfigFile() } }, log);
    }

    /** Closes the window as a window manager does and expects a clean end. */
    void expectCleanEndAfterCloseRequest (X11Probe& x11, ChildProcess& app, unsigned long window)
    {
        ASSERT_TRUE (x11.sendCloseRequest (window));

        const auto status = app.waitForExit (exitTimeoutMs);
        ASSERT_TRUE (status.has_value()) << "the application did not end after the close request";
        ASSERT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
        EXPECT_EQ (WEXITSTATUS (*status), 0);
        EXPECT_TRUE (waitUntil ([&] { return ! app.groupHasProcesses(); }, groupEndTimeoutMs))
            << "processes left behind: " << app.groupProcessesLeft();
    }
}

TEST (ApplicationWindow, OpensOneCentredWindowTitledVornaskAt800By580AndClosesCleanly)
{
    if (! displayAvailable())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    X11Probe x11;
    ASSERT_TRUE (x11.isOpen());

    TestLogFile log ("window");
    ChildProcess app;
    ASSERT_TRUE (startApplication (app, log.get()));

    const auto window = x11.waitForWindowOf (app.getPid(), windowTimeoutMs);
    ASSERT_NE (window, 0u) << "no window; see " << log.get();

    EXPECT_EQ (x11.getTitle (window), "Vornask");

    // The client area is the content's size; the window sits in the middle of the screen.
    const auto g = x11.getGeometry (window);
    EXPECT_EQ (g.width, 800);
    EXPECT_EQ (g.height, 580);
    EXPECT_NEAR (g.x + g.width / 2, x11.getScreenWidth() / 2, 2);
    EXPECT_NEAR (g.y + g.height / 2, x11.getScreenHeight() / 2, 2);

    EXPECT_TRUE (app.isRunning());
    expectCleanEndAfterCloseRequest (x11, app, window);
}

// Every launch is an independent instance; command-line arguments change nothing.
TEST (ApplicationWindow, ASecondLaunchIsAnIndependentInstance)
{
    if (! displayAvailable())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    X11Probe x11;
    ASSERT_TRUE (x11.isOpen());

    TestLogFile firstLog ("first"), secondLog ("second");
    ChildProcess first, second;
    ASSERT_TRUE (startApplication (first, firstLog.get()));
    const auto firstWindow = x11.waitForWindowOf (first.getPid(), windowTimeoutMs);
    ASSERT_NE (firstWindow, 0u);

    ASSERT_TRUE (startApplication (second, secondLog.get(), { "--some-option", "a file.zarvo" }));
    const auto secondWindow = x11.waitForWindowOf (second.getPid(), windowTimeoutMs);
    ASSERT_NE (secondWindow, 0u);
    EXPECT_NE (firstWindow, secondWindow);
    EXPECT_EQ (x11.getTitle (secondWindow), "Vornask");

    expectCleanEndAfterCloseRequest (x11, second, secondWindow);
    EXPECT_TRUE (first.isRunning()); // closing one leaves the other alone
    expectCleanEndAfterCloseRequest (x11, first, firstWindow);
}

// Ctrl-C in the terminal ends the program as its close button does.
TEST (ApplicationWindow, AnInterruptEndsTheProgramCleanly)
{
    if (! displayAvailable())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    X11Probe x11;
    TestLogFile log ("interrupt");
    ChildProcess app;
    ASSERT_TRUE (startApplication (app, log.get()));
    ASSERT_NE (x11.waitForWindowOf (app.getPid(), windowTimeoutMs), 0u);

    app.signal (SIGINT);

    const auto status = app.waitForExit (exitTimeoutMs);
    ASSERT_TRUE (status.has_value());
    ASSERT_TRUE (WIFEXITED (*status));
    EXPECT_EQ (WEXITSTATUS (*status), 0);
    EXPECT_TRUE (waitUntil ([&] { return ! app.groupHasProcesses(); }, groupEndTimeoutMs))
        << "processes left behind: " << app.groupProcessesLeft();
}
