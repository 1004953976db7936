#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace VornaskTest
{

constexpr double pi = 3.141592653589793238462643383279502884;

inline std::vector<double> makeSine (double frequency, double sampleRate, std::size_t length,
                                     double amplitude = 1.0)
{
    std::vector<double> s (length);
    for (std::size_t i = 0; i < length; ++i)
        s[i] = amplitude * std::sin (2.0 * pi * frequency * (double) i / sampleRate);
    return s;
}

/** Root mean square of [begin, end). */
inline double rms (const std::vector<double>& s, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum += s[i] * s[i];
    return std::sqrt (sum / (double) (end - begin));
}

inline double decibels (double gain)  { return 20.0 * std::log10 (gain); }

/** Mean frequency from sign changes over [begin, end): each period crosses twice. */
inline double zeroCrossingFrequency (const std::vector<double>& s, std::size_t begin, std::size_t end,
                                     double sampleRate)
{
    // Count rising crossings and measure between the first and the last one, so
    // partial periods at either end do not bias the estimate.
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = begin + 1; i < end; ++i)
    {
        if (s[i - 1] < 0.0 && s[i] >= 0.0)
        {
            if (count == 0)
                first = i;
            last = i;
            ++count;
        }
    }

    if (count < 2)
        return 0.0;

    return (double) (count - 1) * sampleRate / (double) (last - first);
}

} // namespace VornaskTest
