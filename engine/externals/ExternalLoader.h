#pragma once

#include "engine/interfaces/EngineLink.h"
#include "engine/events/EventTarget.h"
#include "engine/externals/ExternalBase.h"
#include "engine/externals/ExternalModule.h"
#include "engine/vocabulary/List.h"
#include "engine/vocabulary/Logger.h"

#include <memory>

namespace Zarvo
{

/** Presents an external module's entry points to the engine as an ordinary processing
    object, and lets the module call the engine back (see ExternalHostFunctions). */
class ExternalLoader : public ExternalBase,
                       public EngineLink,
                       public EventTarget
{
public:
    /** No module (every operation answers 0, "" or null) until attach is called. */
    ExternalLoader() = default;
    ~ExternalLoader() override;

    ExternalLoader (const ExternalLoader&) = delete;
    ExternalLoader& operator= (const ExternalLoader&) = delete;

    /** Takes a share of the module and lets it make its instance for this object. */
    void attach (std::shared_ptr<ExternalModule> module);

    const std::shared_ptr<ExternalModule>& getModule() const noexcept { return module; }
    void* getInstance() const noexcept { return instance; }

    EventTarget* getEventTarget() noexcept { return static_cast<EventTarget*> (this); }

    //==============================================================================
    ParameterIndex getNumParameters() const override;
    const char* getParameterName (ParameterIndex index) const override;
    const char* getParameterId (ParameterIndex index) const override;
    void getParameterInfo (ParameterIndex index, ParameterInfo* info) const override;
    number getParameterValue (ParameterIndex index) const override;
    void setParameterValue (ParameterIndex index, number value, MillisecondTime time) override;
    number convertToNormalizedParameterValue (ParameterIndex index, number value) const override;
    number convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const override;
    number constrainParameterValue (ParameterIndex index, number value) const override;

    void initialize() override;
    Index getNumMidiInputPorts() const override;
    Index getNumMidiOutputPorts() const override;
    Index getNumInputChannels() const override;
    Index getNumOutputChannels() const override;

    void prepareToProcess (number sampleRate, Index maxBlockSize, bool force = false) override;
    void process (ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs, Index sampleFrames) override;

    void processMidiEvent (MillisecondTime time, std::int32_t port, const std::uint8_t* data, std::size_t length) override;
    void processClockEvent (MillisecondTime time, ClockId clockIndex, bool hasValue, number value) override;

private:
    std::shared_ptr<ExternalModule> module;
    void* instance = nullptr;
};

/** The operations a module calls back. All but the version query and the log take the
    loader first and reach its engine through the loader's link; without an engine they
    do nothing (and the time reads 0). */
struct ExternalHostFunctions
{
    int (*getInterfaceVersion) (int* major, int* minor);
    void (*scheduleClockEvent) (ExternalLoader* loader, ClockId clockIndex, MillisecondTime time);
    void (*scheduleClockEventWithValue) (ExternalLoader* loader, ClockId clockIndex, MillisecondTime time, number value);
    void (*flushClockEvents) (ExternalLoader* loader, ClockId clockIndex, bool execute);
    void (*flushClockEventsWithValue) (ExternalLoader* loader, ClockId clockIndex, number value, bool execute);
    void (*sendMidiEvent) (ExternalLoader* loader, std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2, MillisecondTime time);
    void (*sendMidiEventList) (ExternalLoader* loader, std::int32_t port, const list* data, MillisecondTime time);
    void (*sendOutlet) (ExternalLoader* loader, OutletIndex index, number value, SampleOffset offset);
    MillisecondTime (*getCurrentTime) (ExternalLoader* loader);
    void (*log) (LogLevel level, const char* text);
};

/** The one table of host operations handed to modules. */
const ExternalHostFunctions& getExternalHostFunctions() noexcept;

} // namespace Zarvo
