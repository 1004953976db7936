/*
 * Implements the host-facing object and the channel buffers it lends. ChannelBufferArray keeps its
 * allocated room apart from the shape in use: reserve reallocates only to grow, resize moves the
 * shape within that room, and release frees everything and zeroes every count. CoreObject forwards
 * almost every call to its Engine. Parameter descriptions and port counts come from the engine or
 * its patcher, while parameter values, presets and most events go through the multi-writer host
 * interface made in the constructor.
 */
#include "engine/core/CoreObject.h"

#include "engine/state/PatcherState.h"

#include <algorithm>
#include <utility>

namespace Zarvo
{

//==============================================================================
void ChannelBufferArray::reserve (std::size_t maxChannels, std::size_t maxFrames)
{
    // Nothing to do when storage exists and already fits; a call with a smaller shape never
    // shrinks the room.
    if (channels != nullptr && maxChannels <= channelCapacity && maxFrames <= frameCapacity)
        return;

    // Taking the maximum keeps the old room in each dimension: with 2x512 allocated, reserve (4,
    // 256) allocates 4x512. The kept shape is at most the old room, so it fits the new one
    // unchanged.
    const auto newChannelCapacity = std::max (maxChannels, channelCapacity);
    const auto newFrameCapacity = std::max (maxFrames, frameCapacity);
    const auto keptChannels = numChannels;
    const auto keptFrames = numFrames;

    // Frees before allocating, so the old contents are lost and the peak memory stays one buffer
    // set.
    release();

    // With no channels to make, channels stays null and the shape stays zero, as release left it.
    if (newChannelCapacity == 0)
        return;

    // The array form of make_unique value-initialises the pointers to null, so the cleanup below
    // may delete every slot, filled or not.
    auto newChannels = std::make_unique<SampleValue*[]> (newChannelCapacity);

    try
    {
        for (std::size_t c = 0; c < newChannelCapacity; ++c)
            newChannels[c] = new SampleValue[newFrameCapacity];
    }
    catch (...)
    {
        // On a failed allocation every channel made so far is freed and the exception passes on.
        // The pointer array goes with newChannels, leaving this object empty, as after release.
        for (std::size_t c = 0; c < newChannelCapacity; ++c)
            delete[] newChannels[c];

        throw;
    }

    // Members change only after every allocation succeeded.
    channels = newChannels.release();
    channelCapacity = newChannelCapacity;
    frameCapacity = newFrameCapacity;
    numChannels = keptChannels;
    numFrames = keptFrames;
}

void ChannelBufferArray::resize (std::size_t newNumChannels, std::size_t newNumFrames)
{
    // Also reserves when nothing is allocated yet, even for a shape of zero.
    if (channels == nullptr || newNumChannels > channelCapacity || newNumFrames > frameCapacity)
        reserve (newNumChannels, newNumFrames);

    // A shape is only kept when storage exists: resize (0, 512) on an empty array reserves no
    // channels, leaves channels null, and so sets both counts to zero.
    numChannels = channels != nullptr ? newNumChannels : 0;
    numFrames = channels != nullptr ? newNumFrames : 0;
}

void ChannelBufferArray::release() noexcept
{
    if (channels != nullptr)
    {
        // Loops over the capacity, not the shape in use, because reserve allocated every slot.
        for (std::size_t c = 0; c < channelCapacity; ++c)
            delete[] channels[c];

        delete[] channels;
    }

    channels = nullptr;
    numChannels = 0;
    numFrames = 0;
    channelCapacity = 0;
    frameCapacity = 0;
}

//==============================================================================
CoreObject::CoreObject (EventHandler* handler, PatcherFactory makePatcher)
    : engine (std::make_unique<Engine>()),
      hostInterface (engine->createParameterInterface (ParameterEventInterface::asyncMultiWriter, handler))
{
    // An empty factory installs nothing. The engine member is declared before hostInterface, so it
    // exists when the interface is made from it.
    if (makePatcher)
        setPatcher (makePatcher());
}

CoreObject::~CoreObject()
{
    // Members go in reverse order: the buffers, then the host interface (which needs the
    // engine to take its leave), then the engine with the patch.
}

//==============================================================================
ParameterIndex CoreObject::getNumParameters() const                         { return engine->getNumParameters(); }
const char* CoreObject::getParameterName (ParameterIndex index) const       { return engine->getParameterName (index); }
const char* CoreObject::getParameterId (ParameterIndex index) const         { return engine->getParameterId (index); }
void CoreObject::getParameterInfo (ParameterIndex index, ParameterInfo* info) const { engine->getParameterInfo (index, info); }
number CoreObject::getParameterValue (ParameterIndex index) const           { return hostInterface->getParameterValue (index); }

void CoreObject::setParameterValue (ParameterIndex index, number value, MillisecondTime time)
{
    hostInterface->setParameterValue (index, value, time);
}

void CoreObject::setNormalizedParameterValue (ParameterIndex index, number normalizedValue, MillisecondTime time)
{
    hostInterface->setNormalizedParameterValue (index, normalizedValue, time);
}

number CoreObject::convertToNormalizedParameterValue (ParameterIndex index, number value) const
{
    return hostInterface->convertToNormalizedParameterValue (index, value);
}

number CoreObject::convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const
{
    return hostInterface->convertFromNormalizedParameterValue (index, normalizedValue);
}

number CoreObject::constrainParameterValue (ParameterIndex index, number value) const
{
    return hostInterface->constrainParameterValue (index, value);
}

// The second argument of readPatcher is the answer given when the engine does not let this thread
// read the patcher.
Index CoreObject::getNumMidiInputPorts() const { return engine->readPatcher ([] (auto& p) { return p.getNumMidiInputPorts(); }, Index (0)); }
Index CoreObject::getNumMidiOutputPorts() const { return engine->readPatcher ([] (auto& p) { return p.getNumMidiOutputPorts(); }, Index (0)); }
Index CoreObject::getNumInputChannels() const { return engine->readPatcher ([] (auto& p) { return p.getNumInputChannels(); }, Index (0)); }
Index CoreObject::getNumOutputChannels() const { return engine->readPatcher ([] (auto& p) { return p.getNumOutputChannels(); }, Index (0)); }

void* CoreObject::getProbingData()
{
    return engine->getProbingData();
}

//==============================================================================
bool CoreObject::setPatcher (UniquePatcherInterfacePtr patcher)
{
    return engine->setPatcher (std::move (patcher));
}

std::shared_ptr<PatcherState> CoreObject::getPatcherState()
{
    return engine->getPatcherState();
}

void CoreObject::setPatcherState (std::unique_ptr<PatcherStateInterface> state)
{
    engine->setPatcherState (std::move (state));
}

void CoreObject::setPreset (std::unique_ptr<PatcherState> preset)
{
    // A null preset is ignored rather than queued.
    if (preset == nullptr)
        return;

    // The preset is scheduled at time 0 on the host interface's queue, and its single ownership
    // becomes shared as PresetEvent holds it.
    hostInterface->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (std::move (preset))));
}

void CoreObject::scheduleEvent (EventVariant event)
{
    // The transport a host hands in before each block is kept for it: a queue could allocate there.
    if (! engine->keepForNextBlock (event))
        hostInterface->scheduleEvent (std::move (event));
}

// Unlike the host's own multi-writer interface, this one is made for a single writer.
ParameterEventInterfaceUniquePtr CoreObject::createParameterInterface (EventHandler* handler)
{
    return engine->createParameterInterface (ParameterEventInterface::asyncSingleWriter, handler);
}

void CoreObject::process (ConstSampleArray inputs, Index numInputs,
                          SampleArray outputs, Index numOutputs,
                          Index sampleFrames,
                          const MidiEventList* midiInput, MidiEventList* midiOutput)
{
    engine->process (inputs, numInputs, outputs, numOutputs, sampleFrames, midiInput, midiOutput);
}

bool CoreObject::prepareToProcess (number sampleRate, std::size_t maxBlockSize)
{
    // False also when another thread holds the engine: the preparation is then kept, and made once
    // the holder lets go.
    return engine->prepareToProcess (sampleRate, static_cast<Index> (maxBlockSize), false);
}

MillisecondTime CoreObject::getCurrentTime()
{
    return engine->getCurrentTime();
}

number CoreObject::getSampleRate() const
{
    // Zero when the patcher cannot be read now.
    return engine->readPatcher ([] (auto& p) { return p.getSampleRate(); }, number (0));
}

void CoreObject::setPatcherChangedHandler (PatcherChangedHandler* handler)
{
    engine->setPatcherChangedHandler (handler);
}

} // namespace Zarvo
