#include "tools/RenderCommand.h"

#include "tools/MidiScript.h"
#include "tools/NoDenormals.h"
#include "tools/PatchRenderer.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace VornaskTools
{

namespace
{
    constexpr std::size_t largestBlock = 1u << 20;

    bool parseNumber (const std::string& text, double& value)
    {
        if (text.empty())
            return false;

        char* end = nullptr;
        errno = 0;
        value = std::strtod (text.c_str(), &end);
        return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite (value);
    }

    std::size_t parseBlockSize (const std::string& text)
    {
        double v = 0.0;
        if (! parseNumber (text, v) || v < 1.0 || v > (double) largestBlock || std::floor (v) != v)
            throw RenderError ("bad block size '" + text + "': give a whole number from 1 to "
                               + std::to_string (largestBlock));
        return (std::size_t) v;
    }

    struct SndfileCloser
    {
        void operator() (SNDFILE* f) const noexcept { sf_close (f); }
    };

    using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;
}

const char* getRenderUsage() noexcept
{
    return "usage: vornask-render IN.wav OUT.wav [--block N] [--set ID=VALUE]... [--midi FILE]";
}

RenderSettings parseRenderArguments (const std::vector<std::string>& arguments)
{
    RenderSettings settings;
    std::vector<std::string> paths;

    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];

        auto valueOf = [&] () -> const std::string&
        {
            if (i + 1 >= arguments.size())
                throw RenderError ("missing value after " + a + "; " + getRenderUsage());
            return arguments[++i];
        };

        if (a == "--block")
        {
            settings.blockSize = parseBlockSize (valueOf());
        }
        else if (a == "--set")
        {
            const auto& assignment = valueOf();
            const auto eq = assignment.find ('=');
            if (eq == std::string::npos || eq == 0)
                throw RenderError ("bad --set '" + assignment + "': expected ID=VALUE");

            double v = 0.0;
            const auto valueText = assignment.substr (eq + 1);
            if (! parseNumber (valueText, v))
                throw RenderError ("bad value '" + valueText + "' for parameter " + assignment.substr (0, eq));

            settings.parameterValues.emplace_back (assignment.substr (0, eq), v);
        }
        else if (a == "--midi")
        {
            settings.midiPath = valueOf();
        }
        else if (a.size() > 1 && a[0] == '-')
        {
            throw RenderError ("unknown option " + a + "; " + getRenderUsage());
        }
        else
        {
            paths.push_back (a);
        }
    }

    if (paths.size() != 2)
        throw RenderError (getRenderUsage());

    settings.inputPath = paths[0];
    settings.outputPath = paths[1];
    return settings;
}

std::uint64_t renderFile (const RenderSettings& settings)
{
    SF_INFO inInfo {};
    SoundFile in (sf_open (settings.inputPath.c_str(), SFM_READ, &inInfo));
    if (in == nullptr)
        throw RenderError ("cannot read " + settings.inputPath + ": " + sf_strerror (nullptr));

    if (inInfo.channels != 1 && inInfo.channels != 2)
        throw RenderError (settings.inputPath + " has " + std::to_string (inInfo.channels)
                           + " channels; give a mono or stereo file");

    if (inInfo.samplerate <= 0)
        throw RenderError (settings.inputPath + " has no valid sample rate");

    std::vector<TimedMidiMessage> midi;
    if (! settings.midiPath.empty())
    {
        std::ifstream midiFile (settings.midiPath);
        if (! midiFile)
            throw RenderError ("cannot read " + settings.midiPath);

        try
        {
            midi = parseMidiScript (midiFile, settings.midiPath);
        }
        catch (const std::runtime_error& e)
        {
            throw RenderError (e.what());
        }
    }

    const double rate = (double) inInfo.samplerate;
    const std::size_t blockSize = settings.blockSize;
    PatchRenderer renderer (rate, blockSize);

    for (const auto& [id, value] : settings.parameterValues)
    {
        const auto index = renderer.findParameter (id);
        if (! index)
            throw RenderError ("unknown parameter id '" + id + "'");
        renderer.setParameter (*index, value);
    }

    SF_INFO outInfo {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    SoundFile out (sf_open (settings.outputPath.c_str(), SFM_WRITE, &outInfo));
    if (out == nullptr)
        throw RenderError ("cannot write " + settings.outputPath + ": " + sf_strerror (nullptr));

    const auto channels = (std::size_t) inInfo.channels;
    std::vector<double> interleavedIn (blockSize * channels), in0 (blockSize), in1 (blockSize);
    std::vector<double> out0 (blockSize), out1 (blockSize), interleavedOut (blockSize * 2);

    std::uint64_t position = 0;
    ScopedNoDenormals noDenormals;

    for (;;)
    {
        const auto got = sf_readf_double (in.get(), interleavedIn.data(), (sf_count_t) blockSize);
        if (got < 0)
            throw RenderError ("cannot read " + settings.inputPath + ": " + sf_strerror (in.get()));
        if (got == 0)
            break;

        const auto n = (std::size_t) got;
        for (std::size_t i = 0; i < n; ++i)
        {
            in0[i] = interleavedIn[i * channels];
            in1[i] = interleavedIn[i * channels + channels - 1];   // a mono file feeds both inputs
        }

        renderer.renderBlock (in0.data(), in1.data(), out0.data(), out1.data(), n, position,
                              midi.data(), midi.size());

        for (std::size_t i = 0; i < n; ++i)
        {
            interleavedOut[2 * i] = out0[i];
            interleavedOut[2 * i + 1] = out1[i];
        }

        if (sf_writef_double (out.get(), interleavedOut.data(), (sf_count_t) n) != (sf_count_t) n)
            throw RenderError ("cannot write " + settings.outputPath + ": " + sf_strerror (out.get()));

        position += n;
    }

    if (sf_error (in.get()) != SF_ERR_NO_ERROR)
        throw RenderError ("cannot read " + settings.inputPath + ": " + sf_strerror (in.get()));

    // Closing writes the header; a failure there means a broken file.
    if (sf_close (out.release()) != 0)
        throw RenderError ("cannot finish " + settings.outputPath);

    return position;
}

} // namespace VornaskTools
