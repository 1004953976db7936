/*
 * Test support for JACK: a private jackd running the dummy driver, waits for clients and ports,
 * and a client that plays a sine tone while recording two channels. PrivateJackServer locks a
 * machine-wide name "vornask-test-<n>" by flock on a /tmp file and starts jackd through
 * ChildProcess. The server counts as up once a probe client connects. JackTestClient's process
 * callback runs on JACK's thread: it writes the tone, records input and notes spots spoiled by
 * xruns or skipped periods. findCleanWindows, on the test thread, turns those spots into recording
 * windows that avoid them.
 */
#include "JackTestRig.h"
#include "TestLogFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace VornaskTest
{

namespace
{
    // The server is never started here, and the call fails if the exact client name is already
    // taken. The status is discarded, so callers see only null.
    jack_client_t* openClient (const std::string& serverName, const std::string& clientName)
    {
        jack_status_t status {};
        return jack_client_open (clientName.c_str(),
                                 (jack_options_t) (JackNoStartServer | JackServerName | JackUseExactName),
                                 &status, serverName.c_str());
    }

    // This text is used in the explanation given to the user and is also searched for in a failure
    // to stop trying further names.
    constexpr const char* registryFullText = "JACK's registry of servers is full";

    // libjack prints every failed connection attempt while the server starts up.
    void silentJackError (const char*) {}
    void silentJackInfo (const char*) {}
}

//==============================================================================
PrivateJackServer::PrivateJackServer() = default;

// jackd is stopped before the lock is released, so no other test process can take the name while
// this server still runs. The logs are kept only when the test has failed.
PrivateJackServer::~PrivateJackServer()
{
    stop();
    releaseName();

    if (::testing::Test::HasFailure())
        logFolder.keep();
}

bool PrivateJackServer::takeName (int index)
{
    // The names count machine-wide, as JACK's registry does, so the lock files do not follow TMPDIR.
    const auto candidate = "vornask-test-" + std::to_string (index);
    const auto lockPath = "/tmp/" + candidate + ".lock";

    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to jackd and the other
    // programs started.
    const auto fd = ::open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;

    // The lock goes with the process, however it ends.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return false;
    }

    lockFd = fd;
    name = candidate;
    logFile = logFolder.getChild (name + ".log");
    return true;
}

void PrivateJackServer::releaseName()
{
    // Closing the descriptor drops the flock.
    if (lockFd >= 0)
        ::close (lockFd);

    lockFd = -1;
}

bool PrivateJackServer::start (int timeoutMs)
{
    jack_set_error_function (silentJackError);
    jack_set_info_function (silentJackInfo);

    // Any server from an earlier start is stopped first, but a name still held is kept so it can
    // be retried.
    stop();
    failure.clear();

    // A name already held is tried first: the entry a killed server left under it is reclaimed.
    if (lockFd >= 0 && startOnTakenName (timeoutMs))
        return true;

    releaseName();

    // One deadline covers the whole search, over every name and every retry.
    const auto end = monotonicMs() + timeoutMs;
    std::string reasons;

    for (;;)
    {
        bool anyFree = false;

        // The names are tried in order, and a name whose lock another process holds is skipped.
        for (int i = 0; i < numNames; ++i)
        {
            if (! takeName (i))
                continue;

            anyFree = true;

            // Each attempt gets the time left, but never less than 1 s, so a name freed late still
            // has a fair try.
            if (startOnTakenName ((int) std::max (1000.0, end - monotonicMs())))
                return true;

            reasons += "\n  " + name + ": " + failure;
            releaseName();

            // A full registry refuses every name alike.
            if (failure.find (registryFullText) != std::string::npos)
                break;
        }

        // Once some name could be locked, a failure there came from jackd and waiting would not
        // help. Only when other processes held every name does the loop sleep and retry until the
        // deadline.
        if (anyFree)
        {
            failure = "jackd did not start on any free name:" + reasons;
            return false;
        }

        if (monotonicMs() > end)
        {
            failure = "every private JACK server name (vornask-test-0 to -" + std::to_string (numNames - 1)
                      + ") stayed in use by other test processes (lock files /tmp/vornask-test-<n>.lock)";
            return false;
        }

        sleepMs (100);
    }
}

bool PrivateJackServer::startOnTakenName (int timeoutMs)
{
    // The old log is removed because the process appends to it; otherwise an earlier run's last
    // line could be read as the reason for this failure.
    std::remove (logFile.c_str());

    // Real-time scheduling where the system grants it (jackd and its clients go on without it
    // where it does not): on a busy machine it keeps the clock-driven periods on time.
    if (! process.start ({ "jackd", "-n", name, "--realtime", "-d", "dummy",
                           "-r", std::to_string (sampleRate), "-p", std::to_string (periodFrames) },
                         { { "JACK_NO_AUDIO_RESERVATION", "1" } }, logFile))
    {
        failure = "jackd could not be run";
        return false;
    }

    // Waiting ends as soon as jackd ends, since no client can connect then. The isRunning check
    // after the wait separates that case from success.
    const auto connected = waitUntil ([this]
    {
        if (! process.isRunning())
            return true;

        // The probe's name includes the process ID, so probes from several test processes do not
        // clash under JackUseExactName.
        if (auto* probe = openClient (name, "vornask-probe-" + std::to_string (::getpid())))
        {
            jack_client_close (probe);
            return true;
        }

        return false;
    }, timeoutMs) && process.isRunning();

    if (connected)
        return true;

    const std::string output = textOfFile (logFile);

    failure = (process.isRunning() ? "no client could connect within " + std::to_string (timeoutMs) + " ms"
                                   : std::string ("jackd ended"))
              + "; " + explainStartFailure (output) + " (log: " + logFile + ")";
    // jackd is stopped after a failure so the name can be retried or released.
    process.stop (5000);
    return false;
}

std::string PrivateJackServer::explainStartFailure (const std::string& output)
{
    if (output.find ("Too many servers") != std::string::npos)
        return std::string (registryFullText) + ": it keeps at most 8, and a server that died without "
               "unregistering keeps its entry until a server of the same name starts again. Start servers "
               "under the names of the dead ones, or remove /dev/shm/jack-shm-registry while no JACK server runs";

    // The last line jackd wrote is usually the reason.
    auto text = output;
    // Trailing line ends are stripped, then the text after the last remaining newline is kept.
    // "a\nb\n" gives "b", and text with no newline is taken whole.
    while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto lastLine = text.substr (text.find_last_of ('\n') == std::string::npos ? 0 : text.find_last_of ('\n') + 1);
    return lastLine.empty() ? "jackd said nothing" : "jackd said: " + lastLine;
}

void PrivateJackServer::stop()
{
    process.stop (5000);
}

// SIGKILL goes to jackd alone, so it ends without unregistering; stop then ends the rest of its
// process group.
void PrivateJackServer::kill()
{
    process.signal (SIGKILL);
    process.waitForExit (5000);
    process.stop (5000);
}

bool PrivateJackServer::hasPort (const std::string& portName) const
{
    return jackServerHasPort (name, portName);
}

bool PrivateJackServer::waitForPorts (const std::vector<std::string>& portNames, int timeoutMs,
                                      const std::function<bool()>& stillWorthWaiting) const
{
    return waitForJackPorts (name, portNames, timeoutMs, stillWorthWaiting);
}

// A false answer from stillWorthWaiting ends the wait early, and the result is whether the ports
// were found by then.
bool waitForJackPorts (const std::string& serverName, const std::vector<std::string>& portNames, int timeoutMs,
                       const std::function<bool()>& stillWorthWaiting)
{
    // One client looks, now and then: every client opened is work for the server (its
    // shared memory, sockets and graph), which a program starting on it would wait behind.
    jack_client_t* watcher = nullptr;
    bool found = false;

    waitUntil ([&]
    {
        // Opening is retried on each turn until the server accepts a client, and the same watcher
        // is then reused.
        if (watcher == nullptr)
            watcher = openClient (serverName, "vornask-port-watch-" + std::to_string (::getpid()));

        found = watcher != nullptr
                && std::all_of (portNames.begin(), portNames.end(), [watcher] (const std::string& portName)
                                { return jack_port_by_name (watcher, portName.c_str()) != nullptr; });

        if (found || ! stillWorthWaiting())
            return true;

        // This 100 ms sleep comes on top of waitUntil's own 10 ms step.
        sleepMs (100);
        return false;
    }, timeoutMs);

    if (watcher != nullptr)
        jack_client_close (watcher);

    return found;
}

bool jackServerHasPort (const std::string& serverName, const std::string& portName)
{
    auto* probe = openClient (serverName, "vornask-probe-" + std::to_string (::getpid()));
    if (probe == nullptr)
        return false;

    const auto found = jack_port_by_name (probe, portName.c_str()) != nullptr;
    jack_client_close (probe);
    return found;
}

//==============================================================================
RunCommandServerTurn::~RunCommandServerTurn()
{
    if (lockFd >= 0)
        ::close (lockFd);
}

bool RunCommandServerTurn::take (int timeoutMs)
{
    // A turn already held is kept until the object is destroyed, so a second take costs nothing.
    if (lockFd >= 0)
        return true;

    // Not inherited: the run command and the server it starts must not hold the turn.
    const auto fd = ::open (turnLockFile, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;

    // A non-blocking flock is polled so that the wait can end after timeoutMs.
    if (! waitUntil ([fd] { return ::flock (fd, LOCK_EX | LOCK_NB) == 0; }, timeoutMs))
    {
        ::close (fd);
        return false;
    }

    lockFd = fd;
    return true;
}

//==============================================================================
JackTestClient::JackTestClient (const std::string& serverName, const std::string& clientName, double maxSecondsToRecord)
{
    // If the client cannot be opened, the object stays inert: activate and both connect calls
    // return false.
    client = openClient (serverName, clientName);
    if (client == nullptr)
        return;

    sampleRate = jack_get_sample_rate (client);
    // Both buffers are sized for the longest recording here, so the callback never allocates; 2 s
    // at 48000 Hz gives 96000 frames each.
    const auto frames = (size_t) std::ceil (maxSecondsToRecord * sampleRate);
    recordedLeft.assign (frames, 0.0f);
    recordedRight.assign (frames, 0.0f);

    const char* playbackNames[] = { "playback_1", "playback_2" };
    const char* recordNames[] = { "record_1", "record_2" };

    for (int c = 0; c < 2; ++c)
    {
        playbackPorts[c] = jack_port_register (client, playbackNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recordPorts[c] = jack_port_register (client, recordNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    // There is room for one spoiled spot per 16 frames, plus 16; spots beyond that are not
    // recorded.
    spoiledAt.assign (frames / 16 + 16, 0);

    // The callbacks are set before activate, which is when JACK starts calling them.
    jack_set_process_callback (client, processCallback, this);
    jack_set_xrun_callback (client, xrunCallback, this);
}

JackTestClient::~JackTestClient()
{
    if (client != nullptr)
    {
        // The client is deactivated before it is closed, so the process callback has stopped
        // running first.
        jack_deactivate (client);
        jack_client_close (client);
    }
}

bool JackTestClient::activate (double sineFrequency, float sineAmplitude)
{
    frequency = sineFrequency;
    amplitude = sineAmplitude;
    return client != nullptr && jack_activate (client) == 0;
}

bool JackTestClient::connectPlaybackTo (const std::string& left, const std::string& right)
{
    return client != nullptr
           && jack_connect (client, jack_port_name (playbackPorts[0]), left.c_str()) == 0
           && jack_connect (client, jack_port_name (playbackPorts[1]), right.c_str()) == 0;
}

bool JackTestClient::connectRecordingFrom (const std::string& left, const std::string& right)
{
    return client != nullptr
           && jack_connect (client, left.c_str(), jack_port_name (recordPorts[0])) == 0
           && jack_connect (client, right.c_str(), jack_port_name (recordPorts[1])) == 0;
}

void JackTestClient::startRecording() noexcept
{
    // The counters are not cleared here. The callback clears them at the start of its next period,
    // before it records anything.
    recording = false;
    restartRecording = true;
    recording = true;
}

bool JackTestClient::waitForFrames (size_t numFrames, int timeoutMs) const
{
    return waitUntil ([&] { return getNumRecordedFrames() >= numFrames; }, timeoutMs);
}

int JackTestClient::processCallback (jack_nframes_t numFrames, void* arg)
{
    return static_cast<JackTestClient*> (arg)->process (numFrames);
}

int JackTestClient::xrunCallback (void* arg)
{
    auto& self = *static_cast<JackTestClient*> (arg);
    // xruns counts every xrun, and xrunPending marks the next recorded period as spoiled.
    ++self.xruns;
    self.xrunPending = true;
    return 0;
}

int JackTestClient::process (jack_nframes_t numFrames)
{
    auto* outLeft = static_cast<float*> (jack_port_get_buffer (playbackPorts[0], numFrames));
    auto* outRight = static_cast<float*> (jack_port_get_buffer (playbackPorts[1], numFrames));
    const auto* inLeft = static_cast<const float*> (jack_port_get_buffer (recordPorts[0], numFrames));
    const auto* inRight = static_cast<const float*> (jack_port_get_buffer (recordPorts[1], numFrames));

    // This is the phase step per frame: 1000 Hz at 48000 Hz is about 0.131 rad. fmod keeps the
    // phase within one turn, so it loses no precision over a long run.
    const auto increment = 2.0 * M_PI * frequency / sampleRate;
    // While not playing, the output is silent but the phase still advances.
    const auto gain = playing.load() ? amplitude : 0.0f;

    for (jack_nframes_t i = 0; i < numFrames; ++i)
    {
        const auto value = gain * (float) std::sin (phase);
        outLeft[i] = value;
        outRight[i] = value;
        phase = std::fmod (phase + increment, 2.0 * M_PI);
    }

    // A period this client was not run for shows as a jump in the server's frame time.
    const auto frameTime = jack_last_frame_time (client);
    // A period of 256 frames at frame time 1000 expects the next period at 1256. A call at 1512
    // means one period was not run for this client.
    const auto skipped = hasFrameTime && frameTime != nextFrameTime;
    nextFrameTime = frameTime + numFrames;
    hasFrameTime = true;

    // The count is reset before the flag clears, so a waiting test never sees an old count.
    if (restartRecording.load())
    {
        recordedFrames = 0;
        numSpoiled = 0;
        gaps = 0;
        // xrunsAtStart keeps the count from before this recording, so xruns can be counted from
        // the start of the recording.
        xrunsAtStart = xruns.load();
        restartRecording = false;
    }

    if (recording.load())
    {
        const auto done = recordedFrames.load();
        // room is 0 once the buffer is full; after that no frames are stored, but gaps are still
        // counted.
        const auto room = recordedLeft.size() - done;
        const auto count = std::min ((size_t) numFrames, room);

        if (skipped)
            ++gaps;

        // The spot is the index of this period's first recorded frame, and it is noted only when
        // the period adds frames.
        if ((xrunPending.exchange (false) || skipped) && count > 0)
        {
            const auto spot = numSpoiled.load();
            if (spot < spoiledAt.size())
            {
                spoiledAt[spot] = done;
                numSpoiled = spot + 1;
            }
        }

        for (size_t i = 0; i < count; ++i)
        {
            recordedLeft[done + i] = inLeft[i];
            recordedRight[done + i] = inRight[i];
        }

        // The count is published after the samples are written, so a reader that sees it can read
        // those frames.
        recordedFrames = done + count;
    }

    return 0;
}

std::vector<size_t> JackTestClient::findCleanWindows (size_t windowFrames, size_t settleFrames) const
{
    // Frames first: every spot before them is published by then.
    const auto frames = getNumRecordedFrames();
    // The count is capped at the spoiledAt capacity.
    const auto count = std::min (numSpoiled.load(), spoiledAt.size());

    // An xrun is reported on another thread, some periods after it happened.
    const auto reportDelay = (size_t) (0.1 * sampleRate);
    auto spots = std::vector<size_t> (spoiledAt.begin(), spoiledAt.begin() + (std::ptrdiff_t) count);
    spots.push_back (frames + reportDelay); // the end, as if spoiled: what follows is not yet known
    std::sort (spots.begin(), spots.end());

    std::vector<size_t> starts;
    size_t cleanFrom = 0;

    for (const auto spot : spots)
    {
        // Frames within reportDelay before a spot are not trusted. At 48000 Hz reportDelay is
        // 4800, so a spot at 20000 leaves frames clean up to 15200.
        const auto cleanTo = spot > reportDelay ? spot - reportDelay : 0;

        // Windows are laid end to end from cleanFrom. Windows of 4800 frames from 0 up to 15200
        // start at 0, 4800 and 9600.
        for (auto start = cleanFrom; start + windowFrames <= cleanTo; start += windowFrames)
            starts.push_back (start);

        // settleFrames more frames are skipped after each spot before a new window may start.
        cleanFrom = std::max (cleanFrom, spot + settleFrames);
    }

    return starts;
}

//==============================================================================
double toneAmplitude (const std::vector<float>& samples, size_t start, size_t count,
                      double frequency, double sampleRate)
{
    // A Hann-windowed DFT at one frequency. Dividing twice the magnitude by the window's sum makes
    // a whole number of cycles of amplitude A read as A. count must be at least 2, and start +
    // count must lie within samples.
    double re = 0, im = 0, windowSum = 0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) (count - 1));
        const auto angle = 2.0 * M_PI * frequency * (double) i / sampleRate;
        const auto value = window * (double) samples[start + i];
        re += value * std::cos (angle);
        im -= value * std::sin (angle);
        windowSum += window;
    }

    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

std::string emptyAlsaConfigFile()
{
    // Made once per test process, and gone with it; the programs a test starts read the same file.
    static const ScratchFolder folder ("alsa");
    // The file is created once, on the first call; later calls return the same path.
    static const auto path = []
    {
        const auto p = folder.getChild ("empty.conf");
        if (auto* f = std::fopen (p.c_str(), "w"))
            std::fclose (f);
        return p;
    }();

    return path;
}

} // namespace VornaskTest
