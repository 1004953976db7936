#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace vornask
{

/** A bass-like test signal: plucked notes, each a handful of harmonics that die
    away, the higher ones faster, after a 5 ms attack. Deterministic, so renders and
    measurements of it can be compared from run to run. */
struct PluckedTone
{
    std::vector<double> noteFrequencies { 41.2, 55.0, 73.42, 98.0 };   // E1, A1, D2, G2
    double secondsPerNote = 2.0;
    double sampleRate = 48000.0;
    double peak = 0.5;

    std::size_t getLength() const
    {
        return (std::size_t) std::llround (secondsPerNote * sampleRate) * noteFrequencies.size();
    }

    std::vector<double> render() const
    {
        constexpr double twoPi = 6.283185307179586476925286766559;
        const auto perNote = (std::size_t) std::llround (secondsPerNote * sampleRate);
        std::vector<double> out (perNote * noteFrequencies.size());

        for (std::size_t note = 0; note < noteFrequencies.size(); ++note)
        {
            const double f = noteFrequencies[note];

            for (std::size_t i = 0; i < perNote; ++i)
            {
                const double t = (double) i / sampleRate;
                const double attack = t < 0.005 ? t / 0.005 : 1.0;
                double v = 0.0;

                for (int h = 1; h <= 8; ++h)
                    v += std::sin (twoPi * f * h * t) * std::exp (-t * (0.8 + 1.5 * h)) / h;

                out[note * perNote + i] = peak * 0.6 * attack * v;
            }
        }

        return out;
    }
};

} // namespace vornask
