#include "JackTestRig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

namespace VornaskTest
{

namespace
{
    std::string temporaryFolder()
    {
        const char* tmp = std::getenv ("TMPDIR");
        return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    }

    jack_client_t* openClient (const std::string& serverName, const std::string& clientName)
    {
        jack_status_t status {};
        return jack_client_open (clientName.c_str(),
                                 (jack_options_t) (JackNoStartServer | JackServerName | JackUseExactName),
                                 &status, serverName.c_str());
    }

    // libjack prints every failed connection attempt while the server starts up.
    void silentJackError (const char*) {}
    void silentJackInfo (const char*) {}
}

//==============================================================================
PrivateJackServer::PrivateJackServer()
{
    static std::atomic<int> counter { 0 };
    name = "vornask-test-" + std::to_string (::getpid()) + "-" + std::to_string (++counter);
    logFile = temporaryFolder() + "/" + name + ".log";
}

PrivateJackServer::~PrivateJackServer()
{
    stop();

    if (! ::testing::Test::HasFailure())
        std::remove (logFile.c_str());
}

bool PrivateJackServer::start (int timeoutMs)
{
    jack_set_error_function (silentJackError);
    jack_set_info_function (silentJackInfo);

    std::remove (logFile.c_str());

    if (! process.start ({ "jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "128" },
                         { { "JACK_NO_AUDIO_RESERVATION", "1" } }, logFile))
        return false;

    return waitUntil ([this]
    {
        if (! process.isRunning())
            return true;

        if (auto* probe = openClient (name, "vornask-probe-" + std::to_string (::getpid())))
        {
            jack_client_close (probe);
            return true;
        }

        return false;
    }, timeoutMs) && process.isRunning();
}

void PrivateJackServer::stop()
{
    process.stop (5000);
}

bool PrivateJackServer::hasPort (const std::string& portName) const
{
    auto* probe = openClient (name, "vornask-probe-" + std::to_string (::getpid()));
    if (probe == nullptr)
        return false;

    const auto found = jack_port_by_name (probe, portName.c_str()) != nullptr;
    jack_client_close (probe);
    return found;
}

//==============================================================================
JackTestClient::JackTestClient (const std::string& serverName, const std::string& clientName, double maxSecondsToRecord)
{
    client = openClient (serverName, clientName);
    if (client == nullptr)
        return;

    sampleRate = jack_get_sample_rate (client);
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

    jack_set_process_callback (client, processCallback, this);
}

JackTestClient::~JackTestClient()
{
    if (client != nullptr)
    {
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

int JackTestClient::process (jack_nframes_t numFrames)
{
    auto* outLeft = static_cast<float*> (jack_port_get_buffer (playbackPorts[0], numFrames));
    auto* outRight = static_cast<float*> (jack_port_get_buffer (playbackPorts[1], numFrames));
    const auto* inLeft = static_cast<const float*> (jack_port_get_buffer (recordPorts[0], numFrames));
    const auto* inRight = static_cast<const float*> (jack_port_get_buffer (recordPorts[1], numFrames));

    const auto increment = 2.0 * M_PI * frequency / sampleRate;
    const auto gain = playing.load() ? amplitude : 0.0f;

    for (jack_nframes_t i = 0; i < numFrames; ++i)
    {
        const auto value = gain * (float) std::sin (phase);
        outLeft[i] = value;
        outRight[i] = value;
        phase = std::fmod (phase + increment, 2.0 * M_PI);
    }

    // The count is reset before the flag clears, so a waiting test never sees an old count.
    if (restartRecording.load())
    {
        recordedFrames = 0;
        restartRecording = false;
    }

    if (recording.load())
    {
        const auto done = recordedFrames.load();
        const auto room = recordedLeft.size() - done;
        const auto count = std::min ((size_t) numFrames, room);

        for (size_t i = 0; i < count; ++i)
        {
            recordedLeft[done + i] = inLeft[i];
            recordedRight[done + i] = inRight[i];
        }

        recordedFrames = done + count;
    }

    return 0;
}

//==============================================================================
double toneAmplitude (const std::vector<float>& samples, size_t start, size_t count,
                      double frequency, double sampleRate)
{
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
    // Made once per test process (the test main removes it); the programs a test starts
    // read the same file.
    static const auto path = []
    {
        const auto p = temporaryFolder() + "/vornask-test-empty-alsa-" + std::to_string (::getpid()) + ".conf";
        if (auto* f = std::fopen (p.c_str(), "w"))
            std::fclose (f);
        return p;
    }();

    return path;
}

} // namespace VornaskTest
