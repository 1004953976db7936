#pragma once

#include "engine/core/EngineCore.h"
#include "engine/events/EventList.h"
#include "tools/MidiScript.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornask
{

/** The sub-octave patch installed in an engine, driven block by block from one thread:
    what the offline renderer, its tests and the benchmark run.

    The patch is installed and the engine prepared for the given rate and maximum
    block size on construction; the patch's start-up values and parameter
    re-application then fall due in the first block.
*/
class PatchRenderer
{
public:
    PatchRenderer (double sampleRate, std::size_t maxBlockSize);

    double getSampleRate() const noexcept        { return sampleRate; }
    std::size_t getMaxBlockSize() const noexcept { return maxBlockSize; }

    /** The index of the parameter with this id, if the patch has one. */
    std::optional<Zarvo::ParameterIndex> findParameter (const std::string& id) const;

    /** Sets a plain value as a parameter event at the start of the next block: it is
        applied after the start-up values, before that block is processed. */
    void setParameter (Zarvo::ParameterIndex index, double value);

    /** Renders one block of at most the maximum size. `midi` holds messages whose
        sample positions count from the first sample of the whole render; those inside
        this block (from `firstSample` on, n samples) reach the patch as host MIDI at
        their own sample's time. Returns how many of them were inside the block. */
    std::size_t renderBlock (const double* in0, const double* in1, double* out0, double* out1, std::size_t n,
                             std::uint64_t firstSample, const TimedMidiMessage* midi = nullptr, std::size_t numMidi = 0);

    Zarvo::EngineCore& getEngine() noexcept { return engine; }

private:
    Zarvo::EngineCore engine;
    double sampleRate;
    std::size_t maxBlockSize;
    Zarvo::MidiEventList midiIn { 64 };
    Zarvo::MidiEventList midiOut { 64 };
};

} // namespace vornask
