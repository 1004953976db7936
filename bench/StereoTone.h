#pragma once

// The input the benchmarks share: the plucked bass tone at 48 kHz on the left and a
// quieter copy on the right, made once.
#include "tools/PluckedTone.h"

#include <vector>

namespace vornask::bench
{

struct StereoTone
{
    static constexpr double sampleRate = 48000.0;

    StereoTone()
    {
        PluckedTone tone;
        tone.sampleRate = sampleRate;
        left = tone.render();
        right = left;
        for (auto& v : right)
            v *= 0.8;
    }

    std::vector<double> left, right;
};

inline const StereoTone& stereoTone()
{
    static const StereoTone t;
    return t;
}

} // namespace vornask::bench
