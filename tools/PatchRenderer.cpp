/*
 * Drives the patch's engine offline, one block at a time. Construction installs the patcher and
 * then prepares the engine. Parameter changes become events at the engine's current time, so they
 * fall at the start of the next block. Each renderBlock clears the reused MIDI lists, adds the
 * script messages that fall inside its window with times converted to the engine's milliseconds,
 * and processes two inputs into two outputs.
 */
#include "tools/PatchRenderer.h"

#include "engine/events/Events.h"
#include "patch/zarvomatic.h"

#include <cstring>

namespace vornask
{

PatchRenderer::PatchRenderer (double rate, std::size_t blockSize)
    : sampleRate (rate), maxBlockSize (blockSize)
{
    // The patcher is installed before prepareToProcess, so that the prepare reaches it.
    engine.setPatcher (Zarvo::createPatcher());
    engine.prepareToProcess (sampleRate, maxBlockSize, false);
}

// A linear search over the engine's parameters that skips null ids; the first match wins, and
// nullopt means no parameter has this id.
std::optional<Zarvo::ParameterIndex> PatchRenderer::findParameter (const std::string& id) const
{
    for (Zarvo::ParameterIndex i = 0; i < engine.getNumParameters(); ++i)
        if (const char* name = engine.getParameterId (i); name != nullptr && id == name)
            return i;

    return std::nullopt;
}

void PatchRenderer::setParameter (Zarvo::ParameterIndex index, double value)
{
    Zarvo::ParameterEvent event;
    event.index = index;
    // Several calls before one block all carry the same time, the start of that block.
    event.time = engine.getCurrentTime();
    event.value = value;
    engine.scheduleEvent (event);
}

std::size_t PatchRenderer::renderBlock (const double* in0, const double* in1, double* out0, double* out1, std::size_t n,
                                        std::uint64_t firstSample, const TimedMidiMessage* midi, std::size_t numMidi)
{
    midiIn.clear();
    midiOut.clear();

    // Engine time is in milliseconds: at 48000 Hz one sample is 1/48 ms.
    const double msPerSample = 1000.0 / sampleRate;
    const double blockStart = engine.getCurrentTime();
    std::size_t delivered = 0;

    for (std::size_t k = 0; k < numMidi; ++k)
    {
        const auto& m = midi[k];
        // The first test comes first so that the subtraction cannot wrap. With firstSample 512 and
        // n 256, positions 512 to 767 are taken and 768 is left for the next block.
        if (m.sample < firstSample || m.sample - firstSample >= n)
            continue;

        Zarvo::MidiEvent e;
        // An offset of 48 samples at 48000 Hz gives blockStart + 1 ms.
        e.time = blockStart + (double) (m.sample - firstSample) * msPerSample;
        e.port = 0;
        e.length = m.length;
        // All three bytes are copied; length tells the engine how many of them count.
        std::memcpy (e.data, m.bytes, sizeof (e.data));
        midiIn.insert (e);
        ++delivered;
    }

    const double* inputs[] = { in0, in1 };
    double* outputs[] = { out0, out1 };
    engine.process (inputs, 2, outputs, 2, n, &midiIn, &midiOut);
    // Lets a caller add up the counts over a render and check that every script message fell
    // inside some block.
    return delivered;
}

} // namespace vornask
