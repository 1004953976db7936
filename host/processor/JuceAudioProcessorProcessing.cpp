#include "host/processor/JuceAudioProcessor.h"

#include <cmath>
#include <cstring>

#include "host/processor/MidiConversion.h"

namespace Zarvo
{

void JuceAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The device (re)starts: until its first block, no block runs to serve a state request.
    coreObject.getEngine().noteDeviceStopped();

    if (! (sampleRate > 0) || ! std::isfinite (sampleRate) || maximumExpectedSamplesPerBlock <= 0)
        return;

    // Everything a block up to this size and the buses' channel counts needs is made here:
    // the audio thread then only changes the shape in use.
    const auto numChannels = (size_t) juce::jmax (0, getTotalNumInputChannels(), getTotalNumOutputChannels());
    coreObject.getInputBuffers().reserve (numChannels, (size_t) maximumExpectedSamplesPerBlock);
    coreObject.getOutputBuffers().reserve (numChannels, (size_t) maximumExpectedSamplesPerBlock);
    chunkInputs.reserve (numChannels);
    chunkOutputs.reserve (numChannels);

    // While a patcher swap or a state request holds the engine, the engine keeps the
    // preparation and the room for events and makes them as soon as it is free, so the
    // device is not left silent.
    auto& engine = coreObject.getEngine();

    if (! coreObject.prepareToProcess (sampleRate, (size_t) maximumExpectedSamplesPerBlock) && ! engine.isPreparationPending())
        return;

    // Room for a block's MIDI beside what the patch and the host schedule.
    (void) engine.reserveEvents (midiInputCapacity + scheduledEventsReserve);

    // The audio thread reads the rate from here, never from the patcher, which a swap on
    // another thread may be replacing.
    preparedSampleRate.store (sampleRate);
    preparedBlockSize.store (maximumExpectedSamplesPerBlock);
}

bool JuceAudioProcessor::isReadyToProcess() const noexcept
{
    return preparedBlockSize.load() > 0 && preparedSampleRate.load() > 0;
}

//==============================================================================
JuceAudioProcessor::BlockTiming JuceAudioProcessor::preProcess (juce::MidiBuffer& midiMessages)
{
    const auto now = coreObject.getCurrentTime();

    // The transport's events below are then this block's own, and take no queue's way.
    coreObject.getEngine().noteBlockComing();

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            transport.update (*position, now, [this] (EventVariant event) { coreObject.scheduleEvent (std::move (event)); });

    BlockTiming timing;
    timing.sampleRate = preparedSampleRate.load();
    timing.now = now;
    timing.msPerSample = 1000.0 / timing.sampleRate;
    timing.samplesPerMs = timing.sampleRate / 1000.0;

    // MIDI of a block the engine did not run (it was busy with a state request) is kept and
    // reaches the patch at the start of the next block.
    if (! keepMidiInput)
        midiInputEvents.clear();

    keepMidiInput = false;

    if (const auto dropped = convertMidiInput (midiMessages, now, timing.msPerSample, midiInputEvents))
    {
        droppedMidiEvents.fetch_add ((int) dropped);
        eventsPending.store (true);
    }

    midiMessages.clear();
    return timing;
}

void JuceAudioProcessor::postProcess (const BlockTiming& timing, juce::MidiBuffer& midiMessages, int numSamples)
{
    for (const auto& event : midiOutputEvents)
    {
        const auto length = (int) juce::jmin ((size_t) 3, event.length);
        if (length > 0)
            midiMessages.addEvent (event.data, length,
                                   midiOutputPosition (event.time, timing.now, timing.samplesPerMs, numSamples));
    }

    midiOutputEvents.clear();
}

//==============================================================================
bool JuceAudioProcessor::runEngine (const double* const* inputs, double* const* outputs, int numChannels, int numSamples)
{
    // A block the engine does not admit (a state request or patcher swap holds it) leaves
    // the buffers alone and engine time where it was.
    const auto maxBlock = juce::jmax (1, preparedBlockSize.load());

    if (numSamples <= maxBlock)
    {
        const auto before = coreObject.getCurrentTime();
        coreObject.process (inputs, (Index) numChannels, outputs, (Index) numChannels, (Index) numSamples,
                            &midiInputEvents, &midiOutputEvents);
        const auto ran = coreObject.getCurrentTime() != before;
        keepMidiInput = ! ran;
        return ran;
    }

    // The patch is sized for the prepared block; a longer one goes through in pieces. The MIDI
    // carries engine times, so the first piece hands all of it over and the engine delivers
    // each event in the piece it falls into.
    if (chunkInputs.size() != (size_t) numChannels)
    {
        chunkInputs.resize ((size_t) numChannels);
        chunkOutputs.resize ((size_t) numChannels);
    }

    bool midiHandedOver = false;

    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const auto length = juce::jmin (maxBlock, numSamples - start);

        for (size_t c = 0; c < (size_t) numChannels; ++c)
        {
            chunkInputs[c] = inputs[c] + start;
            chunkOutputs[c] = outputs[c] + start;
        }

        const auto before = coreObject.getCurrentTime();
        coreObject.process (chunkInputs.data(), (Index) numChannels, chunkOutputs.data(), (Index) numChannels, (Index) length,
                            midiHandedOver ? nullptr : &midiInputEvents, &midiOutputEvents);

        if (coreObject.getCurrentTime() == before)
        {
            keepMidiInput = ! midiHandedOver;
            return false;
        }

        midiHandedOver = true;
    }

    return true;
}

void JuceAudioProcessor::reportFailedBlock (const char* what) noexcept
{
    if (! failureTextWritten.exchange (true))
        std::strncpy (failureText, what != nullptr ? what : "unknown exception", sizeof (failureText) - 1);

    failedBlocks.fetch_add (1);
    eventsPending.store (true);
}

template <typename Sample>
void JuceAudioProcessor::discardFailedBlock (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midiMessages, const char* what)
{
    // A block that failed half-way is silence, and none of its MIDI goes out.
    buffer.clear();
    midiMessages.clear();
    midiOutputEvents.clear();
    reportFailedBlock (what);
}

bool JuceAudioProcessor::runBlock (juce::AudioBuffer<float>& buffer)
{
    // The engine works in double precision: the block goes through the core object's buffers.
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    auto& inputs = coreObject.getInputBuffers();
    auto& outputs = coreObject.getOutputBuffers();
    inputs.resize ((size_t) numChannels, (size_t) numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        auto* in = inputs.getChannels()[c];
        for (int i = 0; i < numSamples; ++i)
            in[i] = (double) channels[c][i];
    }

    outputs.resize ((size_t) numChannels, (size_t) numSamples);

    if (! runEngine (inputs.getChannels(), outputs.getChannels(), numChannels, numSamples))
        return false;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* out = outputs.getChannels()[c];
        for (int i = 0; i < numSamples; ++i)
            channels[c][i] = (float) out[i];
    }

    return true;
}

bool JuceAudioProcessor::runBlock (juce::AudioBuffer<double>& buffer)
{
    auto* const* channels = buffer.getArrayOfWritePointers();
    return runEngine (channels, channels, buffer.getNumChannels(), buffer.getNumSamples());
}

template <typename Sample>
void JuceAudioProcessor::processBlockFrame (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    if (! isReadyToProcess())
    {
        buffer.clear();
        midiMessages.clear();
        return;
    }

    // Nothing may leave the audio callback: a block that throws is reported later instead.
    try
    {
        const auto timing = preProcess (midiMessages);

        if (! runBlock (buffer))
            buffer.clear();

        postProcess (timing, midiMessages, buffer.getNumSamples());
    }
    catch (const std::exception& e)
    {
        discardFailedBlock (buffer, midiMessages, e.what());
    }
    catch (...)
    {
        discardFailedBlock (buffer, midiMessages, nullptr);
    }
}

void JuceAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    processBlockFrame (buffer, midiMessages);
}

void JuceAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midiMessages)
{
    processBlockFrame (buffer, midiMessages);
}

} // namespace Zarvo
