#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vornask
{

/** What one run of vornask-render is asked to do. */
struct RenderSettings
{
    std::string inputPath;
    std::string outputPath;
    std::size_t blockSize = 128;
    std::vector<std::pair<std::string, double>> parameterValues;   // id and plain value, in order given
    std::string midiPath;                                          // empty: no MIDI
};

/** A failure to report as one line before exiting with an error. */
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** How many frames a render reads and writes at a time for a block size: as many
    whole blocks as fit in 64 Ki frames, or one block where a block is larger. The
    engine still runs block by block, so the result does not depend on it. */
std::size_t getRenderChunkFrames (std::size_t blockSize) noexcept;

/** The one-line usage text. */
const char* getRenderUsage() noexcept;

/** Reads the arguments that follow the program name. Throws RenderError. */
RenderSettings parseRenderArguments (const std::vector<std::string>& arguments);

/** What a finished render did. */
struct RenderOutcome
{
    std::uint64_t frames = 0;   // written
    std::string warning;        // one line for the user (an input cut off), or empty
};

/** Renders the input file through the patch into the output file: a stereo WAV of
    64-bit floats at the input's rate. A mono input feeds both patch inputs. A WAV input
    that holds fewer bytes than its header promises is rendered as far as it goes, with
    a warning. Throws RenderError. */
RenderOutcome renderFile (const RenderSettings& settings);

} // namespace vornask
