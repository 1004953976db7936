#pragma once

#include <cstddef>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/events/EventList.h"

namespace Zarvo
{

/** Turns the host's MIDI of a block into engine MIDI events at engine times: a message
    at sample s gets now + s * msPerSample; messages longer than three bytes go in pieces.
    The list never grows: pieces past its capacity are dropped, and their number returned. */
size_t convertMidiInput (const juce::MidiBuffer& midiMessages, double now, double msPerSample, MidiEventList& events);

/** The sample position of an engine MIDI output event within a block of numSamples,
    rounded to the nearest sample and kept inside the block. */
int midiOutputPosition (double eventTime, double now, double samplesPerMs, int numSamples);

} // namespace Zarvo
