#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "JackTestRig.h"
#include "RunAgain.h"
#include "TestLogFile.h"
#include "X11Probe.h"
#include "host/app/MainContentComponent.h"
#include "tests/support/JuceScratchFolder.h"

using namespace VornaskTest;

// The effect running live: a private JACK server on its dummy driver is the only audio
// device, a test client plays a 110 Hz sine into the application's two inputs and records
// its two outputs. With the default settings the outputs hold the dry sine at half level
// (Dry 0.5 of the mono sum) and the one-octave-down voice at 55 Hz (Sub-1 0.5, SubMix 0.5).
//
// The dummy driver keeps time by the clock: on a busy machine periods come late, and what
// the server delivers around an xrun says nothing about the program. So each measurement
// takes only half-second windows that the server delivered cleanly (no xrun reported, no
// period skipped, and settled since the last one), recording until three such windows are
// found or the time limit passes; only then does it fail, saying what spoiled the rest.
namespace
{
    constexpr double sineFrequency = 110.0;
    constexpr float sineAmplitude = 0.5f;
    constexpr double subFrequency = 55.0;
    constexpr size_t windowFrames = 24000;
    // After an xrun the signal path has a quarter second to settle again (measured under
    // load, windows right after one measure as well as any).
    constexpr size_t settleFrames = 12000;
    constexpr size_t cleanWindowsNeeded = 3;
    // Recording ends as soon as enough clean windows have come, which on a busy machine may
    // take a while: it may go on for a minute of audio, and twice that in real time, since the
    // periods the server skipped are not recorded.
    constexpr double secondsToRecordAtMost = 60.0;
    constexpr int recordingTimeoutMs = (int) (2000 * secondsToRecordAtMost);
    // A busy machine may take minutes to start the program, as the start script allows for.
    constexpr int appStartTimeoutMs = 180000;

    struct Spectrum
    {
        double dry, sub, between, belowSub;
    };

    Spectrum measureWindow (const std::vector<float>& samples, size_t start)
    {
        return { toneAmplitude (samples, start, windowFrames, sineFrequency, 48000.0),
                 toneAmplitude (samples, start, windowFrames, subFrequency, 48000.0),
                 toneAmplitude (samples, start, windowFrames, 82.0, 48000.0),
                 toneAmplitude (samples, start, windowFrames, 37.0, 48000.0) };
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    /** What a recording delivered cleanly, and what spoiled the rest. */
    struct LiveRecording
    {
        std::vector<size_t> windows;
        int xruns = 0, gaps = 0;
        double seconds = 0;

        bool isComplete() const { return windows.size() >= cleanWindowsNeeded; }
    };

    std::ostream& operator<< (std::ostream& out, const LiveRecording& r)
    {
        return out << r.windows.size() << " of " << cleanWindowsNeeded << " clean half-second windows in "
                   << r.seconds << " s of recording; the server reported " << r.xruns << " xruns and the recording skipped "
                   << r.gaps << " periods";
    }

    /** Records until the client holds enough clean windows or the time limit passes; wait
        runs the caller's loop (the message loop, where this process has one) meanwhile. */
    template <typename Wait>
    LiveRecording recordCleanWindows (JackTestClient& client, Wait&& wait)
    {
        client.startRecording();
        wait ([&] { return client.findCleanWindows (windowFrames, settleFrames).size() >= cleanWindowsNeeded
                           || client.isRecordingFull(); },
              recordingTimeoutMs);
        client.stopRecording();

        LiveRecording r;
        r.windows = client.findCleanWindows (windowFrames, settleFrames);
        r.windows.resize (std::min (r.windows.size(), cleanWindowsNeeded));
        r.xruns = client.getNumXruns();
        r.gaps = client.getNumGaps();
        r.seconds = (double) client.getNumRecordedFrames() / 48000.0;
        ::testing::Test::RecordProperty ("live_recording", (::testing::Message() << r).GetString());
        return r;
    }

    /** Each component's median over the clean windows. */
    Spectrum measure (const std::vector<float>& samples, const LiveRecording& recording)
    {
        std::vector<double> dry, sub, between, belowSub;

        for (const auto start : recording.windows)
        {
            const auto s = measureWindow (samples, start);
            dry.push_back (s.dry);
            sub.push_back (s.sub);
            between.push_back (s.between);
            belowSub.push_back (s.belowSub);
        }

        return { median (dry), median (sub), median (between), median (belowSub) };
    }

    void expectDrySineAndSubOctave (const Spectrum& s)
    {
        SCOPED_TRACE (::testing::Message() << "110 Hz " << s.dry << ", 55 Hz " << s.sub
                                           << ", 82 Hz " << s.between << ", 37 Hz " << s.belowSub);
        // Dry 0.5 of the mono sum (the inputs' amplitude) gives 0.25; the sub voices' own
        // partials at 110 Hz add to it out of phase, so it measures somewhat lower.
        EXPECT_GT (s.dry, 0.6 * 0.5 * sineAmplitude);
        EXPECT_LT (s.dry, 1.2 * 0.5 * sineAmplitude);
        EXPECT_GT (s.sub, 0.02);
        EXPECT_GT (s.sub, 10.0 * s.between);
        EXPECT_GT (s.sub, 10.0 * s.belowSub);
    }

    void expectIdenticalChannels (const JackTestClient& client, const LiveRecording& recording)
    {
        const auto& left = client.getRecording (0);
        const auto& right = client.getRecording (1);
        size_t differing = 0;
        for (const auto start : recording.windows)
            for (size_t i = start; i < start + windowFrames; ++i)
                differing += left[i] != right[i] ? 1 : 0;
        EXPECT_EQ (differing, 0u);
    }

    bool waitInRealTime (const std::function<bool()>& condition, int timeoutMs)
    {
        return waitUntil (condition, timeoutMs);
    }
}

TEST (AudioEndToEnd, TheApplicationPlaysTheDrySineAndItsSubOctave)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    PrivateJackServer server;
    ASSERT_TRUE (server.start()) << server.getFailure();

    X11Probe x11; // before the program starts, so that it can take a close request
    TestLogFile log ("e2e-app");
    ChildProcess app;
    ASSERT_TRUE (app.start ({ VORNASK_APP_PATH },
                            { { "JACK_DEFAULT_SERVER", server.getName() },
                              { "ALSA_CONFIG_PATH", emptyAlsaConfigFile() } },
                            log.get()));

    // The application opens the default device, which is the JACK server here.
    ASSERT_TRUE (server.waitForPorts ({ "Vornask:in_2", "Vornask:out_2" }, appStartTimeoutMs, [&] { return app.isRunning(); }))
        << (app.isRunning() ? "the application opened no JACK ports in " + std::to_string (appStartTimeoutMs / 1000) + " s"
                            : std::string ("the application ended without opening JACK ports"))
        << "; see " << log.get() << " and the server's log " << server.getLogFile();

    JackTestClient client (server.getName(), "vornask-e2e-client", secondsToRecordAtMost);
    ASSERT_TRUE (client.isOpen());
    ASSERT_EQ (client.getSampleRate(), 48000.0);
    ASSERT_TRUE (client.activate (sineFrequency, sineAmplitude));
    ASSERT_TRUE (client.connectPlaybackTo ("Vornask:in_1", "Vornask:in_2"));
    ASSERT_TRUE (client.connectRecordingFrom ("Vornask:out_1", "Vornask:out_2"));

    // Let the level follower and the pitch estimate settle, then record.
    sleepMs (1500);
    const auto recording = recordCleanWindows (client, waitInRealTime);
    ASSERT_TRUE (recording.isComplete()) << recording;
    SCOPED_TRACE (::testing::Message() << recording);

    expectDrySineAndSubOctave (measure (client.getRecording (0), recording));
    expectDrySineAndSubOctave (measure (client.getRecording (1), recording));
    expectIdenticalChannels (client, recording);

    // The window's close request still ends everything cleanly while audio runs.
    const auto window = x11.waitForWindowOf (app.getPid(), 60000);
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (x11.sendCloseRequest (window));
    const auto status = app.waitForExit (60000);
    ASSERT_TRUE (status.has_value());
    ASSERT_TRUE (WIFEXITED (*status));
    EXPECT_EQ (WEXITSTATUS (*status), 0);
    EXPECT_FALSE (server.hasPort ("Vornask:in_1")); // the device was closed
}

//==============================================================================
// The same, with the content component in the test's process, so that the test can reach
// the player: MIDI goes into the player's collector as a MIDI input device would put it, and
// the state is saved through the processor's state path.
//
// The device manager finds the server by JACK_DEFAULT_SERVER, which threads JUCE runs may
// read at any moment: so each test starts the server, then runs again in a process of its
// own that has the server's name from its start, and the content component lives there.
class LiveContentComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORNASK_REQUIRE_DISPLAY();

        if (! isRunAgain())
        {
            ASSERT_TRUE (server.start()) << server.getFailure();
            serverName = server.getName();
            return;
        }

        serverName = std::getenv ("JACK_DEFAULT_SERVER");
        content = std::make_unique<MainContentComponent>();
    }

    void TearDown() override
    {
        content.reset();
        client.reset();
        server.stop();
    }

    /** In the test's first process: runs it again on this server, in a process of its own,
        and says so; the test's body is for that process. */
    bool ranAgainOnTheServer()
    {
        if (isRunAgain())
            return false;

        // Within the test's own time-out.
        EXPECT_TRUE (runAgainInAProcessOfItsOwn ({ { "JACK_DEFAULT_SERVER", serverName } }, {}, 570000));
        return true;
    }

    /** Records clean windows after letting the signal path settle, keeping the message loop
        running; the test ends here when too few were delivered. */
    void recordSettled (LiveRecording& recording)
    {
        runMessageLoopFor (1500);
        recording = recordCleanWindows (*client, runMessageLoopUntil);
        ASSERT_TRUE (recording.isComplete()) << recording;
    }

    PrivateJackServer server;
    std::string serverName;
    std::unique_ptr<MainContentComponent> content;
    std::unique_ptr<JackTestClient> client;
};

TEST_F (LiveContentComponentTest, RunsOnTheDefaultDeviceAndFollowsMidiControlChanges)
{
    if (ranAgainOnTheServer())
        return;

    auto& devices = content->getDeviceManager();
    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr) << "the default device did not open";
    EXPECT_EQ (devices.getCurrentAudioDeviceType(), "JACK");

    // The device counts the channels whose ports are connected; a connection shows in the
    // server's graph from its next period on, and the device hears of it on the message loop.
    runMessageLoopUntil ([&] { return device->getActiveInputChannels().countNumberOfSetBits() == 2
                            && device->getActiveOutputChannels().countNumberOfSetBits() == 2; }, 60000);
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 2);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    // On JACK the server sets the block size, whatever the application asks for.
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), PrivateJackServer::periodFrames);
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);

    client = std::make_unique<JackTestClient> (serverName, "vornask-live-client", secondsToRecordAtMost);
    ASSERT_TRUE (client->activate (sineFrequency, sineAmplitude));
    ASSERT_TRUE (client->connectPlaybackTo ("Vornask:in_1", "Vornask:in_2"));
    ASSERT_TRUE (client->connectRecordingFrom ("Vornask:out_1", "Vornask:out_2"));

    LiveRecording first;
    ASSERT_NO_FATAL_FAILURE (recordSettled (first));
    const auto withSub = measure (client->getRecording (0), first);
    {
        SCOPED_TRACE (::testing::Message() << first);
        expectDrySineAndSubOctave (withSub);
    }

    // Controller 0 at 0 sets SubMix, Sub-2, Sub-1 and Range to 0: only the dry sine is left.
    auto* processor = content->getProcessor();
    auto& subMix = hostParameter (*processor, "SubMix");
    ASSERT_NEAR (subMix.getValue(), 0.5f, 1.0e-6f);

    auto message = juce::MidiMessage::controllerEvent (1, 0, 0);
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    content->getPlayer().getMidiMessageCollector().addMessageToQueue (message);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return subMix.getValue() == 0.0f; }, 60000)) << "the control change did not arrive";
    EXPECT_EQ (hostParameter (*processor, "Sub-1").getValue(), 0.0f);
    EXPECT_EQ (hostParameter (*processor, "Sub-2").getValue(), 0.0f);
    EXPECT_EQ (hostParameter (*processor, "Range").getValue(), 0.0f);

    LiveRecording second;
    ASSERT_NO_FATAL_FAILURE (recordSettled (second));
    const auto dryOnly = measure (client->getRecording (0), second);
    EXPECT_NEAR (dryOnly.dry, 0.5 * sineAmplitude, 0.01) << second;
    EXPECT_LT (dryOnly.sub, 0.05 * withSub.sub) << second;

    // Saving now captures what the controller set, as a state file that parses.
    const ScratchFolder scratch ("live");
    const auto file = fileOf (scratch).getChildFile ("live.zarvo");
    ASSERT_TRUE (content->writeStateToFile (file));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 1u);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 1], '\0');

    const auto json = nlohmann::json::parse (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize() - 1));
    EXPECT_EQ (json["SubMix"]["value"].get<double>(), 0.0);
    EXPECT_EQ (json["Sub-1"]["value"].get<double>(), 0.0);
    EXPECT_EQ (json["Dry"]["value"].get<double>(), 0.5);
    EXPECT_EQ (json["__presetid"], "zarvo");
}

TEST_F (LiveContentComponentTest, ARebuildKeepsTheDeviceAndPlaysThroughTheNewProcessor)
{
    if (ranAgainOnTheServer())
        return;

    ASSERT_NE (content->getDeviceManager().getCurrentAudioDevice(), nullptr);
    auto* device = content->getDeviceManager().getCurrentAudioDevice();

    client = std::make_unique<JackTestClient> (serverName, "vornask-rebuild-client", secondsToRecordAtMost);
    ASSERT_TRUE (client->activate (sineFrequency, sineAmplitude));
    ASSERT_TRUE (client->connectPlaybackTo ("Vornask:in_1", "Vornask:in_2"));
    ASSERT_TRUE (client->connectRecordingFrom ("Vornask:out_1", "Vornask:out_2"));

    content->patcherChanged();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return content->getNumProcessorsLoaded() == 2; }, 60000));
    EXPECT_EQ (content->getDeviceManager().getCurrentAudioDevice(), device);

    LiveRecording recording;
    ASSERT_NO_FATAL_FAILURE (recordSettled (recording));
    SCOPED_TRACE (::testing::Message() << recording);
    expectDrySineAndSubOctave (measure (client->getRecording (0), recording));
}

//==============================================================================
namespace
{
    enum class RunCommandStart { started, serverHeldByAnother, notStarted };

    /** Runs the start script without a display on the program given, and waits until it has
        started the program or has ended; output receives what it wrote. */
    RunCommandStart startRunCommand (ChildProcess& run, const std::string& program,
                                     const std::vector<std::pair<std::string, std::string>>& environment,
                                     const std::string& logFile, std::string& output)
    {
        std::remove (logFile.c_str());
        auto withoutDisplay = environment;
        withoutDisplay.emplace_back ("DISPLAY", "");

        if (! run.start ({ "bash", VORNASK_START_APP_SCRIPT, program }, withoutDisplay, logFile))
        {
            output = "the start script could not be run";
            return RunCommandStart::notStarted;
        }

        // The script's own bounds (15 s each for the display and the server) come first.
        waitUntil ([&] { return textOfFile (logFile).find ("vornask: started") != std::string::npos || ! run.isRunning(); }, 90000);
        output = textOfFile (logFile);

        if (output.find ("another run command uses the private JACK server") != std::string::npos)
            return RunCommandStart::serverHeldByAnother;

        return output.find ("vornask: started") != std::string::npos ? RunCommandStart::started : RunCommandStart::notStarted;
    }

    constexpr const char* serverHeldByTheUser =
        "a run command of the user's holds the run command's private JACK server 'vornask-run', which this test needs;"
        " that run is left alone (its processes: fuser -v /tmp/vornask-run.lock)";

    // After Ctrl-C the start script first lets the command in its foreground end (a sleep of
    // up to 5 s before its screenshot, or the picture's conversion), then stops the program,
    // its server and its display, each with up to 8 s from the first signal to SIGKILL.
    constexpr int runCommandEndTimeoutMs = 120000;

    constexpr int turnTimeoutMs = 120000;
    constexpr const char* turnNotGiven =
        "other test processes kept their turn at the run command's server for 120 s (lock file /tmp/vornask-run-tests.lock)";
}

// A server killed after a time-out, or with SIGKILL, leaves its entry in JACK's registry,
// which holds eight: eight killed in a row must lock neither the next test nor the run
// command out of JACK.
TEST (PrivateJackServers, EightKilledServersLockNeitherTheTestsNorTheRunCommandOut)
{
    {
        PrivateJackServer killed;
        for (int i = 0; i < 8; ++i)
        {
            ASSERT_TRUE (killed.start()) << "start " << i + 1 << ": " << killed.getFailure();
            killed.kill();
        }
    }

    {
        PrivateJackServer next;
        ASSERT_TRUE (next.start()) << next.getFailure();
        EXPECT_TRUE (next.hasPort ("system:playback_1"));
    }

    // The run command without a display or sound card starts its own server, once no other
    // test process is using it.
    RunCommandServerTurn turn;
    ASSERT_TRUE (turn.take (turnTimeoutMs)) << turnNotGiven;

    const ScratchFolder shots ("run-shot");
    const auto screenshot = fileOf (shots).getChildFile ("window.png");
    TestLogFile log ("run-command");
    ChildProcess run;
    std::string output;
    const auto start = startRunCommand (run, VORNASK_APP_PATH,
                                        { { "VORNASK_SCREENSHOT", screenshot.getFullPathName().toStdString() } },
                                        log.get(), output);
    if (start == RunCommandStart::serverHeldByAnother)
        GTEST_SKIP() << serverHeldByTheUser;

    ASSERT_EQ (start, RunCommandStart::started) << output;
    ASSERT_NE (output.find ("running on a private JACK server 'vornask-run'"), std::string::npos) << output;
    // The script starts the program without waiting for it, and a busy machine may take
    // minutes to start it.
    EXPECT_TRUE (waitForJackPorts ("vornask-run", { "Vornask:out_2" }, appStartTimeoutMs, [&] { return run.isRunning(); }))
        << (run.isRunning() ? "the application opened no ports on the run command's server in "
                                  + std::to_string (appStartTimeoutMs / 1000) + " s"
                            : std::string ("the run command ended before the application opened its ports"))
        << "; see " << log.get();

    // Ctrl-C ends it all.
    run.signal (SIGINT);
    const auto status = run.waitForExit (runCommandEndTimeoutMs);
    ASSERT_TRUE (status.has_value()) << textOfFile (log.get());
    EXPECT_TRUE (waitUntil ([&] { return ! run.groupHasProcesses(); }, groupEndTimeoutMs))
        << "the run command left processes behind: " << run.groupProcessesLeft();
    EXPECT_FALSE (jackServerHasPort ("vornask-run", "system:playback_1")) << "the run command's server was left running";
}

// A test that needs the run command's server, started while a run command of the user's
// holds it, sees that run and leaves it as it was.
TEST (PrivateJackServers, ARunCommandOfTheUsersHoldingTheServerIsSeenAndLeftAlone)
{
    RunCommandServerTurn turn;
    ASSERT_TRUE (turn.take (turnTimeoutMs)) << turnNotGiven;

    // The user's run, with a stand-in for the program.
    const ScratchFolder shots ("user-run-shot");
    const auto screenshot = fileOf (shots).getChildFile ("window.png");
    TestLogFile userLog ("user-run");
    ChildProcess user;
    std::string userOutput;
    const auto userStart = startRunCommand (user, VORNASK_STAND_IN_WINDOW_PATH,
                                            { { "VORNASK_SCREENSHOT", screenshot.getFullPathName().toStdString() },
                                              { "VORNASK_SCREENSHOT_DELAY", "0" } },
                                            userLog.get(), userOutput);
    if (userStart == RunCommandStart::serverHeldByAnother)
        GTEST_SKIP() << serverHeldByTheUser;

    ASSERT_EQ (userStart, RunCommandStart::started) << userOutput;
    ASSERT_TRUE (waitUntil ([] { return jackServerHasPort ("vornask-run", "system:playback_1"); }, 30000)) << userOutput;

    // Its screenshot, too, is the test's: the script's own place for it is the user's.
    TestLogFile log ("run-command");
    ChildProcess run;
    std::string output;
    EXPECT_EQ (startRunCommand (run, "/bin/true",
                                { { "VORNASK_SCREENSHOT", fileOf (shots).getChildFile ("second.png").getFullPathName().toStdString() } },
                                log.get(), output),
               RunCommandStart::serverHeldByAnother) << output;
    EXPECT_TRUE (run.waitForExit (runCommandEndTimeoutMs).has_value()) << output;

    EXPECT_TRUE (user.isRunning()) << textOfFile (userLog.get());
    EXPECT_TRUE (jackServerHasPort ("vornask-run", "system:playback_1")) << "the user's server was stopped";

    user.signal (SIGINT);
    ASSERT_TRUE (user.waitForExit (runCommandEndTimeoutMs).has_value()) << textOfFile (userLog.get());
    EXPECT_FALSE (jackServerHasPort ("vornask-run", "system:playback_1")) << "the user's run left its server running";
}
