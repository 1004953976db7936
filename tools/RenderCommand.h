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
