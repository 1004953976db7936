#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>
#include <readerwriterqueue/readerwriterqueue.h>

#include "engine/events/EventHandler.h"
#include "engine/events/EventList.h"
#include "engine/state/PatcherState.h"
#include "engine/state/PresetList.h"
#include "host/processor/BinaryData.h"
#include "host/processor/CoreObjectHolder.h"
#include "host/processor/DataRefUpdatedMessage.h"
#include "host/processor/TransportTracker.h"

namespace Zarvo
{

/** A load request for the data-file thread: fill the data reference `id` from the audio file at `path`. */
struct DataRefLoadRequest
{
    juce::String id;
    juce::String path;
};

/** Presents the patch engine to JUCE as an audio processor.

    At construction it installs the patch, declares the buses from the patch description,
    makes one host parameter per visible patch parameter, keeps the initial state as program 0,
    reads the preset list and starts the "fileLoadAndDealloc" thread that loads audio files into
    the engine's data references and frees the buffers the engine gives back.

    Engine events reach the message thread without the audio thread posting anything: it
    raises a flag that a timer on the message thread turns into the update that drains the
    engine's reports. Programs map to the initial state and the presets; the host state is
    the patch state as compact JSON text followed by one zero byte.
*/
class JuceAudioProcessor : public EventHandler,
                           public CoreObjectHolder,
                           public juce::AudioProcessor,
                           public juce::AsyncUpdater
{
public:
    JuceAudioProcessor (const nlohmann::json& patchDescription,
                        const nlohmann::json& presets,
                        const BinaryData& data);
    ~JuceAudioProcessor() override;

    //==============================================================================
    // Engine events (audio thread: eventsAvailable; message thread: the handlers)
    void eventsAvailable() override;
    void handleParameterEvent (const ParameterEvent&) override;
    void handleMessageEvent (const MessageEvent&) override;
    void handlePresetEvent (const PresetEvent&) override;
    void handleStartupEvent (const StartupEvent&) override;

    void handleAsyncUpdate() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    /** The host state as getStateInformation writes it; fails (leaving destData empty) when
        the state cannot be written. */
    juce::Result getState (juce::MemoryBlock& destData);

    /** Applies a host state as setStateInformation does, but tells whether it worked. A state
        that cannot be read or applied changes nothing: the patch, the host parameters and the
        processor's flags stay as they were. */
    juce::Result applyState (const void* data, int sizeInBytes);

    //==============================================================================
    // Data references
    /** Asks the data-file thread to load the audio file at path into the data reference id. */
    void loadDataRef (const juce::String& id, const juce::String& path);

    /** The name of the file first loaded under id, or empty. */
    juce::String getDataRefFileName (const juce::String& id);

    /** Receives a DataRefUpdatedMessage after each load; pass null before the listener goes. */
    void setDataRefListener (juce::MessageListener* listener);

    /** Loads on the calling thread: reads the whole file through the reader into one
        interleaved float buffer and hands it to the engine. Failures end the load silently. */
    void loadDataRefFromReader (const juce::String& id, const juce::String& fileName,
                                std::unique_ptr<juce::AudioFormatReader> reader);

    /** The engine's release callback for every buffer handed over: only queues it. */
    void releaseDataRefBuffer (const char* id, char* buffer);

    /** The part of a path after its last separator (either kind), or the whole path. */
    static juce::String fileNameFromPath (const juce::String& path);

    /** How many blocks ended in an exception (each one was output as silence). */
    int getNumFailedBlocks() const noexcept { return failedBlocks.load(); }

    /** How many MIDI events (pieces of up to three bytes) found no room and were dropped. */
    int getNumDroppedMidiEvents() const noexcept { return droppedMidiEvents.load(); }

    /** The MIDI events one block can hand to the engine, including those kept from blocks
        the engine held off. */
    static constexpr size_t midiInputCapacity = 1024;

    /** The engine parameter a host parameter stands for, by engine index; -1 when none. */
    int getHostParameterIndex (size_t engineIndex) const;

    //==============================================================================
    static BusesProperties makeBusesProperties (CoreObject& coreObject, const nlohmann::json& patchDescription);
    static bool addBusesFromPorts (bool isInput, const std::string& defaultName,
                                   const nlohmann::json& ports, BusesProperties& properties);

    /** Delivers the engine's waiting reports now when the audio thread signalled some. The
        processor's own timer does this on the message thread; tests call it directly. */
    void dispatchPendingEvents();

    /** The message tag of the number message by which a patch reports its latency. */
    static constexpr MessageTag latencyMessageTag = 0xF0EC649C;

private:
    struct BlockTiming
    {
        double sampleRate = 0;
        double now = 0;
        double msPerSample = 0;
        double samplesPerMs = 0;
    };

    BlockTiming preProcess (juce::MidiBuffer& midiMessages);
    void postProcess (const BlockTiming& timing, juce::MidiBuffer& midiMessages, int numSamples);
    bool runEngine (const double* const* inputs, double* const* outputs, int numChannels, int numSamples);
    bool runBlock (juce::AudioBuffer<float>& buffer);
    bool runBlock (juce::AudioBuffer<double>& buffer);
    template <typename Sample>
    void processBlockFrame (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midiMessages);
    bool isReadyToProcess() const noexcept;
    void reportFailedBlock (const char* what) noexcept;
    template <typename Sample>
    void discardFailedBlock (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midiMessages, const char* what);
    void drainHostInterface();

    void runDataFileThread();
    void serveLoadRequests();

    juce::Result applyParsedState (std::unique_ptr<PatcherState> state);

    //==============================================================================
    MidiEventList midiInputEvents { midiInputCapacity };
    MidiEventList midiOutputEvents { 256 };
    std::unique_ptr<PresetList> presetList;
    std::shared_ptr<PatcherState> initialState;
    int currentProgram = 0;
    bool startupInProgress = false;
    bool presetLoadInProgress = false;
    std::unordered_map<size_t, int> parameterIndexMap;
    std::set<size_t> notifyingParameters;
    std::unordered_map<juce::String, juce::String> dataRefFileNames;
    std::mutex dataRefMutex;
    TransportTracker transport;
    juce::AudioFormatManager formatManager;
    juce::MessageListener* dataRefListener = nullptr;
    ReleasedBufferQueue& deallocQueue;
    std::unique_ptr<moodycamel::ReaderWriterQueue<DataRefLoadRequest, 32>> fileLoadQueue;

    // The block size and rate the engine was last prepared for; longer blocks are cut into pieces.
    std::atomic<int> preparedBlockSize { 0 };
    std::atomic<double> preparedSampleRate { 0.0 };

    // Room in the engine's event lists beyond the host's MIDI: parameter changes, transport
    // and the patch's own scheduled events.
    static constexpr size_t scheduledEventsReserve = 256;
    bool keepMidiInput = false;
    std::vector<const double*> chunkInputs;
    std::vector<double*> chunkOutputs;

    // Set on the audio thread when reports wait: the audio thread must not post messages
    // itself (posting takes the message queue's lock), so a timer looks for it.
    std::atomic<bool> eventsPending { false };

    struct PendingEventsTimer : public juce::Timer
    {
        explicit PendingEventsTimer (JuceAudioProcessor& p) : processor (p) {}
        void timerCallback() override { processor.dispatchPendingEvents(); }
        JuceAudioProcessor& processor;
    };

    PendingEventsTimer pendingEventsTimer { *this };

    // Failures on the audio thread, reported from the message thread.
    std::atomic<int> failedBlocks { 0 };
    int reportedFailedBlocks = 0;
    std::atomic<int> droppedMidiEvents { 0 };
    int reportedDroppedMidiEvents = 0;
    std::atomic<bool> failureTextWritten { false };
    char failureText[256] = {};

    // The loading thread is an object of its own, complete before it starts: a thread that
    // a base class starts would call into an object whose derived parts are still being
    // built (or already torn down).
    struct DataFileThread : public juce::Thread
    {
        explicit DataFileThread (JuceAudioProcessor& p) : juce::Thread ("fileLoadAndDealloc"), processor (p) {}
        void run() override { processor.runDataFileThread(); }
        JuceAudioProcessor& processor;
    };

    DataFileThread dataFileThread { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceAudioProcessor)
};

} // namespace Zarvo
