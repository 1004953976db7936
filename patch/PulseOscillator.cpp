#include "patch/PulseOscillator.h"

namespace Zarvo
{

void PulseOscillator::process (const double* frequency, double* output, std::size_t n,
                               double width, double sampleRate) noexcept
{
    const double w = limitWidth (width);
    State s = state;

    for (std::size_t i = 0; i < n; ++i)
        output[i] = tick (s, frequency[i], w, sampleRate);

    state = s;
}

void PulseOscillator::processPair (PulseOscillator& first, const double* firstFrequency, double* firstOutput, double firstWidth,
                                   PulseOscillator& second, const double* secondFrequency, double* secondOutput, double secondWidth,
                                   std::size_t n, double sampleRate) noexcept
{
    const double w1 = limitWidth (firstWidth), w2 = limitWidth (secondWidth);
    State s1 = first.state, s2 = second.state;

    for (std::size_t i = 0; i < n; ++i)
    {
        // Read both frequencies first: an output may share its buffer with either.
        const double f1 = firstFrequency[i], f2 = secondFrequency[i];
        firstOutput[i] = tick (s1, f1, w1, sampleRate);
        secondOutput[i] = tick (s2, f2, w2, sampleRate);
    }

    first.state = s1;
    second.state = s2;
}

} // namespace Zarvo
