/*
 * Tests the render tool at three levels: the argument and MIDI-script parsers, renderFile called
 * in-process, and the built binary run through a shell with its stderr kept. Most rendering tests
 * compare the output file sample for sample with renderInMemory. That helper drives PatchRenderer
 * directly over the same input, parameters and MIDI, so any difference in chunking, block
 * boundaries or format conversion shows up as unequal samples. Each fixture case writes its
 * plucked-tone WAV files into a ScratchFolder of its own, which goes when the case ends.
 */
#include "tools/MidiScript.h"
#include "tools/NoDenormals.h"
#include "tools/PatchRenderer.h"
#include "tools/PluckedTone.h"
#include "tools/RenderCommand.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vornask;
namespace fs = std::filesystem;

namespace
{
// A decoded sound file: the rate, channel count and libsndfile format code from its header, plus
// every frame as doubles with the channels interleaved.
struct Audio
{
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    std::vector<double> samples;   // interleaved

    // Takes every channels-th sample starting at c. For 2 channels and c = 1, that is indices 1,
    // 3, 5, and so on.
    std::vector<double> channel (int c) const
    {
        std::vector<double> out;
        for (std::size_t i = (std::size_t) c; i < samples.size(); i += (std::size_t) channels)
            out.push_back (samples[i]);
        return out;
    }
};

// libsndfile converts the doubles to the format given, 32-bit float by default, so a value read
// back is the original rounded to float. ASSERT_NE returns only from this void helper, so a failed
// open does not end the test at this point.
void writeWav (const fs::path& path, const std::vector<double>& interleaved, int channels, int rate,
               int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (f, nullptr) << sf_strerror (nullptr);
    sf_write_double (f, interleaved.data(), (sf_count_t) interleaved.size());
    sf_close (f);
}

// A file that cannot be opened yields rate 0, 0 channels and no samples, so any comparison with
// expected samples fails instead of crashing.
Audio readWav (const fs::path& path)
{
    Audio a;
    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return a;
    a.sampleRate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    // sf_readf_double counts frames rather than samples, so the buffer holds frames × channels
    // values.
    a.samples.resize ((std::size_t) (info.frames * info.channels));
    sf_readf_double (f, a.samples.data(), info.frames);
    sf_close (f);
    return a;
}

struct Run
{
    int exitCode = -1;
    std::string errorText;
};

// Single quotes keep the shell from splitting a path on spaces or expanding its characters.
std::string quoted (const std::string& s) { return "'" + s + "'"; }

/** Runs the renderer with the given arguments; stdout goes nowhere, stderr is kept. */
Run runRenderer (const std::vector<std::string>& args, const fs::path& scratch)
{
    std::string command = quoted (VORNASK_RENDER_PATH);
    for (const auto& a : args)
        command += " " + quoted (a);

    const auto errPath = scratch / "stderr.txt";
    // stderr goes to a file in the scratch folder so it can be read once the command ends; each
    // run overwrites it.
    command += " > /dev/null 2> " + quoted (errPath.string());

    Run r;
    const int status = std::system (command.c_str());
    // std::system returns a wait status. A run that ends by a signal gets -1, never 0, so it
    // cannot pass as a success.
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    std::ifstream err (errPath);
    std::stringstream ss;
    ss << err.rdbuf();
    r.errorText = ss.str();
    return r;
}

/** The same render without files: the whole input in memory, through the patch block by
    block from its first sample, every MIDI message offered to every block. */
Audio renderInMemory (const Audio& input, std::size_t blockSize,
                      const std::vector<std::pair<std::string, double>>& parameterValues = {},
                      const std::vector<TimedMidiMessage>& midi = {})
{
    // For mono input both indices are 0, so the single channel feeds both patch inputs, as the
    // first tool test expects of the tool.
    const auto in0 = input.channel (0), in1 = input.channel (input.channels - 1);
    std::vector<double> out0 (in0.size()), out1 (in0.size());
    // A fresh renderer on every call, so no state carries over from an earlier render.
    PatchRenderer renderer ((double) input.sampleRate, blockSize);

    for (const auto& [id, value] : parameterValues)
        renderer.setParameter (renderer.findParameter (id).value(), value);

    {
        ScopedNoDenormals noDenormals;
        for (std::size_t start = 0; start < in0.size(); start += blockSize)
        {
            // The last block may be short: 100 frames in blocks of 37 give 37, 37 and 26.
            const auto n = std::min (blockSize, in0.size() - start);
            // start places the block within the whole input, and each message's sample is measured
            // against that position.
            renderer.renderBlock (in0.data() + start, in1.data() + start, out0.data() + start, out1.data() + start, n, start,
                                  midi.data(), midi.size());
        }
    }

    // Always two interleaved channels, like the tool's output; format stays 0 because nothing here
    // is encoded.
    Audio out;
    out.sampleRate = input.sampleRate;
    out.channels = 2;
    for (std::size_t i = 0; i < out0.size(); ++i)
    {
        out.samples.push_back (out0[i]);
        out.samples.push_back (out1[i]);
    }
    return out;
}

class Renderer : public ::testing::Test
{
protected:
    // The same tone goes to a mono file and, copied into both channels, to a stereo file, so the
    // two should render alike.
    void SetUp() override
    {
        PluckedTone tone;
        tone.sampleRate = 48000.0;
        tone.secondsPerNote = 0.5;
        mono = tone.render();
        writeWav (scratch / "mono.wav", mono, 1, 48000);

        std::vector<double> stereo;
        for (double v : mono)
        {
            stereo.push_back (v);
            stereo.push_back (v);
        }
        writeWav (scratch / "stereo.wav", stereo, 2, 48000);
    }

    std::string path (const char* name) const { return folder.getChild (name); }

    // Declared before scratch, which reads its path. Members initialize in declaration order, so
    // these two must keep this order.
    const VornaskTest::ScratchFolder folder { "render-tests" };
    const fs::path scratch = folder.getPath();
    // The tone as generated, before it is rounded to float in the file; tests compare against
    // (double) (float) of each sample.
    std::vector<double> mono;
};
} // namespace

// --- arguments and MIDI scripts ---------------------------------------------

TEST (RenderArguments, ParsesEveryOption)
{
    // Options may come before, between or after the paths. The first free token is the input and
    // the second is the output, and --set keeps its order when repeated.
    const auto s = parseRenderArguments ({ "in.wav", "--block", "64", "--set", "Dry=1", "out.wav",
                                           "--set", "Sub-1=0.25", "--midi", "cc.txt" });
    EXPECT_EQ (s.inputPath, "in.wav");
    EXPECT_EQ (s.outputPath, "out.wav");
    EXPECT_EQ (s.blockSize, 64u);
    ASSERT_EQ (s.parameterValues.size(), 2u);
    EXPECT_EQ (s.parameterValues[1].first, "Sub-1");
    EXPECT_EQ (s.parameterValues[1].second, 0.25);
    EXPECT_EQ (s.midiPath, "cc.txt");
    // Without --block, the block size is 128.
    EXPECT_EQ (parseRenderArguments ({ "a.wav", "b.wav" }).blockSize, 128u);
}

TEST (RenderArguments, RejectsBadInputWithOneLine)
{
    // Refused cases: too few or too many paths; a block size that is missing, zero, negative,
    // fractional, not a number or too large; a --set with no name, no '=', or no finite number;
    // and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {}, { "in.wav" }, { "a", "b", "c" }, { "a", "b", "--block" }, { "a", "b", "--block", "0" },
        { "a", "b", "--block", "-4" }, { "a", "b", "--block", "12.5" }, { "a", "b", "--block", "many" },
        { "a", "b", "--block", "99999999" }, { "a", "b", "--set", "Dry" }, { "a", "b", "--set", "=1" },
        { "a", "b", "--set", "Dry=" }, { "a", "b", "--set", "Dry=abc" }, { "a", "b", "--set", "Dry=nan" },
        { "a", "b", "--set", "Dry=inf" }, { "a", "b", "--set", "Dry=1e999" }, { "a", "b", "--loud" },
    };

    for (const auto& args : cases)
    {
        try
        {
            parseRenderArguments (args);
            ADD_FAILURE() << "accepted: " << ::testing::PrintToString (args);
        }
        catch (const RenderError& e)
        {
            // The message must be a single non-empty line, because the tool's refusals below are
            // checked for exactly one line on stderr.
            EXPECT_EQ (std::string (e.what()).find ('\n'), std::string::npos);
            EXPECT_FALSE (std::string (e.what()).empty());
        }
    }
}

TEST (RenderArguments, NumbersAreDecimalOverTheWholeToken)
{
    // taken means the parse must succeed and give expected; otherwise it must throw RenderError. A
    // block size takes plain decimal digits only, from 1 to 1048576. Spaces, signs, hex, exponents
    // and a decimal point are all refused.
    const struct
    {
        const char* option;
        std::string value;
        bool taken;
        double expected;
    } cases[] = {
        { "--block", "64", true, 64 },
        { "--block", "1048576", true, 1048576 },
        { "--block", " 5", false, 0 },
        { "--block", "5 ", false, 0 },
        { "--block", "0x10", false, 0 },
        { "--block", "1e3", false, 0 },
        { "--block", "+5", false, 0 },
        { "--block", "5.0", false, 0 },
        { "--block", "1048577", false, 0 },
        { "--block", "99999999999999999999", false, 0 },
        { "--set", "1e-320", true, 1e-320 },
        { "--set", "-0.5", true, -0.5 },
        { "--set", ".5", true, 0.5 },
        { "--set", "5.", true, 5 },
        { "--set", "2E+2", true, 200 },
        { "--set", "1e999", false, 0 },
        { "--set", "0x1p3", false, 0 },
        { "--set", " 1", false, 0 },
        { "--set", "1 ", false, 0 },
        { "--set", "inf", false, 0 },
        { "--set", "nan", false, 0 },
        { "--set", "1e", false, 0 },
        { "--set", ".", false, 0 },
        { "--set", "--1", false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.option) + " '" + c.value + "'");
        // A --set value needs a name, so "Dry=" goes before it. The value may have a sign, a
        // leading or trailing point, an exponent, or a denormal such as 1e-320. Hex floats, inf,
        // nan, overflow and spaces are refused.
        const std::string argument = std::string (c.option) == "--set" ? "Dry=" + c.value : c.value;

        try
        {
            const auto s = parseRenderArguments ({ "a.wav", "b.wav", c.option, argument });
            EXPECT_TRUE (c.taken);

            // at (0) throws if no value was parsed, so a parse that wrongly drops the setting
            // still fails the test.
            if (std::string (c.option) == "--set")
                EXPECT_EQ (s.parameterValues.at (0).second, c.expected);
            else
                EXPECT_EQ ((double) s.blockSize, c.expected);
        }
        catch (const RenderError& e)
        {
            EXPECT_FALSE (c.taken) << e.what();
        }
    }
}

TEST (RenderArguments, ErrorsQuoteOnlyAShortPrefixOfABadToken)
{
    // A 1 MiB token; the error may quote only a short prefix of it and must stay under 300
    // characters.
    const std::string huge (1 << 20, '7');
    // The last case embeds a newline in the value, and the message must still come out as one
    // line.
    const std::vector<std::vector<std::string>> cases = {
        { "a", "b", "--block", huge }, { "a", "b", "--set", "Dry=" + huge + "x" }, { "a", "b", "--set", huge },
        { "a", "b", "--" + huge }, { "a", "b", "--set", "Dry=1\n2" },
    };

    for (const auto& args : cases)
    {
        try
        {
            parseRenderArguments (args);
            ADD_FAILURE() << "accepted";
        }
        catch (const RenderError& e)
        {
            EXPECT_LT (std::string (e.what()).size(), 300u) << std::string (e.what()).substr (0, 300);
            EXPECT_EQ (std::string (e.what()).find ('\n'), std::string::npos);
        }
    }

    // 3000 digits stand where a data byte belongs. Only std::runtime_error is caught here, and its
    // message must stay under 300 characters.
    std::istringstream script ("0 B0 " + huge.substr (0, 3000) + "\n");
    try
    {
        parseMidiScript (script, "m.txt");
        ADD_FAILURE() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_LT (std::string (e.what()).size(), 300u);
    }
}

TEST (MidiScript, RefusesALineWithoutEndKeepingNoMoreThanTheBound)
{
    std::istringstream longLine ("0 B0 00 00\n" + std::string (1 << 20, ' ') + "1 B0 00 00\n");

    try
    {
        parseMidiScript (longLine, "long.txt");
        ADD_FAILURE() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE (std::string (e.what()).find ("long.txt:2: line longer than 4096 characters"), std::string::npos) << e.what();
    }

    // "# " plus maxMidiScriptLineLength − 2 characters makes a comment of exactly the maximum
    // length, which is still read. The entry after it also counts, even though the file ends
    // without a newline.
    std::istringstream atTheBound ("# " + std::string (maxMidiScriptLineLength - 2, 'c') + "\n5 90 40 7f");
    const auto messages = parseMidiScript (atTheBound, "ok.txt");
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].sample, 5u);
}

TEST (MidiScript, ReadsLinesInOrderOfTheirSamples)
{
    // Blank lines, comments, leading spaces, 0x prefixes, either case of hex and a CRLF ending are
    // all accepted. Entries at samples 480, 0, 480 and 10 come back in the order 0, 10, 480, 480.
    std::istringstream text ("# controller 0 moves four parameters\n"
                             "480 B0 00 7F\n"
                             "\n"
                             "  0 0xb3 0x00 0x40\r\n"
                             "480 90 3c 7f\n"
                             "10 B1 00 20\n");
    const auto m = parseMidiScript (text, "cc.txt");
    ASSERT_EQ (m.size(), 4u);
    EXPECT_EQ (m[0].sample, 0u);
    EXPECT_EQ (m[0].bytes[0], 0xb3);
    EXPECT_EQ (m[0].bytes[2], 0x40);
    EXPECT_EQ (m[1].sample, 10u);
    EXPECT_EQ (m[1].bytes[2], 0x20);
    EXPECT_EQ (m[2].bytes[0], 0xb0);   // same position: file order kept
    EXPECT_EQ (m[3].bytes[0], 0x90);
    for (const auto& message : m)
        EXPECT_EQ (message.length, 3u);
}

TEST (MidiScript, NamesTheLineOfABadEntry)
{
    for (const char* bad : { "x B0 00 00", "-5 B0 00 00", "10 B0 00 00 00", "10", "10 1FF 00 00", "10 G0 00 00",
                             "10 B0 0x 00", "99999999999999999999 B0 00 00", "6000 B0 00", "10 F8" })
    {
        std::istringstream text (std::string ("0 B0 00 00\n") + bad + "\n");
        try
        {
            parseMidiScript (text, "cc.txt");
            ADD_FAILURE() << "accepted: " << bad;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE (std::string (e.what()).find ("cc.txt:2:"), std::string::npos) << e.what();
        }
    }
}

// --- the tool ------------------------------------------------------------------

TEST_F (Renderer, WritesStereoDoublesAtTheInputRateAndFeedsAMonoFileToBothInputs)
{
    // Both runs use the default block size of 128.
    ASSERT_EQ (runRenderer ({ path ("mono.wav"), path ("from-mono.wav") }, scratch).exitCode, 0);
    ASSERT_EQ (runRenderer ({ path ("stereo.wav"), path ("from-stereo.wav") }, scratch).exitCode, 0);

    const auto a = readWav (scratch / "from-mono.wav");
    const auto b = readWav (scratch / "from-stereo.wav");
    EXPECT_EQ (a.sampleRate, 48000);
    EXPECT_EQ (a.channels, 2);
    // The output is a 64-bit float WAV whatever the input format was.
    EXPECT_EQ (a.format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    EXPECT_EQ (a.samples.size(), mono.size() * 2);
    // The stereo file carries the mono signal in both channels, so both runs must match to the
    // bit.
    EXPECT_EQ (a.samples, b.samples);
    EXPECT_EQ (a.channel (0), a.channel (1));

    // The sub voices are there: the output is not just the scaled input.
    double difference = 0.0;
    const auto left = a.channel (0);
    for (std::size_t i = 0; i < left.size(); ++i)
        difference = std::max (difference, std::abs (left[i] - 0.5 * (double) (float) mono[i]));
    EXPECT_GT (difference, 0.01);
}

TEST_F (Renderer, KeepsThePatchOutputExactly)
{
    ASSERT_EQ (runRenderer ({ path ("stereo.wav"), path ("out.wav"), "--block", "96" }, scratch).exitCode, 0);
    // The tool's file matches an in-memory render at the same block size bit for bit, so writing
    // the double WAV changes no sample.
    EXPECT_EQ (readWav (scratch / "out.wav").samples, renderInMemory (readWav (scratch / "stereo.wav"), 96).samples);
}

TEST_F (Renderer, BlockSizeDoesNotChangeTheResult)
{
    ASSERT_EQ (runRenderer ({ path ("mono.wav"), path ("b128.wav") }, scratch).exitCode, 0);
    // 37 does not divide 128 or 512, so block edges fall on different samples in each run; equal
    // files mean those edges change no sample.
    ASSERT_EQ (runRenderer ({ path ("mono.wav"), path ("b37.wav"), "--block", "37" }, scratch).exitCode, 0);
    ASSERT_EQ (runRenderer ({ path ("mono.wav"), path ("b512.wav"), "--block", "512" }, scratch).exitCode, 0);
    const auto a = readWav (scratch / "b128.wav");
    EXPECT_EQ (a.samples, readWav (scratch / "b37.wav").samples);
    EXPECT_EQ (a.samples, readWav (scratch / "b512.wav").samples);
}

namespace
{
/** A stereo file whose channels differ, and a mono one, each 172,800 frames at 48 kHz:
    more than two chunks of any block size up to one chunk. */
void writeLongFiles (const fs::path& scratch)
{
    // The right tone plays other frequencies, so the stereo channels differ; the mono file is that
    // right tone on its own.
    PluckedTone left, right;
    left.secondsPerNote = right.secondsPerNote = 0.9;
    right.noteFrequencies = { 61.74, 46.25, 82.41, 110.0 };
    const auto l = left.render(), r = right.render();

    std::vector<double> stereo;
    // Interleaves up to l.size(), so r is assumed to be at least as long as l.
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        stereo.push_back (l[i]);
        stereo.push_back (r[i]);
    }
    writeWav (scratch / "long-stereo.wav", stereo, 2, 48000);
    writeWav (scratch / "long-mono.wav", r, 1, 48000);
}

RenderSettings settingsFor (const std::string& input, const std::string& output, std::size_t blockSize)
{
    RenderSettings settings;
    settings.inputPath = input;
    settings.outputPath = output;
    settings.blockSize = blockSize;
    return settings;
}

/** The read and write system calls this process has made, or -1 where the kernel does
    not count them. */
long long countReadWriteCalls()
{
    // /proc/self/io is Linux's per-process I/O accounting, where syscr and syscw count read and
    // write system calls. If the file is missing or either key is absent, the result is -1.
    std::ifstream io ("/proc/self/io");
    std::string key;
    long long value = 0, total = 0;
    int found = 0;

    // Each line is a key ending in a colon followed by a number, so >> reads them in pairs.
    while (io >> key >> value)
        if (key == "syscr:" || key == "syscw:")
        {
            total += value;
            ++found;
        }

    return found == 2 ? total : -1;
}
} // namespace

TEST_F (Renderer, FilesLongerThanAChunkRenderWholeWithEveryBlockWhereItWas)
{
    writeLongFiles (scratch);
    fs::copy_file (scratch / "long-stereo.wav", scratch / "long-cut.wav");
    // 100003 is not a multiple of the 8 bytes a stereo float frame takes, and the header still
    // promises the old length, so renderFile must warn.
    fs::resize_file (scratch / "long-cut.wav", fs::file_size (scratch / "long-cut.wav") - 100003);   // ends inside a frame

    using Settings = std::vector<std::pair<std::string, double>>;
    // midi says whether the edge script is passed; set holds the --set values applied before the
    // first block.
    const struct
    {
        const char* input;
        std::size_t block;
        bool midi;
        Settings set;
    } cases[] = {
        { "long-stereo.wav", 1, true, {} },
        { "long-stereo.wav", 37, true, {} },   // does not divide 64 Ki
        { "long-stereo.wav", 128, false, { { "Wave", 1 }, { "InstrumentRange", 1 } } },
        { "long-stereo.wav", 4096, true, { { "Dry", 0.3 } } },
        { "long-mono.wav", 65536, true, {} },
        { "long-mono.wav", 65537, true, {} },   // larger than 64 Ki
        { "long-stereo.wav", 200000, false, {} },   // larger than the file
        { "long-cut.wav", 37, true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.input) + " --block " + std::to_string (c.block));

        // Controller 0 moves four parameters: a change just before, at and after each of
        // the first two chunk boundaries, taking effect from the block that holds it.
        std::vector<TimedMidiMessage> midi;
        std::string script;
        // The frames the tool reads per chunk at this block size; the MIDI edges are placed around
        // its first two multiples.
        const std::uint64_t chunk = getRenderChunkFrames (c.block);

        for (const auto boundary : { chunk, 2 * chunk })
            for (const auto at : { boundary - 1, boundary, boundary + 1 })
                if (c.midi)
                {
                    TimedMidiMessage m;
                    m.sample = at;
                    m.bytes[0] = 0xb0;
                    // The values run 5, 28, 51, 74, 97, 120, all different, so a change applied in
                    // the wrong block alters the output.
                    m.bytes[2] = (std::uint8_t) ((midi.size() * 23 + 5) % 128);
                    m.length = 3;
                    midi.push_back (m);

                    char line[64];
                    // The same six messages written as script lines, so the tool reads exactly
                    // what renderInMemory is handed.
                    std::snprintf (line, sizeof (line), "%llu B0 00 %02X\n", (unsigned long long) at, m.bytes[2]);
                    script += line;
                }

        std::ofstream (scratch / "edges.txt") << script;
        auto settings = settingsFor (path (c.input), path ("out.wav"), c.block);
        settings.parameterValues = c.set;
        settings.midiPath = c.midi ? path ("edges.txt") : "";
        // Called in-process, so the returned frame count and warning can be checked directly.
        const auto outcome = renderFile (settings);
        const auto expected = renderInMemory (readWav (scratch / c.input), c.block, c.set, midi);

        // frames counts stereo frames of two samples each.
        EXPECT_EQ (2 * outcome.frames, expected.samples.size());
        const auto frames = expected.samples.size() / 2;
        // A chunk longer than the whole file is allowed; any other file must cross both boundaries
        // so the edge messages actually test them.
        EXPECT_TRUE (frames > 2 * chunk || frames < chunk) << "the file should span the first two chunk boundaries";
        EXPECT_EQ (readWav (scratch / "out.wav").samples, expected.samples);
        // Only the cut file may produce a warning.
        EXPECT_EQ (outcome.warning.empty(), std::string (c.input) != "long-cut.wav") << outcome.warning;
    }
}

TEST_F (Renderer, ReadsAndWritesNoMoreOftenForSmallBlocks)
{
    writeLongFiles (scratch);
    if (countReadWriteCalls() < 0)
        GTEST_SKIP() << "this system does not count a process's read and write calls";

    // Counts the calls made between two readings. The few calls used to read /proc/self/io itself
    // fall into every count alike.
    const auto callsAt = [&] (std::size_t block)
    {
        const auto before = countReadWriteCalls();
        renderFile (settingsFor (path ("long-stereo.wav"), path ("out.wav"), block));
        return countReadWriteCalls() - before;
    };

    const auto inBlocksOfAChunk = callsAt (65536);
    // Blocks of 1 to 4096 frames may make at most 8 calls more than blocks of a whole 64 Ki chunk,
    // so I/O follows chunks, not blocks.
    for (const std::size_t block : { 1, 37, 128, 4096 })
        EXPECT_LE (callsAt (block), inBlocksOfAChunk + 8) << "--block " << block;
}

TEST_F (Renderer, RefusesABlockSizeTheArgumentsRefuse)
{
    // 0 and 1048577 lie just outside the range the argument parser accepts, and renderFile must
    // refuse them when called directly too.
    for (const std::size_t block : { 0, (1 << 20) + 1 })
    {
        try
        {
            renderFile (settingsFor (path ("mono.wav"), path ("out.wav"), block));
            ADD_FAILURE() << "rendered in blocks of " << block;
        }
        catch (const RenderError& e)
        {
            EXPECT_NE (std::string (e.what()).find ("bad block size '" + std::to_string (block) + "'"), std::string::npos) << e.what();
        }
    }
}

TEST_F (Renderer, SetAppliesPlainValuesBeforeTheFirstBlock)
{
    // The expected loop computes the output for Dry=1 and SubMix=0 from the float-rounded input.
    ASSERT_EQ (runRenderer ({ path ("mono.wav"), path ("dry.wav"), "--set", "Dry=1", "--set", "SubMix=0" }, scratch).exitCode, 0);
    const auto out = readWav (scratch / "dry.wav");
    std::vector<double> expected;
    for (double v : mono)
        expected.push_back (0.5 * ((double) (float) v + (double) (float) v));
    EXPECT_EQ (out.channel (0), expected);

    // Values are clamped by the patch like any other setting.
    ASSERT_EQ (runRenderer ({ path ("mono.wav"), path ("loud.wav"), "--set", "Dry=7", "--set", "SubMix=-2" }, scratch).exitCode, 0);
    EXPECT_EQ (readWav (scratch / "loud.wav").channel (0), expected);
}

TEST_F (Renderer, MidiControllerZeroTakesEffectInTheBlockOfItsSample)
{
    // Controller 0 at value 0 silences the sub path from the block holding sample 6000 on.
    {
        std::ofstream midi (scratch / "cc.txt");
        // Status B2 is a control change on MIDI channel 3, so the renderer is expected to act on
        // controller 0 whatever the channel.
        midi << "6000 B2 00 00\n";
    }

    ASSERT_EQ (runRenderer ({ path ("mono.wav"), path ("midi.wav"), "--midi", path ("cc.txt") }, scratch).exitCode, 0);
    const auto out = readWav (scratch / "midi.wav").channel (0);
    ASSERT_EQ (out.size(), mono.size());

    // With blocks of 128, 6000 / 128 = 46, so the block holding sample 6000 starts at 46 × 128 =
    // 5888.
    const std::size_t blockStart = 6000 / 128 * 128;
    double before = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // From 5888 on, every sample must equal this dry-only value exactly. Before 5888, the
        // output must differ from it somewhere by more than 0.001.
        const double dry = 0.5 * (0.5 * ((double) (float) mono[i] + (double) (float) mono[i]));
        if (i >= blockStart)
            ASSERT_EQ (out[i], dry) << i;
        else
            before = std::max (before, std::abs (out[i] - dry));
    }
    EXPECT_GT (before, 0.001);
}

TEST_F (Renderer, ErrorsExitNonZeroWithOneLine)
{
    // 300 values over 3 channels make 100 frames, with a channel count the tool refuses.
    std::vector<double> three (300, 0.1);
    writeWav (scratch / "three.wav", three, 3, 48000);
    { std::ofstream (scratch / "bad-midi.txt") << "0 B0 00 00\nnonsense\n"; }
    { std::ofstream (scratch / "not-audio.wav") << "this is not a sound file"; }

    struct Case { std::vector<std::string> args; const char* mentions; };
    // Each refusal must name its cause: the missing or unreadable file, the channel count, the
    // setting, the block size, the MIDI file or line, the missing directory, or the usage.
    const std::vector<Case> cases = {
        { { path ("missing.wav"), path ("o.wav") }, "missing.wav" },
        { { path ("not-audio.wav"), path ("o.wav") }, "not-audio.wav" },
        { { path ("three.wav"), path ("o.wav") }, "channels" },
        { { path ("mono.wav"), path ("o.wav"), "--set", "Loudness=1" }, "Loudness" },
        { { path ("mono.wav"), path ("o.wav"), "--set", "Dry=lots" }, "lots" },
        { { path ("mono.wav"), path ("o.wav"), "--block", "0" }, "block" },
        { { path ("mono.wav"), path ("o.wav"), "--midi", path ("no-such-midi.txt") }, "no-such-midi.txt" },
        { { path ("mono.wav"), path ("o.wav"), "--midi", path ("bad-midi.txt") }, "bad-midi.txt:2" },
        { { path ("mono.wav"), (scratch / "no-dir" / "o.wav").string() }, "no-dir" },
        { { path ("mono.wav") }, "usage" },
    };

    for (const auto& c : cases)
    {
        const auto r = runRenderer (c.args, scratch);
        EXPECT_NE (r.exitCode, 0) << ::testing::PrintToString (c.args);
        EXPECT_NE (r.errorText.find (c.mentions), std::string::npos) << r.errorText;
        ASSERT_FALSE (r.errorText.empty());
        EXPECT_EQ (r.errorText.find ('\n'), r.errorText.size() - 1) << r.errorText;   // exactly one line
    }
}

namespace
{
/** A mono 16-bit PCM WAV header with any rate field whose data chunk promises 200 bytes
    (100 frames), and as many bytes of silence as given. */
void writeRawWav (const fs::path& path, std::uint32_t rate, std::size_t bytesPresent = 200)
{
    std::string bytes;
    // Little-endian writers for 32-bit and 16-bit fields, the byte order WAV headers use.
    const auto u32 = [&] (std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes += (char) ((v >> (8 * i)) & 0xff); };
    const auto u16 = [&] (std::uint16_t v) { bytes += (char) (v & 0xff); bytes += (char) (v >> 8); };
    bytes += "RIFF";
    // The RIFF size is 36 header bytes plus the 200 data bytes promised, whatever bytesPresent is.
    u32 (36 + 200);
    bytes += "WAVEfmt ";
    u32 (16);
    // Format 1 (PCM) and one channel, followed by the rate, a byte rate of rate × 2, block align 2
    // and 16 bits per sample.
    u16 (1);
    u16 (1);
    u32 (rate);
    // rate × 2 wraps modulo 2^32 for 0x80000001; only the rate field is checked.
    u32 (rate * 2);
    u16 (2);
    u16 (16);
    bytes += "data";
    // The data chunk claims 200 bytes even when fewer follow, which is what makes a file cut off.
    u32 (200);
    bytes += std::string (bytesPresent, '\0');
    std::ofstream (path, std::ios::binary) << bytes;
}

std::string fileBytes (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}

TEST_F (Renderer, HostileFilesAndCommandLinesAreRefusedWithOneShortLine)
{
    // A symbolic link and a hard link to mono.wav. The tool must recognize the input by file
    // identity, not by the text of its path.
    fs::create_symlink (scratch / "mono.wav", scratch / "link.wav");
    fs::create_hard_link (scratch / "mono.wav", scratch / "hard.wav");
    writeRawWav (scratch / "rate0.wav", 0);
    writeRawWav (scratch / "rate-negative.wav", 0x80000001u);
    { std::ofstream (scratch / "long-line.txt") << std::string (1 << 20, '0') << " B0 00 00\n"; }
    fs::create_directory (scratch / "midi-dir");
    { std::ofstream (scratch / "cc.txt") << "0 B0 00 40\n"; }
    // Copies taken now show afterwards that no refused run wrote over the input or the MIDI
    // script.
    const auto monoBefore = fileBytes (scratch / "mono.wav");
    const auto midiBefore = fileBytes (scratch / "cc.txt");

    struct Case { std::vector<std::string> args; const char* mentions; };
    // /dev/zero never ends and a directory has no lines, and both must be refused as not regular
    // files. 0x80000001 must be printed as the unsigned 2147483649 from the header.
    const std::vector<Case> cases = {
        { { path ("mono.wav"), path ("mono.wav") }, "is the input file" },
        { { path ("mono.wav"), path ("link.wav") }, "is the input file" },
        { { path ("link.wav"), path ("hard.wav") }, "is the input file" },
        { { path ("mono.wav"), path ("cc.txt"), "--midi", path ("cc.txt") }, "is the input file" },
        { { path ("mono.wav"), path ("o.wav"), "--midi", "/dev/zero" }, "not a regular file" },
        { { path ("mono.wav"), path ("o.wav"), "--midi", path ("midi-dir") }, "not a regular file" },
        { { path ("mono.wav"), path ("o.wav"), "--midi", path ("long-line.txt") }, "long-line.txt:1: line longer than 4096" },
        { { path ("rate0.wav"), path ("o.wav") }, "sample rate 0;" },
        { { path ("rate-negative.wav"), path ("o.wav") }, "sample rate 2147483649;" },
    };

    for (const auto& c : cases)
    {
        const auto r = runRenderer (c.args, scratch);
        EXPECT_NE (r.exitCode, 0) << ::testing::PrintToString (c.args);
        EXPECT_NE (r.errorText.find (c.mentions), std::string::npos) << r.errorText;
        ASSERT_FALSE (r.errorText.empty());
        EXPECT_EQ (r.errorText.find ('\n'), r.errorText.size() - 1) << r.errorText;
        // The whole message stays under 400 characters, however long the offending input.
        EXPECT_LT (r.errorText.size(), 400u);
    }

    EXPECT_EQ (fileBytes (scratch / "mono.wav"), monoBefore);
    EXPECT_EQ (fileBytes (scratch / "cc.txt"), midiBefore);
    // o.wav must not exist, so every refusal comes before the output is created.
    EXPECT_FALSE (fs::exists (scratch / "o.wav"));
}

TEST_F (Renderer, ACutOffFileIsRenderedAsFarAsItGoesWithAWarningThatNamesTheShortfall)
{
    writeRawWav (scratch / "whole.wav", 48000);
    // 101 bytes hold 50 whole 2-byte frames plus one byte of the 51st.
    writeRawWav (scratch / "cut.wav", 48000, 101);   // the last frame only half there
    writeRawWav (scratch / "header-only.wav", 48000, 0);

    // whole.wav has 200 bytes / 2 = 100 frames and no warning. cut.wav is 99 bytes short of 200,
    // and header-only.wav is 200 short.
    const struct
    {
        const char* input;
        std::size_t frames;
        const char* warning;   // after the file's path; empty: none
    } cases[] = {
        { "whole.wav", 100, "" },
        { "cut.wav", 50, "is cut off: its header promises 200 bytes of audio, the file holds 101 (99 missing); the 50 frames present were rendered" },
        { "header-only.wav", 0, "is cut off: its header promises 200 bytes of audio, the file holds 0 (200 missing); the 0 frames present were rendered" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        const auto r = runRenderer ({ path (c.input), path ("out.wav") }, scratch);
        EXPECT_EQ (r.exitCode, 0);
        // The output is stereo, so there are two samples for each input frame.
        EXPECT_EQ (readWav (scratch / "out.wav").samples.size(), 2 * c.frames);

        if (*c.warning == '\0')
            EXPECT_EQ (r.errorText, "");
        else
            EXPECT_EQ (r.errorText, "vornask-render: warning: " + path (c.input) + " " + c.warning + "\n");
    }
}

TEST_F (Renderer, ToneWriterMakesAMonoFile)
{
    // At 44100 Hz and 0.25 s per note, 0.25 × 44100 = 11025 frames per note, and four notes make
    // 44100 frames.
    const std::string command = quoted (VORNASK_TONE_PATH) + " " + quoted (path ("tone.wav")) + " --rate 44100 --seconds-per-note 0.25 > /dev/null";
    ASSERT_EQ (std::system (command.c_str()), 0);
    const auto tone = readWav (scratch / "tone.wav");
    EXPECT_EQ (tone.channels, 1);
    EXPECT_EQ (tone.sampleRate, 44100);
    EXPECT_EQ (tone.samples.size(), (std::size_t) (4 * 11025));

    // A negative rate must end with a nonzero status; its stderr is thrown away.
    const std::string bad = quoted (VORNASK_TONE_PATH) + " " + quoted (path ("x.wav")) + " --rate -3 2> /dev/null";
    EXPECT_NE (std::system (bad.c_str()), 0);
}
