#pragma once

#include "engine/interfaces/BaseInterface.h"
#include "engine/core/Engine.h"
#include "engine/parameters/ParameterEventInterface.h"
#include "engine/interfaces/PatcherInterface.h"
#include "engine/interfaces/ProbingInterface.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace Zarvo
{

class EventHandler;
class PatcherChangedHandler;
class PatcherState;
class PatcherStateInterface;

/** Double-precision channels a host processes through: numChannels arrays of numFrames.

    The storage (the capacity) is kept apart from the shape in use, so a host that reserves
    for its largest block and channel count can then change shape within it on the audio
    thread without allocating. */
class ChannelBufferArray
{
public:
    ChannelBufferArray() = default;
    ~ChannelBufferArray() { release(); }

    ChannelBufferArray (const ChannelBufferArray&) = delete;
    ChannelBufferArray& operator= (const ChannelBufferArray&) = delete;

    /** Makes room for at least this shape. Growing frees everything and allocates anew
        (contents undefined); when the room is there already nothing changes. The shape in
        use is kept (and cut to the room, which never shrinks). */
    void reserve (std::size_t maxChannels, std::size_t maxFrames);

    /** Within the reserved room only the shape in use changes: the storage and what it holds
        stay. A larger shape grows the room first, as reserve does. */
    void resize (std::size_t newNumChannels, std::size_t newNumFrames);
    void release() noexcept;

    std::size_t getNumChannels() const noexcept       { return numChannels; }
    std::size_t getNumFrames() const noexcept         { return numFrames; }
    std::size_t getChannelCapacity() const noexcept   { return channelCapacity; }
    std::size_t getFrameCapacity() const noexcept     { return frameCapacity; }
    SampleValue** getChannels() const noexcept        { return channels; }

private:
    std::size_t numChannels = 0;
    std::size_t numFrames = 0;
    std::size_t channelCapacity = 0;
    std::size_t frameCapacity = 0;
    SampleValue** channels = nullptr;
};

/** The one object a host holds to run a patch: it owns the engine, the host's interface to
    it (multi-writer, bound to the host's handler) and, through the engine, the patch.

    Parameter descriptions come from the installed patcher; parameter values are read and
    written through the host interface (shadow values and a queue), so host threads never
    touch what the audio thread uses.
*/
class CoreObject : public BaseInterface,
                   public ProbingInterface
{
public:
    using PatcherFactory = std::function<UniquePatcherInterfacePtr()>;

    /** Makes the engine and the host interface for handler, then installs the patcher that
        makePatcher makes (nothing is installed when it is empty). */
    CoreObject (EventHandler* handler, PatcherFactory makePatcher);
    virtual ~CoreObject();

    CoreObject (const CoreObject&) = delete;
    CoreObject& operator= (const CoreObject&) = delete;

    //==============================================================================
    ParameterIndex getNumParameters() const override;
    const char* getParameterName (ParameterIndex index) const override;
    const char* getParameterId (ParameterIndex index) const override;
    void getParameterInfo (ParameterIndex index, ParameterInfo* info) const override;
    number getParameterValue (ParameterIndex index) const override;
    void setParameterValue (ParameterIndex index, number value, MillisecondTime time) override;
    void setNormalizedParameterValue (ParameterIndex index, number normalizedValue, MillisecondTime time) override;
    number convertToNormalizedParameterValue (ParameterIndex index, number value) const override;
    number convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const override;
    number constrainParameterValue (ParameterIndex index, number value) const override;

    void initialize() override {}
    Index getNumMidiInputPorts() const override;
    Index getNumMidiOutputPorts() const override;
    Index getNumInputChannels() const override;
    Index getNumOutputChannels() const override;

    void* getProbingData() override;

    //==============================================================================
    /** False when the engine's swap gave up (the patcher is then destroyed) or when given
        none (the engine then holds a NullPatcher). */
    bool setPatcher (UniquePatcherInterfacePtr patcher);

    /** A snapshot of the patch state; isDummy() is true when none could be taken (a patcher
        swap was running), and such a state must not be stored as if it were the patch's. */
    std::shared_ptr<PatcherState> getPatcherState();

    /** Applies a state as Engine::setPatcherState does: StateRequestRefused when it cannot be
        applied now, UnreadableState when the patch rejects it; either way nothing changed. */
    void setPatcherState (std::unique_ptr<PatcherStateInterface> state);

    /** Queues a preset for the start of the next block. */
    void setPreset (std::unique_ptr<PatcherState> preset);

    void scheduleEvent (EventVariant event);

    /** A single-writer asynchronous interface for handler (e.g. an editor of its own). */
    ParameterEventInterfaceUniquePtr createParameterInterface (EventHandler* handler);

    void process (ConstSampleArray inputs, Index numInputs,
                  SampleArray outputs, Index numOutputs,
                  Index sampleFrames,
                  const MidiEventList* midiInput = nullptr, MidiEventList* midiOutput = nullptr);

    /** False when the engine refused (a rate that is not finite, or a patcher swap was running). */
    bool prepareToProcess (number sampleRate, std::size_t maxBlockSize);

    MillisecondTime getCurrentTime();
    number getSampleRate() const;

    void setPatcherChangedHandler (PatcherChangedHandler* handler);

    /** Offers a host buffer for a data reference of the patch; see Engine::setExternalData. */
    bool setExternalData (const char* id, char* data, std::size_t sizeInBytes, DataType type,
                          ExternalDataReleaseCallback release)
    {
        return engine->setExternalData (id, data, sizeInBytes, type, std::move (release));
    }

    std::size_t getNumExternalDataRefs() const noexcept       { return engine->getNumExternalDataRefs(); }

    /** "" for an index out of range; valid until the next patcher swap. */
    const char* getExternalDataId (int index) const noexcept  { return engine->getExternalDataId (index); }

    //==============================================================================
    Engine& getEngine() const noexcept                       { return *engine; }
    ParameterEventInterface& getHostInterface() const noexcept { return *hostInterface; }

    ChannelBufferArray& getInputBuffers() noexcept   { return inputBuffers; }
    ChannelBufferArray& getOutputBuffers() noexcept  { return outputBuffers; }

private:
    std::unique_ptr<Engine> engine;
    ParameterEventInterfaceUniquePtr hostInterface;
    ChannelBufferArray inputBuffers;
    ChannelBufferArray outputBuffers;
};

} // namespace Zarvo
