#include "tools/RenderCommand.h"

#include "tools/MidiScript.h"
#include "tools/NoDenormals.h"
#include "tools/PatchRenderer.h"
#include "tools/ShortText.h"

#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>

namespace vornask
{

namespace
{
    constexpr std::size_t largestBlock = 1u << 20;

    // Large enough that reading and writing cost few system calls per second of audio,
    // small enough that the buffers stay about a megabyte whatever the file's length.
    constexpr std::size_t chunkTarget = 1u << 16;

    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    /** Decimal notation over the whole token: an optional sign, digits with an optional
        point, an optional exponent. No spaces, no hexadecimal, no inf or nan words. */
    bool isDecimalNumber (const std::string& text) noexcept
    {
        std::size_t i = 0;
        const auto n = text.size();
        const auto skipDigits = [&] { const auto from = i; while (i < n && isDigit (text[i])) ++i; return i - from; };

        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;

        auto digits = skipDigits();

        if (i < n && text[i] == '.')
        {
            ++i;
            digits += skipDigits();
        }

        if (digits == 0)
            return false;

        if (i < n && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;

            if (i < n && (text[i] == '+' || text[i] == '-'))
                ++i;

            if (skipDigits() == 0)
                return false;
        }

        return i == n;
    }

    /** Any finite number in decimal notation; one too small for a double reads as the
        nearest it holds (down to 0), one too large is refused. */
    bool parseNumber (const std::string& text, double& value)
    {
        if (! isDecimalNumber (text))
            return false;

        value = std::strtod (text.c_str(), nullptr);
        return std::isfinite (value);
    }

    bool isValidBlockSize (std::size_t size) noexcept { return size >= 1 && size <= largestBlock; }

    RenderError badBlockSize (const std::string& text)
    {
        return RenderError ("bad block size '" + quotedPrefix (text) + "': give a whole number from 1 to "
                            + std::to_string (largestBlock) + " in decimal digits");
    }

    std::size_t parseBlockSize (const std::string& text)
    {
        const bool allDigits = ! text.empty() && text.size() <= 8
                               && std::all_of (text.begin(), text.end(), isDigit);
        const auto size = allDigits ? std::stoul (text) : 0;

        if (! isValidBlockSize (size))
            throw badBlockSize (text);
        return size;
    }

    /** The same file on the same device: writing the output would destroy the input. */
    bool isSameFile (const std::string& a, const std::string& b)
    {
        struct stat first {}, second {};
        return ::stat (a.c_str(), &first) == 0 && ::stat (b.c_str(), &second) == 0
            && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    /** What a RIFF WAVE file's header says, as far as the renderer checks it. */
    struct WavHeader
    {
        bool hasFormat = false;
        std::uint32_t sampleRate = 0;
        bool hasData = false;
        std::uint64_t dataOffset = 0;   // of the data chunk's first byte
        std::uint32_t dataSize = 0;     // as the chunk's header gives it
    };

    /** Walks a bounded number of chunks to the format and the data chunk; what is not
        reached (or a file that is no WAV) stays unset. */
    WavHeader readWavHeader (const std::string& path)
    {
        WavHeader result;
        std::ifstream file (path, std::ios::binary);
        char riff[12] = {};

        if (! file.read (riff, sizeof (riff)) || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (riff + 8, "WAVE", 4) != 0)
            return result;

        const auto readU32 = [] (const unsigned char* b) { return (std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8)
                                                                 | ((std::uint32_t) b[2] << 16) | ((std::uint32_t) b[3] << 24); };

        for (int chunk = 0; chunk < 64 && ! (result.hasFormat && result.hasData); ++chunk)
        {
            unsigned char header[8];

            if (! file.read (reinterpret_cast<char*> (header), sizeof (header)))
                break;

            const auto size = readU32 (header + 4);
            std::streamoff skip = (std::streamoff) size + (size & 1);

            if (std::memcmp (header, "fmt ", 4) == 0 && ! result.hasFormat)
            {
                unsigned char format[8];

                if (size < sizeof (format) || ! file.read (reinterpret_cast<char*> (format), sizeof (format)))
                    break;

                result.hasFormat = true;
                result.sampleRate = readU32 (format + 4);
                skip -= (std::streamoff) sizeof (format);
            }
            else if (std::memcmp (header, "data", 4) == 0 && ! result.hasData)
            {
                result.hasData = true;
                result.dataOffset = (std::uint64_t) file.tellg();
                result.dataSize = size;
            }

            file.seekg (skip, std::ios::cur);
        }

        return result;
    }

    /** What is wrong with a file that libsndfile refuses as an incomplete description:
        a WAV header's sample rate of 0, or one past the largest signed 32-bit value (which
        libsndfile reads as negative). Empty when the header says nothing of the kind. */
    std::string describeBadWavRate (const std::string& path)
    {
        const auto header = readWavHeader (path);
        const auto rate = header.sampleRate;

        if (header.hasFormat && (rate == 0 || rate > (std::uint32_t) INT32_MAX))
            return "its header gives the sample rate " + std::to_string (rate)
                   + "; a rate must be from 1 to " + std::to_string (INT32_MAX) + " Hz";
        return {};
    }

    /** A WAV whose data chunk promises more bytes than the file holds, such as a recording
        that was cut off: libsndfile reads what is there without a word. Empty otherwise. */
    std::string describeCutOffWav (const std::string& path, std::uint64_t framesRendered)
    {
        const auto header = readWavHeader (path);
        struct stat info {};

        if (! header.hasData || ::stat (path.c_str(), &info) != 0)
            return {};

        const auto fileSize = (std::uint64_t) info.st_size;
        const auto present = fileSize > header.dataOffset ? fileSize - header.dataOffset : 0;

        if (header.dataSize <= present)
            return {};

        return path + " is cut off: its header promises " + std::to_string (header.dataSize) + " bytes of audio, the file holds "
               + std::to_string (present) + " (" + std::to_string (header.dataSize - present) + " missing); the "
               + std::to_string (framesRendered) + " frames present were rendered";
    }

    /** Opens the MIDI script, refusing what is not a regular file (a device or a pipe can
        feed one endless line). */
    std::vector<TimedMidiMessage> readMidiFile (const std::string& path)
    {
        struct stat info {};

        if (::stat (path.c_str(), &info) != 0)
            throw RenderError ("cannot read " + path + ": " + std::strerror (errno));

        if (! S_ISREG (info.st_mode))
            throw RenderError ("cannot read " + path + ": not a regular file");

        std::ifstream midiFile (path);
        if (! midiFile)
            throw RenderError ("cannot read " + path);

        try
        {
            return parseMidiScript (midiFile, path);
        }
        catch (const std::runtime_error& e)
        {
            throw RenderError (e.what());
        }
    }

    struct SndfileCloser
    {
        void operator() (SNDFILE* f) const noexcept { sf_close (f); }
    };

    using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;
}

std::size_t getRenderChunkFrames (std::size_t blockSize) noexcept
{
    if (blockSize == 0 || blockSize >= chunkTarget)
        return blockSize;
    return chunkTarget / blockSize * blockSize;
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
                throw RenderError ("missing value after " + quotedPrefix (a) + "; " + getRenderUsage());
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
                throw RenderError ("bad --set '" + quotedPrefix (assignment) + "': expected ID=VALUE");

            double v = 0.0;
            const auto valueText = assignment.substr (eq + 1);
            if (! parseNumber (valueText, v))
                throw RenderError ("bad value '" + quotedPrefix (valueText) + "' for parameter " + quotedPrefix (assignment.substr (0, eq))
                                   + ": give a finite number in decimal notation");

            settings.parameterValues.emplace_back (assignment.substr (0, eq), v);
        }
        else if (a == "--midi")
        {
            settings.midiPath = valueOf();
        }
        else if (a.size() > 1 && a[0] == '-')
        {
            throw RenderError ("unknown option " + quotedPrefix (a) + "; " + getRenderUsage());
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

RenderOutcome renderFile (const RenderSettings& settings)
{
    if (! isValidBlockSize (settings.blockSize))
        throw badBlockSize (std::to_string (settings.blockSize));

    SF_INFO inInfo {};
    SoundFile in (sf_open (settings.inputPath.c_str(), SFM_READ, &inInfo));
    if (in == nullptr)
    {
        const std::string reason = sf_strerror (nullptr);
        const auto badRate = describeBadWavRate (settings.inputPath);
        throw RenderError ("cannot read " + settings.inputPath + ": " + (badRate.empty() ? reason : badRate));
    }

    for (const auto* input : { &settings.inputPath, &settings.midiPath })
        if (! input->empty() && isSameFile (*input, settings.outputPath))
            throw RenderError ("the output " + settings.outputPath + " is the input file " + *input
                               + "; writing it would destroy the input");

    if (inInfo.channels != 1 && inInfo.channels != 2)
        throw RenderError (settings.inputPath + " has " + std::to_string (inInfo.channels)
                           + " channels; give a mono or stereo file");

    if (inInfo.samplerate <= 0)
        throw RenderError (settings.inputPath + " has no valid sample rate");

    std::vector<TimedMidiMessage> midi;
    if (! settings.midiPath.empty())
        midi = readMidiFile (settings.midiPath);

    const double rate = (double) inInfo.samplerate;
    const std::size_t blockSize = settings.blockSize;
    PatchRenderer renderer (rate, blockSize);

    for (const auto& [id, value] : settings.parameterValues)
    {
        const auto index = renderer.findParameter (id);
        if (! index)
            throw RenderError ("unknown parameter id '" + quotedPrefix (id) + "'");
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
    const auto chunkFrames = getRenderChunkFrames (blockSize);
    std::vector<double> interleavedIn (chunkFrames * channels), interleavedOut (chunkFrames * 2);
    std::vector<double> in0 (blockSize), in1 (blockSize), out0 (blockSize), out1 (blockSize);

    std::uint64_t position = 0;
    std::size_t nextMidi = 0;
    bool inputEnded = false;

    // Also over the reads: libsndfile converts the file's samples to doubles as it reads.
    ScopedNoDenormals noDenormals;

    while (! inputEnded)
    {
        std::size_t frames = 0;

        while (frames < chunkFrames)
        {
            const auto got = sf_readf_double (in.get(), interleavedIn.data() + frames * channels,
                                              (sf_count_t) (chunkFrames - frames));
            if (got < 0)
                throw RenderError ("cannot read " + settings.inputPath + ": " + sf_strerror (in.get()));
            if (got == 0)
            {
                inputEnded = true;
                break;
            }

            frames += (std::size_t) got;
        }

        // A chunk holds whole blocks, so the blocks start where they would if the file
        // were read block by block.
        for (std::size_t start = 0; start < frames; start += blockSize)
        {
            const auto n = std::min (blockSize, frames - start);
            const double* from = interleavedIn.data() + start * channels;

            for (std::size_t i = 0; i < n; ++i)
            {
                in0[i] = from[i * channels];
                in1[i] = from[i * channels + channels - 1];   // a mono file feeds both inputs
            }

            // The script is sorted by sample: each block takes the messages from the cursor up
            // to its end, so the script is walked once however many blocks there are.
            auto blockEnd = nextMidi;
            while (blockEnd < midi.size() && midi[blockEnd].sample < position + n)
                ++blockEnd;

            renderer.renderBlock (in0.data(), in1.data(), out0.data(), out1.data(), n, position,
                                  midi.data() + nextMidi, blockEnd - nextMidi);
            nextMidi = blockEnd;

            double* to = interleavedOut.data() + start * 2;
            for (std::size_t i = 0; i < n; ++i)
            {
                to[2 * i] = out0[i];
                to[2 * i + 1] = out1[i];
            }

            position += n;
        }

        if (frames > 0 && sf_writef_double (out.get(), interleavedOut.data(), (sf_count_t) frames) != (sf_count_t) frames)
            throw RenderError ("cannot write " + settings.outputPath + ": " + sf_strerror (out.get()));
    }

    if (sf_error (in.get()) != SF_ERR_NO_ERROR)
        throw RenderError ("cannot read " + settings.inputPath + ": " + sf_strerror (in.get()));

    // Closing writes the header; a failure there means a broken file.
    if (sf_close (out.release()) != 0)
        throw RenderError ("cannot finish " + settings.outputPath);

    return { position, describeCutOffWav (settings.inputPath, position) };
}

} // namespace vornask
