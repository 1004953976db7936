#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "ChildProcess.h"
#include "tests/support/ScratchFolder.h"

namespace VornaskTest
{

/** A JACK server of the test's own, on the dummy driver at 48 kHz with 1024-frame periods,
    real-time where the system allows it.

    The dummy driver keeps time by the clock, and a period whose deadline its thread or a
    client misses is an xrun. Without real-time scheduling a thread on a busy machine waits
    some milliseconds for a core: 2.7 ms periods (128 frames) are then missed many times a
    second, 21 ms ones (1024 frames) seldom. What the tests measure is independent of the
    period: the application takes the server's, and the analysis looks at half-second stretches.

    JACK keeps at most eight servers in its per-user registry and reclaims the entry of a
    server that died without unregistering only when a server of the same name starts. So
    the server takes one of a few fixed names (vornask-test-0 to -3), each held under a lock
    file while in use: parallel test runs never share a name, and a killed server's entry is
    reclaimed by the next server of its name. */
class PrivateJackServer
{
public:
    PrivateJackServer();
    ~PrivateJackServer();

    PrivateJackServer (const PrivateJackServer&) = delete;
    PrivateJackServer& operator= (const PrivateJackServer&) = delete;

    static constexpr int numNames = 4;
    static constexpr int sampleRate = 48000;
    static constexpr int periodFrames = 1024;

    /** Takes a free name (waiting for one at most timeoutMs), starts jackd on it and waits
        until a client can connect. On failure, getFailure() says why. */
    bool start (int timeoutMs = 30000);

    /** Stops the server; its name stays taken until start() or destruction. */
    void stop();

    /** Kills the server without letting it unregister, as a crash or a time-out would. */
    void kill();

    const std::string& getName() const noexcept { return name; }
    const std::string& getLogFile() const noexcept { return logFile; }
    const std::string& getFailure() const noexcept { return failure; }

    /** True when the named port exists on this server. */
    bool hasPort (const std::string& portName) const;

    /** Waits until every named port exists on this server, at most timeoutMs, and no longer
        than stillWorthWaiting holds; true when they all do. */
    bool waitForPorts (const std::vector<std::string>& portNames, int timeoutMs,
                       const std::function<bool()>& stillWorthWaiting) const;

    /** What jackd's output says about a start that failed ("Too many servers" explained). */
    static std::string explainStartFailure (const std::string& jackdOutput);

private:
    bool takeName (int index);
    void releaseName();
    bool startOnTakenName (int timeoutMs);

    ScratchFolder logFolder { "jackd" };
    std::string name, logFile, failure;
    int lockFd = -1;
    ChildProcess process;
};

/** A test's turn at the run command's private JACK server ('vornask-run', which the start
    script takes under /tmp/vornask-run.lock). Test processes that start the run command take
    turns under a lock file of their own: while a test has its turn, whatever else holds the
    server is a run command of the user's, which the test leaves alone. */
class RunCommandServerTurn
{
public:
    RunCommandServerTurn() = default;
    ~RunCommandServerTurn();

    RunCommandServerTurn (const RunCommandServerTurn&) = delete;
    RunCommandServerTurn& operator= (const RunCommandServerTurn&) = delete;

    /** Waits until no other test process has its turn, at most timeoutMs. */
    bool take (int timeoutMs);

    static constexpr const char* serverName = "vornask-run";
    static constexpr const char* serverLockFile = "/tmp/vornask-run.lock";
    static constexpr const char* turnLockFile = "/tmp/vornask-run-tests.lock";

private:
    int lockFd = -1;
};

/** A JACK client of the test: plays a sine on its two outputs and records its two inputs
    into buffers made before it is activated (nothing is allocated in its callback).

    The dummy driver keeps time by the clock, so on a busy machine periods come late and
    clients miss them. Each xrun the server reports, and each period the recording skipped,
    marks the recording as spoiled where it happened; findCleanWindows() gives the parts
    that were delivered without either. */
class JackTestClient
{
public:
    JackTestClient (const std::string& serverName, const std::string& clientName, double maxSecondsToRecord);
    ~JackTestClient();

    bool isOpen() const noexcept { return client != nullptr; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Starts processing: the outputs play the sine, the inputs are recorded once recording is on. */
    bool activate (double sineFrequency, float sineAmplitude);

    /** Connects playback_n to the given input ports, and the given output ports to record_n. */
    bool connectPlaybackTo (const std::string& left, const std::string& right);
    bool connectRecordingFrom (const std::string& left, const std::string& right);

    void setPlaying (bool shouldPlay) noexcept { playing = shouldPlay; }

    /** Starts a new recording from the next period on, up to the length given at construction. */
    void startRecording() noexcept;
    void stopRecording() noexcept { recording = false; }

    /** Frames of the current recording so far (0 until a restarted recording has begun). */
    size_t getNumRecordedFrames() const noexcept { return restartRecording.load() ? 0 : recordedFrames.load(); }
    size_t getMaxFrames() const noexcept { return recordedLeft.size(); }
    bool isRecordingFull() const noexcept { return getNumRecordedFrames() >= getMaxFrames(); }

    /** Waits until at least numFrames are recorded, in real time. */
    bool waitForFrames (size_t numFrames, int timeoutMs) const;

    /** Xruns reported and periods skipped during the current recording. */
    int getNumXruns() const noexcept { return xruns.load() - xrunsAtStart.load(); }
    int getNumGaps() const noexcept { return gaps.load(); }

    /** Starts of as many windows of windowFrames as fit in the current recording so far,
        none of them closer than settleFrames after a spoiled spot, nor shortly before one
        (an xrun is reported a little after it happened). */
    std::vector<size_t> findCleanWindows (size_t windowFrames, size_t settleFrames) const;

    const std::vector<float>& getRecording (int channel) const { return channel == 0 ? recordedLeft : recordedRight; }

private:
    static int processCallback (jack_nframes_t numFrames, void* arg);
    static int xrunCallback (void* arg);
    int process (jack_nframes_t numFrames);

    jack_client_t* client = nullptr;
    jack_port_t* playbackPorts[2] = {};
    jack_port_t* recordPorts[2] = {};
    double sampleRate = 0;

    double frequency = 0;
    float amplitude = 0;
    double phase = 0;

    std::vector<float> recordedLeft, recordedRight;
    std::atomic<bool> playing { true };
    std::atomic<bool> recording { false };
    std::atomic<bool> restartRecording { false };
    std::atomic<size_t> recordedFrames { 0 };

    // Written by the process callback only; a spot is published before the frames after it.
    std::vector<size_t> spoiledAt;
    std::atomic<size_t> numSpoiled { 0 };
    std::atomic<bool> xrunPending { false };
    std::atomic<int> xruns { 0 }, xrunsAtStart { 0 }, gaps { 0 };
    jack_nframes_t nextFrameTime = 0;
    bool hasFrameTime = false;
};

/** True when a JACK server of that name runs and has the named port. */
bool jackServerHasPort (const std::string& serverName, const std::string& portName);

/** PrivateJackServer::waitForPorts on any server, by its name. */
bool waitForJackPorts (const std::string& serverName, const std::vector<std::string>& portNames, int timeoutMs,
                       const std::function<bool()>& stillWorthWaiting);

/** The amplitude of the component at frequency in samples [start, start + count), measured
    through a Hann window. */
double toneAmplitude (const std::vector<float>& samples, size_t start, size_t count,
                      double frequency, double sampleRate);

/** A file with no ALSA configuration: pointed to by ALSA_CONFIG_PATH, ALSA offers no device,
    so a JACK server is the only audio device the application can find. */
std::string emptyAlsaConfigFile();

} // namespace VornaskTest
