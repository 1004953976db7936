/*
 * Test doubles for engine tests. RecordingPatcher logs each delivery it receives as a string "kind
 * args @time" and calls std::function hooks after logging, so tests can act from inside a block or
 * a delivery. RecordingInterface adds itself to an EngineCore when built and removes itself when
 * destroyed, keeping what the engine pushes, queues and flushes, and handing over events a test
 * has placed in toHandOver. EngineFixture owns an EngineCore, installs and prepares a new
 * RecordingPatcher, clears its log so tests see only their own deliveries, and runs blocks into
 * two 4096-sample output buffers.
 */
#pragma once

// A patcher and a parameter interface that record what the engine does to them.

#include "engine/core/EngineCore.h"
#include "engine/core/NullPatcher.h"
#include "engine/state/PatcherStateInterface.h"

#include "tests/support/NumberText.h"
#include "tests/support/StubParameterInterface.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace VornaskTest
{

using namespace Zarvo;

/** Records every delivery as "kind args @time". */
struct RecordingPatcher : NullPatcher
{
    // One entry per delivery, in delivery order; tests compare it whole.
    std::vector<std::string> log;
    // Its size is the patcher's parameter count, four unless a test changes it.
    std::vector<double> parameterValues = std::vector<double> (4, 0.0);
    Index outputs = 2;
    bool exactBlocks = false;
    int processCalls = 0;
    Index lastNumOutputs = 0;

    // Hooks run after the matching log entry is written, on whatever thread delivers it.
    std::function<void (ParameterIndex, number, MillisecondTime)> onParameter;
    std::function<void (ClockId, MillisecondTime)> onClock;
    std::function<void()> onInitialize;
    std::function<void (MillisecondTime, PatcherStateInterface&)> onSetPreset;
    std::function<void()> onProcess;

    EngineInterface* engineInterface() const { return getEngine(); }

    ParameterIndex getNumParameters() const override { return parameterValues.size(); }
    // Indices past the end read as 0 rather than failing.
    number getParameterValue (ParameterIndex i) const override { return i < parameterValues.size() ? parameterValues[i] : 0; }
    Index getNumOutputChannels() const override { return outputs; }
    bool requiresExactBlockSize() const override { return exactBlocks; }

    void initialize() override
    {
        log.push_back ("initialize");
        if (onInitialize)
            onInitialize();
    }

    // Fills every output channel with 0.5 before calling onProcess, so the hook runs inside the
    // block after the buffers are written.
    void process (ConstSampleArray, Index, SampleArray out, Index numOutputs, Index frames) override
    {
        ++processCalls;
        lastNumOutputs = numOutputs;
        for (Index c = 0; c < numOutputs; ++c)
            for (Index i = 0; i < frames; ++i)
                out[c][i] = 0.5;
        if (onProcess)
            onProcess();
    }

    // Only p0 goes into a captured preset.
    void getPreset (PatcherStateInterface& preset) override { preset.add ("p0", parameterValues[0]); }

    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
    {
        log.push_back ("setPreset @" + fmt (time));
        if (onSetPreset)
            onSetPreset (time, preset);
    }

    void processParameterEvent (ParameterIndex i, number v, MillisecondTime t) override
    {
        log.push_back ("param " + std::to_string (i) + " " + fmt (v) + " @" + fmt (t));
        if (onParameter)
            onParameter (i, v, t);
    }

    void processClockEvent (MillisecondTime t, ClockId id, bool hasValue, number v) override
    {
        // The value appears only when the clock carries one: "clock 7 0.5 @3" against "clock 7
        // @1".
        log.push_back ("clock " + std::to_string (id) + (hasValue ? " " + fmt (v) : std::string()) + " @" + fmt (t));
        if (onClock)
            onClock (id, t);
    }

    void processMidiEvent (MillisecondTime t, std::int32_t, const std::uint8_t* data, std::size_t length) override
    {
        std::string s = "midi";
        for (std::size_t i = 0; i < length; ++i)
            s += " " + std::to_string (data[i]);
        log.push_back (s + " @" + fmt (t));
    }

    void processParameterBangEvent (ParameterIndex i, MillisecondTime t) override
    {
        log.push_back ("bang " + std::to_string (i) + " @" + fmt (t));
    }

    void processDataRefEvent (DataRefIndex i, MillisecondTime t) override
    {
        log.push_back ("dataref " + std::to_string (i) + " @" + fmt (t));
    }

    void processTimeSignatureEvent (MillisecondTime t, std::int64_t n, std::int64_t d) override
    {
        log.push_back ("timesig " + std::to_string (n) + "/" + std::to_string (d) + " @" + fmt (t));
    }

    void processTempoEvent (MillisecondTime t, number tempo) override
    {
        log.push_back ("tempo " + fmt (tempo) + " @" + fmt (t));
    }

    void processOutletEvent (EngineLink*, OutletIndex i, number v, MillisecondTime t) override
    {
        log.push_back ("outlet " + std::to_string (i) + " " + fmt (v) + " @" + fmt (t));
    }

    // No time in the entry, which tells these deliveries apart from timed outlet events.
    void processOutletAtCurrentTime (EngineLink*, OutletIndex i, number v) override
    {
        log.push_back ("outlet now " + std::to_string (i) + " " + fmt (v));
    }

    // Only the first tag is logged.
    void processNumberMessage (MessageTag tag, MessageTag, MillisecondTime t, number v) override
    {
        log.push_back ("number " + std::to_string (tag) + " " + fmt (v) + " @" + fmt (t));
    }
};

/** Takes the place of a parameter interface: records what the engine hands it. */
struct RecordingInterface : StubParameterInterface
{
    // Keeps a reference, so the engine must outlive the interface, which removes itself when
    // destroyed.
    explicit RecordingInterface (EngineCore& e) : engine (e) { engine.addParameterInterface (this); }
    ~RecordingInterface() override { engine.removeParameterInterface (this); }

    EngineCore& engine;
    std::vector<EventVariant> pushed;
    std::vector<ParameterEvent> queuedCauses;
    std::vector<std::pair<ParameterIndex, number>> queued;
    std::vector<EventVariant> toHandOver;
    std::vector<std::string> calls;
    int refreshes = 0;

    void refreshParameterValues() override { ++refreshes; }

    // Cause and index/value go into two parallel vectors with matching positions.
    void queueParameterNotification (const ParameterEvent& cause, ParameterIndex index, number value) override
    {
        queuedCauses.push_back (cause);
        queued.emplace_back (index, value);
    }

    // Ignores the time and limit arguments: inserts every event in toHandOver into pending,
    // empties toHandOver by exchanging it for an empty vector, and returns how many were handed
    // over.
    std::size_t pullEvents (EventList& pending, MillisecondTime, std::size_t) override
    {
        for (auto& e : toHandOver)
            pending.insert (e);

        return std::exchange (toHandOver, {}).size();
    }

    void flushNotifications (MillisecondTime) override { calls.push_back ("flush"); }

    // Preset and start-up events are also noted by kind in calls, so their order among flush and
    // pending notices can be checked; every event is kept in pushed.
    void pushEvent (EventVariant event) override
    {
        if (auto* p = event.getIf<PresetEvent>())
            calls.push_back ("preset " + std::to_string (p->kind));
        else if (auto* s = event.getIf<StartupEvent>())
            calls.push_back ("startup " + std::to_string (s->kind));
        pushed.push_back (std::move (event));
    }

    void notifyEventsPending() override { calls.push_back ("pending"); }

    // Copies the pushed events of one kind, in push order.
    template <typename Kind>
    std::vector<Kind> pushedOf() const
    {
        std::vector<Kind> result;
        for (auto& e : pushed)
            if (auto* k = e.getIf<Kind>())
                result.push_back (*k);
        return result;
    }
};

/** An engine with a recording patcher installed and prepared, and the start-up events delivered. */
struct EngineFixture
{
    EngineCore engine;
    // Raw pointer to the installed patcher; the engine owns it once install has run.
    RecordingPatcher* patcher = nullptr;
    // Two channels of 4096 samples each set to 1.0, so frames passed to block must not exceed
    // 4096.
    std::vector<std::vector<double>> outputBuffers { 2, std::vector<double> (4096, 1.0) };
    std::vector<double*> outputPointers;

    explicit EngineFixture (double sampleRate = 48000, Index blockSize = 256)
    {
        install (new RecordingPatcher(), sampleRate, blockSize);
    }

    void install (RecordingPatcher* p, double sampleRate, Index blockSize)
    {
        patcher = p;
        // The engine takes ownership of p.
        engine.setPatcher (UniquePatcherInterfacePtr (p));
        engine.prepareToProcess (sampleRate, blockSize);
        // Drops entries made while installing and preparing, such as "initialize".
        patcher->log.clear();
    }

    // Runs one block with no audio inputs; MIDI lists are optional and the output list is only
    // written during this call.
    void block (Index frames = 256, const MidiEventList* midiIn = nullptr, MidiEventList* midiOut = nullptr)
    {
        // Rebuilt each call from the buffers' current data pointers.
        outputPointers.clear();
        for (auto& b : outputBuffers)
            outputPointers.push_back (b.data());
        engine.process (nullptr, 0, outputPointers.data(), outputPointers.size(), frames, midiIn, midiOut);
    }

    PatcherEventTarget* target() { return patcher->getPatcherEventTarget(); }
};

} // namespace VornaskTest
