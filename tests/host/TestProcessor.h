#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/core/NullPatcher.h"
#include "host/processor/CustomAudioProcessor.h"

namespace VornaskTest
{

constexpr double testSampleRate = 48000.0;
constexpr int testBlockSize = 128;

/** The application's processor, prepared like the standalone player does. */
std::unique_ptr<CustomAudioProcessor> makePreparedProcessor (double sampleRate = testSampleRate,
                                                             int blockSize = testBlockSize);

/** Runs silent stereo float blocks (with the given MIDI in the first of them). */
void processSilentBlocks (juce::AudioProcessor& processor, int numBlocks,
                          const juce::MidiBuffer& midiInFirstBlock = {}, int blockSize = testBlockSize);

/** Blocks until the engine's first reports (start-up) are delivered. */
void startUp (Zarvo::JuceAudioProcessor& processor);

/** The host parameter that stands for the patch parameter with this id. */
juce::RangedAudioParameter& hostParameter (juce::AudioProcessor& processor, const juce::String& patchId);

/** A control change on controller 0, which the patch maps to SubMix, Sub-2, Sub-1 and Range. */
juce::MidiBuffer controllerZero (int value, int channel = 1, int samplePosition = 0);

/** Records what a host parameter tells its listeners. */
struct ParameterRecorder : public juce::AudioProcessorParameter::Listener
{
    struct Call
    {
        enum Kind { begin, value, end } kind;
        float newValue = 0;
    };

    explicit ParameterRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override { calls.push_back ({ Call::value, newValue }); }
    void parameterGestureChanged (int, bool starting) override { calls.push_back ({ starting ? Call::begin : Call::end, 0 }); }

    int count (Call::Kind kind) const;

    /** True when every value call sits inside a begin/end pair of its own. */
    bool eachValueBetweenGestures() const;

    juce::AudioProcessorParameter& parameter;
    std::vector<Call> calls;
};

/** A patcher with one data reference, "sample", that takes interleaved float audio. */
struct DataRefPatcher : public Zarvo::NullPatcher
{
    DataRefPatcher()
    {
        ref.name = "sample";
        ref.type.type = Zarvo::DataType::Float32AudioBuffer;
    }

    Zarvo::Index getNumDataRefs() const override { return 1; }
    Zarvo::DataRef* getDataRef (Zarvo::DataRefIndex index) override { return index == 0 ? &ref : nullptr; }
    void processDataRefEvent (Zarvo::DataRefIndex, Zarvo::MillisecondTime) override { ++updates; }

    Zarvo::DataRef ref;
    int updates = 0;
};

/** A JUCE play head that reports whatever the test sets. */
struct TestPlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

/** Writes a WAV file of `channels` channels; sample f of channel c is f + 1000 * c (scaled to 1/32768). */
juce::File writeTestWav (const juce::File& file, int channels, int frames, double sampleRate = 44100.0);

} // namespace VornaskTest
