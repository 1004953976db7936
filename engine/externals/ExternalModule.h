#pragma once

#include "engine/vocabulary/Types.h"

#include <cstddef>
#include <cstdint>

namespace Zarvo
{

class ExternalLoader;
struct ParameterInfo;

/** Finds an entry point of a module by name; null when the module has none. */
using ExternalEntryPointLookup = void* (*) (const char* entryPointName);

/** A module of external objects, known by name and shared by every object made from it:
    its entry points, in their fixed order. An entry point the module does not supply is a
    stub that does nothing (and answers 0, "" or null).

    No entry-point lookup is ever installed in this program: every entry point is a stub,
    no library is opened and nothing outside the runtime is called.
*/
struct ExternalModule
{
    static constexpr std::size_t nameCapacity = 256;
    static constexpr std::size_t directoryCapacity = 1024;
    static constexpr std::size_t pathCapacity = directoryCapacity + 1 + nameCapacity;

    static constexpr int numEntryPoints = 20;

    /** The names the entry points are looked up by, in the order of the fields below. */
    static const char* const entryPointNames[numEntryPoints];

    void (*createExternal) (void** instance);
    void (*deleteExternal) (void* instance);
    void (*initialize) (void* instance, ExternalLoader* host);
    Index (*getNumMidiInputPorts) (void* instance);
    Index (*getNumMidiOutputPorts) (void* instance);
    ParameterIndex (*getNumParameters) (void* instance);
    const char* (*getParameterName) (void* instance, ParameterIndex index);
    const char* (*getParameterId) (void* instance, ParameterIndex index);
    void (*getParameterInfo) (void* instance, ParameterIndex index, ParameterInfo* info);
    number (*getParameterValue) (void* instance, ParameterIndex index);
    void (*setParameterValue) (void* instance, ParameterIndex index, number value, MillisecondTime time);
    number (*convertToNormalizedParameterValue) (void* instance, ParameterIndex index, number value);
    number (*convertFromNormalizedParameterValue) (void* instance, ParameterIndex index, number normalizedValue);
    number (*constrainParameterValue) (void* instance, ParameterIndex index, number value);
    void (*prepareToProcess) (void* instance, number sampleRate, Index maxBlockSize, bool force);
    void (*process) (void* instance, ConstSampleArray inputs, Index numInputs,
                     SampleArray outputs, Index numOutputs, Index sampleFrames);
    Index (*getNumInputChannels) (void* instance);
    Index (*getNumOutputChannels) (void* instance);
    void (*processMidiEvent) (void* instance, MillisecondTime time, std::int32_t port,
                              const std::uint8_t* data, std::size_t length);
    void (*processClockEvent) (void* instance, MillisecondTime time, ClockId clockIndex, bool hasValue, number value);

    char name[nameCapacity] = {};
    char directory[directoryCapacity] = {};

    /** directory, "/", name: where a module would live. Nothing ever opens it. */
    char path[pathCapacity] = {};

    /** Always null here (see above). */
    ExternalEntryPointLookup lookup = nullptr;

    /** A module of that name and folder (both copied with bounded copies, null taken as "")
        whose entry points are resolved through lookup, or are all stubs without one. */
    ExternalModule (const char* moduleName, const char* moduleDirectory, ExternalEntryPointLookup entryPointLookup = nullptr);

    /** True when the entry point at position i (in entryPointNames order) is the stub. */
    bool isStub (int i) const noexcept;

private:
    void resolveEntryPoints();
};

/** Copies at most capacity - 1 characters of text (null taken as "") and always terminates. */
void copyBounded (char* destination, std::size_t capacity, const char* text) noexcept;

} // namespace Zarvo
