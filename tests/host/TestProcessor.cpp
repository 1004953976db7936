/*
 * Shared helpers for the host tests: build a prepared processor, run silent blocks, finish
 * start-up, find a host parameter by its patch id, build a controller-0 MIDI buffer, inspect what
 * a ParameterRecorder saw, and write a WAV file of known samples. startUp is one silent block
 * followed by a drain. Tests call it to get the start-up reports out of the way before attaching
 * recorders.
 */
#include "TestProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace VornaskTest
{

std::unique_ptr<CustomAudioProcessor> makePreparedProcessor (double sampleRate, int blockSize)
{
    auto processor = CustomAudioProcessor::create();
    // Two inputs and two outputs are set before prepareToPlay, which gets the same rate and block
    // size.
    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

void processSilentBlocks (juce::AudioProcessor& processor, int numBlocks, const juce::MidiBuffer& midiInFirstBlock, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int i = 0; i < numBlocks; ++i)
    {
        buffer.clear();
        // A fresh MIDI buffer each block means the given events are sent only once, and nothing
        // processBlock leaves in the buffer carries on to the next block.
        juce::MidiBuffer midi;
        if (i == 0)
            midi = midiInFirstBlock;

        processor.processBlock (buffer, midi);
    }
}

void startUp (Zarvo::JuceAudioProcessor& processor)
{
    processSilentBlocks (processor, 1);
    processor.dispatchPendingEvents();
}

juce::RangedAudioParameter& hostParameter (juce::AudioProcessor& processor, const juce::String& patchId)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getName (128) == patchId)
                return *ranged;

    throw std::runtime_error ("no host parameter " + patchId.toStdString());
}

juce::MidiBuffer controllerZero (int value, int channel, int samplePosition)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, 0, value), samplePosition);
    return midi;
}

int ParameterRecorder::count (Call::Kind kind) const
{
    int n = 0;
    for (const auto& call : calls)
        n += call.kind == kind ? 1 : 0;
    return n;
}

bool ParameterRecorder::eachValueBetweenGestures() const
{
    for (size_t i = 0; i < calls.size(); ++i)
    {
        if (calls[i].kind != Call::value)
            continue;

        // A value call passes only with a begin just before it and an end just after it. For
        // example, begin, value, end passes, but begin, value, value, end fails. A list with no
        // value calls gives true.
        if (i == 0 || i + 1 >= calls.size() || calls[i - 1].kind != Call::begin || calls[i + 1].kind != Call::end)
            return false;
    }

    return true;
}

juce::File writeTestWav (const juce::File& file, int channels, int frames, double sampleRate)
{
    // Deleting the file first makes the writer start a new file rather than extend an old one.
    file.deleteFile();
    juce::AudioBuffer<float> samples (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            samples.setSample (c, f, (float) (f + 1000 * c) / 32768.0f);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                          sampleRate, (unsigned int) channels, 16, {}, 0));
    // A null writer means no WAV could be written with these settings, and the caller gets an
    // exception.
    if (writer == nullptr)
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());

    writer->writeFromAudioSampleBuffer (samples, 0, frames);
    return file;
}

} // namespace VornaskTest
