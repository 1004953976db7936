#pragma once

#include "engine/vocabulary/List.h"
#include "engine/interfaces/PatcherInterfaceImpl.h"
#include "patch/LoadMessage.h"
#include "patch/ZarvoSubpatcher_05.h"
#include "patch/ZarvoSubpatcher_06.h"
#include "patch/ZarvoSubpatcher_07.h"
#include "patch/ZarvoSubpatcher_08.h"
#include "patch/ZarvomaticParameters.h"
#include "patch/ZarvomaticSignalPath.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Zarvo
{

/** The engine flavour the patch is built for; it carries nothing. */
struct EXTERNALENGINE {};

/** One MIDI control-change rule of the patch: a control change whose controller
    and channel (1 to 16) pass the filters (-1 means any) sets the target parameter
    to the second data byte times the scale, as a normalised value. */
struct MidiControlMapping
{
    ParameterIndex target;
    double controller;
    double channel;
    double scale;
};

/** The sub-octave effect: the top patcher that the engine installs.

    It owns the nine parameters, the start-up values, the message side, presets
    and MIDI control, and four filter subpatchers. The audio path itself lives in
    ZarvomaticSignalPath; every value it reads is written here by a setter or a
    start-up value, between blocks.

    Every entry point runs on the thread that drives the engine, one at a time.
    Only the parameter count, names, ids, descriptions, the constraint and the
    normalised conversions may be called from other threads: they read constants.
*/
template <class EngineFlavour>
class zarvomatic : public PatcherInterfaceImpl
{
public:
    using ZarvoSubpatcher_05 = Zarvo::ZarvoSubpatcher_05;
    using ZarvoSubpatcher_06 = Zarvo::ZarvoSubpatcher_06;
    using ZarvoSubpatcher_07 = Zarvo::ZarvoSubpatcher_07;
    using ZarvoSubpatcher_08 = Zarvo::ZarvoSubpatcher_08;

    /** A display value addressed by object id; format 6 passes values unchanged,
        any other format truncates them toward zero. */
    struct NumberBox
    {
        double value = 0.0;
        std::int64_t format = 6;
    };

    using MidiControlMapping = Zarvo::MidiControlMapping;

    static constexpr std::size_t numLoadMessages = 6;
    static constexpr std::size_t numMidiControlMappings = 4;
    static constexpr std::size_t numSubpatchers = 4;

    zarvomatic();
    ~zarvomatic() override;

    zarvomatic (const zarvomatic&) = delete;
    zarvomatic& operator= (const zarvomatic&) = delete;

    // --- ParameterInterface ---------------------------------------------------

    ParameterIndex getNumParameters() const override;
    const char* getParameterName (ParameterIndex index) const override;
    const char* getParameterId (ParameterIndex index) const override;
    void getParameterInfo (ParameterIndex index, ParameterInfo* info) const override;
    number getParameterValue (ParameterIndex index) const override;
    void setParameterValue (ParameterIndex index, number value, MillisecondTime time) override;
    number convertToNormalizedParameterValue (ParameterIndex index, number value) const override;
    number convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const override;
    number constrainParameterValue (ParameterIndex index, number value) const override;

    // --- BaseInterface --------------------------------------------------------

    void initialize() override;
    Index getNumMidiInputPorts() const override   { return 1; }
    Index getNumMidiOutputPorts() const override  { return 0; }
    Index getNumInputChannels() const override    { return 2; }
    Index getNumOutputChannels() const override   { return 2; }

    // --- ProcessInterface -----------------------------------------------------

    void prepareToProcess (number sampleRate, Index maxBlockSize, bool force = false) override;
    void process (ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                  Index sampleFrames) override;

    // --- PatcherInterface -----------------------------------------------------

    void getPreset (PatcherStateInterface& preset) override;
    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override;
    const char* resolveTag (MessageTag tag) const override;
    Index getMaxBlockSize() const override             { return signalPath.getMaxBlockSize(); }
    number getSampleRate() const override              { return signalPath.getSampleRate(); }
    MillisecondTime getLastEventTime() const override  { return lastEventTime; }
    void sendParameter (ParameterIndex index, bool ignoreValue) override;

    // --- event entry points ---------------------------------------------------

    void processMidiEvent (MillisecondTime time, std::int32_t port, const std::uint8_t* data, std::size_t length) override;
    void processClockEvent (MillisecondTime time, ClockId clockIndex, bool hasValue, number value) override;
    void processNormalizedParameterEvent (ParameterIndex index, number normalized, MillisecondTime time) override;
    void processParameterEvent (ParameterIndex index, number value, MillisecondTime time) override;
    void processOutletEvent (EngineLink* sender, OutletIndex index, number value, MillisecondTime time) override;
    void processOutletAtCurrentTime (EngineLink*, OutletIndex, number) override {}
    void processDataRefEvent (DataRefIndex index, MillisecondTime time) override;
    void processNumberMessage (MessageTag tag, MessageTag objectId, MillisecondTime time, number payload) override;
    void processListMessage (MessageTag tag, MessageTag objectId, MillisecondTime time,
                             const std::shared_ptr<list>& payload) override;
    void processBangMessage (MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processTempoEvent (MillisecondTime time, number tempo) override;
    void processTransportEvent (MillisecondTime time, std::int32_t state) override;
    void processBeatTimeEvent (MillisecondTime time, number beatTime) override;
    void processTimeSignatureEvent (MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override;
    void processBBUEvent (MillisecondTime time, number bars, number beats, number units) override;
    void processParameterBangEvent (ParameterIndex index, MillisecondTime time) override;

    void* getProbingData() override  { return nullptr; }

    // --- further operations ---------------------------------------------------

    /** Every member to its default: parameter values, signal copies, tables,
        the number box, the stages, the block geometry and the event time. */
    void assignDefaults();

    /** Stores the time as the last event time. */
    void updateTime (MillisecondTime time) noexcept  { lastEventTime = time; }

    /** The first global parameter index of one of the four subpatchers; 0 for
        anything else. */
    ParameterIndex getParameterOffset (const PatcherInterface* subpatcher) const;

    /** Delivers the k-th of the six start-up values of this patcher. */
    void deliverLoadMessage (std::size_t k) noexcept;

    /** Sorts the keys over [first, last] and applies every swap to the indices too;
        equal keys keep their order. */
    static void sortParameterInitOrder (list& keys, indexlist& indices, std::int64_t first, std::int64_t last);

    /** Table look-ups of the two enumerated parameters: the first element of the
        list that rounds to a table index picks the entry; none changes nothing. */
    void lookUpWaveWidth (const listbase<number, 1>& values) noexcept;
    void lookUpInstrumentRangeFactor (const listbase<number, 1>& values) noexcept;

    static const LoadMessage& getLoadMessage (std::size_t k) noexcept;
    static const MidiControlMapping& getMidiControlMapping (std::size_t k) noexcept;

    // --- read access for hosts of the patch and for tests ---------------------

    const ZarvomaticSignalPath& getSignalPath() const noexcept  { return signalPath; }
    const NumberBox& getNumberBox() const noexcept             { return numberBox60; }

    const ZarvoSubpatcher_05& getInstrumentTrackingFilter() const noexcept  { return instrumentTrackingFilter; }
    const ZarvoSubpatcher_06& getTrackingFilters() const noexcept           { return trackingFilters; }
    const ZarvoSubpatcher_07& getHighPassFilter() const noexcept            { return highPassFilter; }
    const ZarvoSubpatcher_08& getLowPassFilter() const noexcept             { return lowPassFilter; }

private:
    void setDry (number v);
    void setSubMix (number v);
    void setRange (number v);
    void setSub1 (number v);
    void setSub2 (number v);
    void setWave (number v);
    void setLowPassFilter (number v);
    void setHighPassFilter (number v);
    void setInstrumentRange (number v);

    /** Runs the setter of one of the nine parameters. */
    void applySetter (ParameterIndex index, number v);

    /** The shared part of every setter: clamp, store, report, mark. Returns the stored value. */
    number storeParameter (ParameterIndex index, number v);

    /** Stores a value in "number_obj-60" and passes it on to both instrument factors. */
    void setInstrumentFactor (double factor) noexcept;

    /** The subpatcher that owns a global index at or above 9, with the index
        made local to it; null when none does. */
    PatcherInterface* findParameterOwner (ParameterIndex& index) const;

    std::array<FilterSubpatcher*, numSubpatchers> subpatchers() const noexcept;

    // Destroyed in reverse order, so "LPF" goes first.
    ZarvoSubpatcher_05 instrumentTrackingFilter;
    ZarvoSubpatcher_06 trackingFilters;
    ZarvoSubpatcher_07 highPassFilter;
    ZarvoSubpatcher_08 lowPassFilter;

    ZarvomaticSignalPath signalPath;
    ZarvomaticSignalPath::FilterBlocks filterBlocks;

    std::array<number, ZarvomaticParameters::count> values {};
    std::array<number, ZarvomaticParameters::count> lastMarkedValues {};

    list waveWidthTable;
    list instrumentRangeTable;
    NumberBox numberBox60;

    list parameterInitKeys;
    indexlist parameterInitIndices;

    MillisecondTime lastEventTime = 0.0;
};

/** Makes a new, uninitialised sub-octave patch; the engine initialises it when it
    installs it. */
UniquePatcherInterfacePtr createPatcher();

} // namespace Zarvo
