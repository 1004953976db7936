#include "host/processor/MidiConversion.h"

#include <cmath>
#include <cstring>

namespace Zarvo
{

size_t convertMidiInput (const juce::MidiBuffer& midiMessages, double now, double msPerSample, MidiEventList& events)
{
    size_t dropped = 0;

    for (const auto metadata : midiMessages)
    {
        const auto time = metadata.samplePosition * msPerSample + now;

        // The engine carries messages of at most three bytes; longer ones go in pieces, in order.
        for (int offset = 0; offset < metadata.numBytes; offset += 3)
        {
            // Growing the list would allocate on the audio thread.
            if (events.size() >= events.capacity())
            {
                ++dropped;
                continue;
            }

            MidiEvent event;
            event.time = time;
            event.port = 0;
            event.length = (size_t) juce::jmin (3, metadata.numBytes - offset);
            std::memcpy (event.data, metadata.data + offset, event.length);
            events.insert (event);
        }
    }

    return dropped;
}

int midiOutputPosition (double eventTime, double now, double samplesPerMs, int numSamples)
{
    // Kept inside the block: hosts drop or misplace events outside it. Clamping keeps the
    // order of the events.
    const auto position = (eventTime - now) * samplesPerMs + 0.5;
    const auto lastPosition = (double) juce::jmax (0, numSamples - 1);

    if (std::isnan (position) || position <= 0.0)
        return 0;

    return (int) juce::jmin (position, lastPosition);
}

} // namespace Zarvo
