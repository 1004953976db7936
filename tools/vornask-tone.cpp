// Writes the plucked bass test tone as a mono WAV of 32-bit floats.
#include "tools/PluckedTone.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
int fail (const std::string& message)
{
    std::fprintf (stderr, "vornask-tone: %s\n", message.c_str());
    return 1;
}
}

int main (int argc, char** argv)
{
    const char* usage = "usage: vornask-tone OUT.wav [--rate HZ] [--seconds-per-note S]";
    vornask::PluckedTone tone;
    std::string path;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // An option given last without a value falls through to the usage failure, as do a second
        // path, an empty argument and any unknown option.
        if ((a == "--rate" || a == "--seconds-per-note") && i + 1 < argc)
        {
            char* end = nullptr;
            const double v = std::strtod (argv[++i], &end);
            const bool isRate = a == "--rate";
            // Refuses trailing text after the number, zero, negatives and NaN; an empty value
            // leaves end at its start and v at 0, so it fails as not positive. A rate must lie
            // from 1000 to 768000.
            if (*end != 0 || ! (v > 0.0) || (isRate ? (v < 1000.0 || v > 768000.0) : v > 600.0))
                return fail ("bad value for " + a + (isRate ? " (1000 to 768000)" : " (up to 600 seconds)"));
            (a == "--rate" ? tone.sampleRate : tone.secondsPerNote) = v;
        }
        else if (path.empty() && ! a.empty() && a[0] != '-')
        {
            path = a;
        }
        else
        {
            return fail (usage);
        }
    }

    if (path.empty())
        return fail (usage);

    SF_INFO info {};
    // libsndfile takes a whole rate, so 44100.4 becomes 44100; writing that back into the tone
    // makes the samples match the header's rate.
    info.samplerate = (int) std::lround (tone.sampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    tone.sampleRate = info.samplerate;

    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return fail ("cannot write " + path + ": " + sf_strerror (nullptr));

    const auto samples = tone.render();
    // The file is 32-bit float, so libsndfile converts the doubles as it writes.
    const auto written = sf_write_double (file, samples.data(), (sf_count_t) samples.size());
    // Closing before the check releases the file even after a short write, and a failed close
    // counts as a failed write.
    if (sf_close (file) != 0 || written != (sf_count_t) samples.size())
        return fail ("cannot write " + path);

    std::printf ("%s\n", path.c_str());
    return 0;
}
