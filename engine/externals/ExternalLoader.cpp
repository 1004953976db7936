/*
 * Forwards each engine-facing operation of the loader to the attached module's entry points,
 * always passing the instance that module created for this loader. With no module attached,
 * queries answer 0 or "" and commands do nothing. attach and the destructor pair each instance
 * with the module that made it, while the module itself stays shared. The second half builds one
 * static table of host callbacks. Each callback takes the loader, reaches its engine through
 * getEngine, and does nothing when there is none.
 */
#include "engine/externals/ExternalLoader.h"

#include "engine/interfaces/EngineInterface.h"

#include <algorithm>
#include <utility>

namespace Zarvo
{

// std::exchange nulls instance before deleteExternal runs, so this object never keeps a pointer it
// has handed back; the module share is then dropped by the member's own destructor.
ExternalLoader::~ExternalLoader()
{
    // The module stays registered; only this object's instance and share go.
    if (module != nullptr && instance != nullptr)
        module->deleteExternal (std::exchange (instance, nullptr));
}

void ExternalLoader::attach (std::shared_ptr<ExternalModule> newModule)
{
    // The old instance is handed to the module that created it before module is overwritten, so
    // attaching null only tears down.
    if (module != nullptr && instance != nullptr)
        module->deleteExternal (std::exchange (instance, nullptr));

    module = std::move (newModule);

    // createExternal writes the new instance through the pointer; a stub writes nothing, leaving
    // instance null, and later forwarders then pass that null to the module.
    if (module != nullptr)
        module->createExternal (&instance);
}

ParameterIndex ExternalLoader::getNumParameters() const
{
    // Forwarders test module, not instance, so a module whose createExternal left instance null
    // still receives every call.
    return module != nullptr ? module->getNumParameters (instance) : 0;
}

const char* ExternalLoader::getParameterName (ParameterIndex index) const
{
    const char* name = module != nullptr ? module->getParameterName (instance, index) : nullptr;
    // A null name from the module becomes "", so callers can always treat the result as a C
    // string.
    return name != nullptr ? name : "";
}

const char* ExternalLoader::getParameterId (ParameterIndex index) const
{
    const char* id = module != nullptr ? module->getParameterId (instance, index) : nullptr;
    return id != nullptr ? id : "";
}

void ExternalLoader::getParameterInfo (ParameterIndex index, ParameterInfo* info) const
{
    // Without a module info is left as the caller filled it.
    if (module != nullptr)
        module->getParameterInfo (instance, index, info);
}

number ExternalLoader::getParameterValue (ParameterIndex index) const
{
    return module != nullptr ? module->getParameterValue (instance, index) : 0;
}

void ExternalLoader::setParameterValue (ParameterIndex index, number value, MillisecondTime time)
{
    if (module != nullptr)
        module->setParameterValue (instance, index, value, time);
}

// Without a module the conversions and the constraint answer 0 rather than echoing the input:
// constrainParameterValue (i, 0.7) gives 0.
number ExternalLoader::convertToNormalizedParameterValue (ParameterIndex index, number value) const
{
    return module != nullptr ? module->convertToNormalizedParameterValue (instance, index, value) : 0;
}

number ExternalLoader::convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const
{
    return module != nullptr ? module->convertFromNormalizedParameterValue (instance, index, normalizedValue) : 0;
}

number ExternalLoader::constrainParameterValue (ParameterIndex index, number value) const
{
    return module != nullptr ? module->constrainParameterValue (instance, index, value) : 0;
}

void ExternalLoader::initialize()
{
    // Passing this lets the module later call the host functions with this loader as their first
    // argument.
    if (module != nullptr)
        module->initialize (instance, this);
}

Index ExternalLoader::getNumMidiInputPorts() const  { return module != nullptr ? module->getNumMidiInputPorts (instance) : 0; }
Index ExternalLoader::getNumMidiOutputPorts() const { return module != nullptr ? module->getNumMidiOutputPorts (instance) : 0; }
Index ExternalLoader::getNumInputChannels() const   { return module != nullptr ? module->getNumInputChannels (instance) : 0; }
Index ExternalLoader::getNumOutputChannels() const  { return module != nullptr ? module->getNumOutputChannels (instance) : 0; }

void ExternalLoader::prepareToProcess (number sampleRate, Index maxBlockSize, bool force)
{
    if (module != nullptr)
        module->prepareToProcess (instance, sampleRate, maxBlockSize, force);
}

void ExternalLoader::process (ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs, Index sampleFrames)
{
    // Every output must be written; a module that renders nothing leaves silence.
    if (module == nullptr || module->isStub (15))
    {
        // Position 15 in entryPointNames is process, whose stub writes nothing. Here a null array
        // or null channel is skipped, and each other channel gets sampleFrames zeros: two outputs
        // at 64 frames become 128 zeros.
        if (outputs != nullptr)
            for (Index c = 0; c < numOutputs; ++c)
                if (outputs[c] != nullptr)
                    std::fill (outputs[c], outputs[c] + sampleFrames, 0.0);

        return;
    }

    // A resolved process is trusted to fill the outputs itself; nothing is cleared first.
    module->process (instance, inputs, numInputs, outputs, numOutputs, sampleFrames);
}

void ExternalLoader::processMidiEvent (MillisecondTime time, std::int32_t port, const std::uint8_t* data, std::size_t length)
{
    if (module != nullptr)
        module->processMidiEvent (instance, time, port, data, length);
}

void ExternalLoader::processClockEvent (MillisecondTime time, ClockId clockIndex, bool hasValue, number value)
{
    if (module != nullptr)
        module->processClockEvent (instance, time, clockIndex, hasValue, value);
}

//==============================================================================
namespace
{
    EngineInterface* engineOf (ExternalLoader* loader) noexcept
    {
        return loader != nullptr ? loader->getEngine() : nullptr;
    }

    // Reports version 1.0 through whichever pointers are non-null and returns 0.
    int hostGetInterfaceVersion (int* major, int* minor)
    {
        if (major != nullptr) *major = 1;
        if (minor != nullptr) *minor = 0;
        return 0;
    }

    void hostScheduleClockEvent (ExternalLoader* loader, ClockId clockIndex, MillisecondTime time)
    {
        // Clock events are scheduled and flushed against the loader's EventTarget base, not
        // against the module instance.
        if (auto* engine = engineOf (loader))
            engine->scheduleClockEvent (loader->getEventTarget(), clockIndex, time);
    }

    void hostScheduleClockEventWithValue (ExternalLoader* loader, ClockId clockIndex, MillisecondTime time, number value)
    {
        if (auto* engine = engineOf (loader))
            engine->scheduleClockEventWithValue (loader->getEventTarget(), clockIndex, time, value);
    }

    void hostFlushClockEvents (ExternalLoader* loader, ClockId clockIndex, bool execute)
    {
        if (auto* engine = engineOf (loader))
            engine->flushClockEvents (loader->getEventTarget(), clockIndex, execute);
    }

    void hostFlushClockEventsWithValue (ExternalLoader* loader, ClockId clockIndex, number value, bool execute)
    {
        if (auto* engine = engineOf (loader))
            engine->flushClockEventsWithValue (loader->getEventTarget(), clockIndex, value, execute);
    }

    void hostSendMidiEvent (ExternalLoader* loader, std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2, MillisecondTime time)
    {
        // MIDI goes to the engine by port alone; the loader only serves to find the engine.
        if (auto* engine = engineOf (loader))
            engine->sendMidiEvent (port, b0, b1, b2, time);
    }

    void hostSendMidiEventList (ExternalLoader* loader, std::int32_t port, const list* data, MillisecondTime time)
    {
        // A null list is dropped instead of being dereferenced.
        if (auto* engine = engineOf (loader); engine != nullptr && data != nullptr)
            engine->sendMidiEventList (port, *data, time);
    }

    void hostSendOutlet (ExternalLoader* loader, OutletIndex index, number value, SampleOffset offset)
    {
        // The loader itself is the sender, converted to its EngineLink base, so the parent can
        // tell which child the outlet came from.
        if (auto* engine = engineOf (loader))
            engine->sendOutlet (loader, index, value, offset);
    }

    MillisecondTime hostGetCurrentTime (ExternalLoader* loader)
    {
        auto* engine = engineOf (loader);
        return engine != nullptr ? engine->getCurrentTime() : 0;
    }

    void hostLog (LogLevel level, const char* text)
    {
        // Needs no loader, so a module can log before or without an engine.
        consoleLog (level, text != nullptr ? text : "");
    }
}

const ExternalHostFunctions& getExternalHostFunctions() noexcept
{
    // A function-local static is built once, thread-safely, on the first call, and every caller
    // gets the same address. Initialisation is positional, so this order must match the field
    // order of ExternalHostFunctions.
    static const ExternalHostFunctions functions {
        &hostGetInterfaceVersion,
        &hostScheduleClockEvent,
        &hostScheduleClockEventWithValue,
        &hostFlushClockEvents,
        &hostFlushClockEventsWithValue,
        &hostSendMidiEvent,
        &hostSendMidiEventList,
        &hostSendOutlet,
        &hostGetCurrentTime,
        &hostLog,
    };

    return functions;
}

} // namespace Zarvo
