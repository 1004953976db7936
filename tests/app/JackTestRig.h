#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "ChildProcess.h"

namespace VornaskTest
{

/** A JACK server of the test's own, on the dummy driver at 48 kHz with 128-frame periods.
    Its name is unique to the process and the instance, so parallel test runs never meet. */
class PrivateJackServer
{
public:
    PrivateJackServer();
    ~PrivateJackServer();

    /** Starts jackd and waits until a client can connect. */
    bool start (int timeoutMs = 15000);
    void stop();

    const std::string& getName() const noexcept { return name; }
    const std::string& getLogFile() const noexcept { return logFile; }

    /** True when the named port exists on this server. */
    bool hasPort (const std::string& portName) const;

private:
    std::string name, logFile;
    ChildProcess process;
};

/** A JACK client of the test: plays a sine on its two outputs and records its two inputs
    into buffers made before it is activated (nothing is allocated in its callback). */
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

    /** Waits until at least numFrames are recorded, in real time. */
    bool waitForFrames (size_t numFrames, int timeoutMs) const;

    const std::vector<float>& getRecording (int channel) const { return channel == 0 ? recordedLeft : recordedRight; }

private:
    static int processCallback (jack_nframes_t numFrames, void* arg);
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
};

/** The amplitude of the component at frequency in samples [start, start + count), measured
    through a Hann window. */
double toneAmplitude (const std::vector<float>& samples, size_t start, size_t count,
                      double frequency, double sampleRate);

/** A file with no ALSA configuration: pointed to by ALSA_CONFIG_PATH, ALSA offers no device,
    so a JACK server is the only audio device the application can find. */
std::string emptyAlsaConfigFile();

} // namespace VornaskTest
