/*
 * Declares the patcher an engine holds when it has no other. Most queries answer zero, an empty
 * string or null, and every event, message and parameter call returns without effect. Only
 * prepareToProcess and process have bodies of their own: the first stores the rate and block size
 * that getSampleRate and getMaxBlockSize then report, the second zeroes the outputs. It reports
 * two output channels and no inputs, so a block run through it still yields silent stereo output.
 */
#pragma once

#include "engine/interfaces/PatcherInterfaceImpl.h"

namespace Zarvo
{

/** The patcher an engine holds when it has no other: no parameters, two silent outputs. */
class NullPatcher : public PatcherInterfaceImpl
{
public:
    NullPatcher() = default;
    ~NullPatcher() override = default;

    // With no parameters there is no valid index, so the calls taking one ignore it and answer 0
    // or an empty string.
    ParameterIndex getNumParameters() const override { return 0; }
    const char* getParameterName (ParameterIndex) const override { return ""; }
    const char* getParameterId (ParameterIndex) const override { return ""; }
    void getParameterInfo (ParameterIndex, ParameterInfo*) const override {}
    number getParameterValue (ParameterIndex) const override { return 0; }
    void setParameterValue (ParameterIndex, number, MillisecondTime) override {}
    number convertToNormalizedParameterValue (ParameterIndex, number) const override { return 0; }
    number convertFromNormalizedParameterValue (ParameterIndex, number) const override { return 0; }

    void initialize() override {}
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    Index getNumOutputChannels() const override { return 2; }

    void prepareToProcess (number newSampleRate, Index newMaxBlockSize, bool force = false) override;
    void process (ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs, Index sampleFrames) override;

    // Presets are neither written nor applied, so a state handed in is left as it was.
    void getPreset (PatcherStateInterface&) override {}
    void setPreset (MillisecondTime, PatcherStateInterface&) override {}
    const char* resolveTag (MessageTag) const override { return ""; }
    Index getMaxBlockSize() const override { return maxBlockSize; }
    number getSampleRate() const override { return sampleRate; }
    MillisecondTime getLastEventTime() const override { return 0; }
    void sendParameter (ParameterIndex, bool) override {}

    // MIDI and clock input is dropped as it arrives.
    void processMidiEvent (MillisecondTime, std::int32_t, const std::uint8_t*, std::size_t) override {}
    void processClockEvent (MillisecondTime, ClockId, bool, number) override {}

    void processNormalizedParameterEvent (ParameterIndex, number, MillisecondTime) override {}
    void processParameterEvent (ParameterIndex, number, MillisecondTime) override {}
    void processOutletEvent (EngineLink*, OutletIndex, number, MillisecondTime) override {}
    void processOutletAtCurrentTime (EngineLink*, OutletIndex, number) override {}
    void processDataRefEvent (DataRefIndex, MillisecondTime) override {}
    void processNumberMessage (MessageTag, MessageTag, MillisecondTime, number) override {}
    void processListMessage (MessageTag, MessageTag, MillisecondTime, const std::shared_ptr<list>&) override {}
    void processBangMessage (MessageTag, MessageTag, MillisecondTime) override {}
    void processTempoEvent (MillisecondTime, number) override {}
    void processTransportEvent (MillisecondTime, std::int32_t) override {}
    void processBeatTimeEvent (MillisecondTime, number) override {}
    void processTimeSignatureEvent (MillisecondTime, std::int64_t, std::int64_t) override {}
    void processBBUEvent (MillisecondTime, number, number, number) override {}
    void processParameterBangEvent (ParameterIndex, MillisecondTime) override {}

    void* getProbingData() override { return nullptr; }

private:
    // Zero until prepareToProcess first runs, and replaced on every later call; getSampleRate and
    // getMaxBlockSize return them as stored.
    number sampleRate = 0;
    Index maxBlockSize = 0;
};

} // namespace Zarvo
