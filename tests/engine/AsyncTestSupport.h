#pragma once

// A small patcher, a recording handler and a block driver for the tests of the engine across
// threads: the parameter interfaces, the engine's guard and the core object.

#include "engine/core/Engine.h"
#include "engine/interfaces/EngineInterface.h"
#include "engine/events/EventHandler.h"
#include "engine/core/NullPatcher.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/state/DataBufferRecord.h"
#include "engine/state/PatcherState.h"

#include "tests/support/NumberText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace VornaskTest
{

using namespace Zarvo;

/** Parameters in 0..1 named "p0", "p1", ... whose setters report every change to the engine,
    as the real patch does; presets store each parameter as {"value": v}. Renders the value
    of p0 into every output sample, so a test can tell whether a block ran. */
struct TestPatcher : NullPatcher
{
    explicit TestPatcher (std::size_t numParameters = 4, std::atomic<int>* destroyedCounter = nullptr)
        : values (numParameters, 0.0), destroyed (destroyedCounter)
    {
        for (std::size_t i = 0; i < numParameters; ++i)
            names.push_back ("p" + std::to_string (i));
    }

    ~TestPatcher() override
    {
        if (destroyed != nullptr)
            destroyed->fetch_add (1);
    }

    std::vector<double> values;
    std::vector<std::string> names;
    std::atomic<int>* destroyed = nullptr;

    // Swap hand-over.
    std::string handOver = "";
    std::string receivedHandOver = "";

    std::function<void()> onProcess;
    std::function<void()> onInitialize;
    std::function<void (ParameterIndex, double)> onParameterEvent;
    std::function<void (ClockId)> onClock;
    std::function<void()> onGetPreset;
    std::function<void()> onSetPreset;
    std::vector<std::string> deliveries;   // "p<i>=<v>@<t>" and "clock<id>@<t>"
    bool logDeliveries = true;             // off where a test counts allocations
    int prepareCalls = 0;
    int processCalls = 0;

    void setValue (ParameterIndex index, double value)
    {
        if (index >= values.size())
            return;

        values[index] = constrainParameterValue (index, value);

        if (auto* e = getEngine())
            e->notifyParameterValueChanged (index, values[index], false);
    }

    ParameterIndex getNumParameters() const override { return values.size(); }
    const char* getParameterName (ParameterIndex i) const override { return i < names.size() ? names[i].c_str() : "bogus"; }
    const char* getParameterId (ParameterIndex i) const override { return getParameterName (i); }
    number getParameterValue (ParameterIndex i) const override { return i < values.size() ? values[i] : 0.0; }
    void setParameterValue (ParameterIndex i, number v, MillisecondTime) override { setValue (i, v); }

    number constrainParameterValue (ParameterIndex, number v) const override
    {
        if (! (v >= 0.0))
            return 0.0;

        return std::min (v, 1.0);
    }

    number convertToNormalizedParameterValue (ParameterIndex, number v) const override { return v; }
    number convertFromNormalizedParameterValue (ParameterIndex, number v) const override { return v; }

    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }

    void prepareToProcess (number sampleRate, Index maxBlockSize, bool force) override
    {
        ++prepareCalls;
        NullPatcher::prepareToProcess (sampleRate, maxBlockSize, force);
    }

    void process (ConstSampleArray, Index, SampleArray outputs, Index numOutputs, Index frames) override
    {
        ++processCalls;

        if (onProcess)
            onProcess();

        for (Index c = 0; c < numOutputs; ++c)
            std::fill (outputs[c], outputs[c] + frames, values.empty() ? 0.0 : values[0]);
    }

    void processParameterEvent (ParameterIndex i, number v, MillisecondTime t) override
    {
        if (logDeliveries)
            deliveries.push_back ("p" + std::to_string (i) + "=" + fmt (v) + "@" + fmt (t));
        setValue (i, v);

        if (onParameterEvent)
            onParameterEvent (i, v);
    }

    void processClockEvent (MillisecondTime t, ClockId id, bool, number) override
    {
        if (logDeliveries)
            deliveries.push_back ("clock" + std::to_string (id) + "@" + fmt (t));

        if (onClock)
            onClock (id);
    }

    /** A control change moves p0 by itself: a change the patch makes, with no source. */
    void processMidiEvent (MillisecondTime, std::int32_t, const std::uint8_t* data, std::size_t length) override
    {
        if (length == 3 && (data[0] & 0xf0) == 0xb0)
            setValue (0, data[2] / 127.0);
    }

    void getPreset (PatcherStateInterface& preset) override
    {
        if (onGetPreset)
            onGetPreset();

        for (std::size_t i = 0; i < values.size(); ++i)
            preset.getSubState (names[i].c_str()).add ("value", values[i]);
    }

    void setPreset (MillisecondTime, PatcherStateInterface& preset) override
    {
        if (onSetPreset)
            onSetPreset();

        for (std::size_t i = 0; i < values.size(); ++i)
        {
            auto& entry = preset.getSubState (names[i].c_str());

            if (! entry.isEmpty())
                setValue (i, entry.getDouble ("value"));
        }
    }

    void extractState (PatcherStateInterface& state) override
    {
        if (! handOver.empty())
            state.add ("handOver", handOver.c_str());
    }

    void initializeWithState (PatcherStateInterface& state) override
    {
        if (state.containsValue ("handOver"))
            receivedHandOver = state.getString ("handOver");

        if (onInitialize)
            onInitialize();
    }
};

/** A test patcher whose preset also holds, under "table", a value of a kind beyond numbers:
    a number list (which it reads back from every state it is given), an owned buffer or a
    data buffer. It records what each setPreset found: p0 and the table's length. The lists
    it reads are kept, so that none is freed where the state was applied. */
struct TablePatcher : TestPatcher
{
    enum class Table { numberList, ownedBuffer, dataBuffer };

    struct Heard
    {
        double p0;
        std::uint64_t tableLength;

        bool operator== (const Heard& other) const { return p0 == other.p0 && tableLength == other.tableLength; }
    };

    explicit TablePatcher (Table kind, std::size_t numParameters = 4)
        : TestPatcher (numParameters), table (kind)
    {
        heard.reserve (256);
        received.reserve (256);
    }

    Table table;
    bool presetHoldsTable = true;   // false: a table is only read, as an optional one is
    list numbers { 0.25, 0.5 };
    std::vector<Heard> heard;
    std::vector<list> received;

    void getPreset (PatcherStateInterface& preset) override
    {
        TestPatcher::getPreset (preset);

        if (! presetHoldsTable)
            return;

        switch (table)
        {
            case Table::numberList:  preset.add ("table", numbers); break;
            case Table::ownedBuffer: preset.add ("table", std::calloc (16, 1)); break;
            case Table::dataBuffer:  preset.add ("table", DataBufferRecord (DataType {}, 16, static_cast<char*> (std::calloc (16, 1)))); break;
        }
    }

    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
    {
        TestPatcher::setPreset (time, preset);
        Heard h { values.empty() ? 0.0 : values[0], 0 };

        if (table == Table::numberList && preset.containsValue ("table") && received.size() < received.capacity())
        {
            received.push_back (preset.getList ("table"));
            h.tableLength = received.back().length;
        }

        if (heard.size() < heard.capacity())
            heard.push_back (h);
    }
};

inline UniquePatcherInterfacePtr makeTestPatcher (std::size_t numParameters = 4, std::atomic<int>* destroyed = nullptr)
{
    return UniquePatcherInterfacePtr (new TestPatcher (numParameters, destroyed));
}

inline TestPatcher& installedPatcher (EngineCore& engine)
{
    return *static_cast<TestPatcher*> (engine.getPatcher());
}

/** A state holding {"value": v} for the given parameters and, when given, a number list
    under "table". */
inline std::unique_ptr<PatcherState> makeState (const std::vector<std::pair<std::string, double>>& entries,
                                                 const list* table = nullptr)
{
    auto state = std::make_unique<PatcherState>();

    for (const auto& [id, v] : entries)
        state->getSubState (id.c_str()).add ("value", v);

    if (table != nullptr)
        state->add ("table", *table);

    return state;
}

/** Records what reaches it, in order. */
struct RecordingHandler : EventHandler
{
    std::atomic<int> available { 0 };
    std::vector<ParameterEvent> parameters;
    std::vector<std::string> log;
    std::function<void()> onAvailable;

    void eventsAvailable() override
    {
        available.fetch_add (1);

        if (onAvailable)
            onAvailable();
    }

    void handleParameterEvent (const ParameterEvent& e) override
    {
        parameters.push_back (e);
        log.push_back ("p" + std::to_string (e.index) + "=" + fmt (e.value));
    }

    void handlePresetEvent (const PresetEvent& e) override
    {
        log.push_back ("preset " + std::to_string (e.kind));
    }

    void handleStartupEvent (const StartupEvent& e) override
    {
        log.push_back ("startup " + std::to_string (e.kind));
    }

    void clear()
    {
        parameters.clear();
        log.clear();
    }

    std::vector<double> valuesOf (ParameterIndex index) const
    {
        std::vector<double> result;

        for (const auto& e : parameters)
            if (e.index == index)
                result.push_back (e.value);

        return result;
    }
};

/** Drives an engine with stereo blocks; 32 kHz with 160 frames makes every block exactly 5 ms. */
struct BlockDriver
{
    explicit BlockDriver (Engine& e, double rate = 32000.0, Index blockFrames = 160)
        : engine (e), sampleRate (rate), frames (blockFrames),
          in0 (frames, 0.25), in1 (frames, 0.25), out0 (frames, -1.0), out1 (frames, -1.0)
    {
    }

    bool prepare() { return engine.prepareToProcess (sampleRate, frames); }

    void run (int blocks = 1)
    {
        const double* inputs[] = { in0.data(), in1.data() };
        double* outputs[] = { out0.data(), out1.data() };

        for (int b = 0; b < blocks; ++b)
            engine.process (inputs, 2, outputs, 2, frames, nullptr, nullptr);
    }

    void sendControlChange (int value)
    {
        MidiEventList midi;
        MidiEvent cc;
        cc.time = engine.getCurrentTime();
        cc.length = 3;
        cc.data[0] = 0xb0;
        cc.data[1] = 0;
        cc.data[2] = static_cast<std::uint8_t> (value);
        midi.insert (cc);

        const double* inputs[] = { in0.data(), in1.data() };
        double* outputs[] = { out0.data(), out1.data() };
        engine.process (inputs, 2, outputs, 2, frames, &midi, nullptr);
    }

    Engine& engine;
    double sampleRate;
    Index frames;
    std::vector<double> in0, in1, out0, out1;
};

} // namespace VornaskTest
