// Offline renderer: runs a WAV file through the sub-octave patch block by block.
#include "tools/RenderCommand.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    try
    {
        // Everything after the program name; parseRenderArguments wants exactly two paths, so no
        // arguments ends in the usage text.
        const std::vector<std::string> arguments (argv + 1, argv + argc);
        const auto settings = vornask::parseRenderArguments (arguments);
        const auto outcome = vornask::renderFile (settings);

        // A cut-off input still counts as success: a warning, then exit 0.
        if (! outcome.warning.empty())
            std::fprintf (stderr, "vornask-render: warning: %s\n", outcome.warning.c_str());

        std::printf ("%s: %llu frames\n", settings.outputPath.c_str(), (unsigned long long) outcome.frames);
        return 0;
    }
    catch (const std::exception& e)
    {
        // Any exception, a RenderError or another, prints one prefixed line and exits with status
        // 1.
        std::fprintf (stderr, "vornask-render: %s\n", e.what());
        return 1;
    }
}
