/*
 * Implements the sub-octave effect's patcher: nine parameters held in values, four filter
 * subpatchers and a ZarvomaticSignalPath whose settings the setters and load messages fill.
 * Indices 0 to 8 are handled here; higher ones are rebased and forwarded to the subpatcher whose
 * range contains them, in the order subpatchers() returns. initialize must run before rendering:
 * it resets everything, wires the subpatchers, then schedules the load messages and one bang per
 * parameter, and those bangs are what first copy parameter values into the signal path. Messages,
 * transport events and presets are handled here where they concern this patcher and are passed on
 * to every subpatcher.
 */
#include "patch/zarvomatic.h"

#include "engine/interfaces/EngineInterface.h"
#include "engine/state/PatcherStateInterface.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace Zarvo
{

namespace
{
    using P = ZarvomaticParameters;

    // Tags are hashed at compile time; incoming tags and object ids are compared against these
    // hashes, not against strings.
    constexpr MessageTag startupbangTag = tagHash ("startupbang");
    constexpr MessageTag valinTag = tagHash ("valin");
    constexpr MessageTag formatTag = tagHash ("format");
    constexpr MessageTag numberBox60Tag = tagHash ("number_obj-60");

    // The names resolveTag answers for this patcher itself; knownTags holds their hashes at the
    // same positions, so a match at position k returns knownNames[k].
    constexpr const char* knownNames[] = {
        "startupbang", "valin", "valout", "setup", "format", "number_obj-1", "number_obj-60",
        "loadmess_obj-4", "loadmess_obj-10", "loadmess_obj-13", "loadmess_obj-25", "loadmess_obj-42",
        "loadmess_obj-83",
    };

    constexpr std::array<MessageTag, std::size (knownNames)> knownTags = [] {
        std::array<MessageTag, std::size (knownNames)> tags {};

        for (std::size_t k = 0; k < tags.size(); ++k)
            tags[k] = tagHash (knownNames[k]);

        return tags;
    }();

    // Single-element payloads for the load messages; deliverLoadMessage reads only the first
    // element of each.
    constexpr double five[] = { 5.0 };
    constexpr double half[] = { 0.5 };
    constexpr double quarter[] = { 0.25 };
    constexpr double eighty[] = { 80.0 };
    constexpr double ten[] = { 10.0 };

    // In the order they are scheduled at start-up.
    constexpr LoadMessage loadMessages[] = {
        loadMessage (five,    "loadmess_obj-25", 0xce463d8b),   // level gains A and B
        loadMessage (half,    "loadmess_obj-42", 0x01be208a),   // level limit
        loadMessage (quarter, "loadmess_obj-83", 0x35360389),   // frequency factor A
        loadMessage (half,    "loadmess_obj-13", 0x9ace5a8c),   // frequency factor B
        loadMessage (eighty,  "loadmess_obj-4",  0x33de948e),   // instrument base cutoff
        loadMessage (ten,     "loadmess_obj-10", 0x6756778d),   // smoothing cutoff
    };

    // The scale sits just under 1/127, so controller value 127 gives 0.999999999996.
    constexpr double midiScale = 0.007874015748;

    // A mapping whose channel or controller is -1 accepts any value in that field.
    constexpr MidiControlMapping midiMappings[] = {
        { P::subMix, 0, -1, midiScale },
        { P::sub2,   0, -1, midiScale },
        { P::sub1,   0, -1, midiScale },
        { P::range,  0, -1, midiScale },
    };

    // Presets are written and applied in this order.
    constexpr ParameterIndex presetOrder[] = {
        P::subMix, P::sub2, P::wave, P::sub1, P::lowPassFilter, P::dry, P::range, P::highPassFilter, P::instrumentRange,
    };

    // The header's counts drive the range checks in getLoadMessage and getMidiControlMapping, so
    // these arrays and those constants must change together.
    static_assert (std::size (loadMessages) == zarvomatic<EXTERNALENGINE>::numLoadMessages);
    static_assert (std::size (midiMappings) == zarvomatic<EXTERNALENGINE>::numMidiControlMappings);

    // presetIdKey tags a preset as this patch's; subpatcherStatesKey holds one sub-state per
    // subpatcher name.
    constexpr const char* presetIdKey = "__presetid";
    constexpr const char* subpatcherStatesKey = "__sps";
}

// The pointers must follow the field order of FilterBlocks: instrument tracking filter, tracking
// filters, high-pass, low-pass.
template <class E>
zarvomatic<E>::zarvomatic()
    : filterBlocks { &instrumentTrackingFilter, &trackingFilters, &highPassFilter, &lowPassFilter }
{
}

template <class E>
zarvomatic<E>::~zarvomatic() = default;

template <class E>
std::array<FilterSubpatcher*, zarvomatic<E>::numSubpatchers> zarvomatic<E>::subpatchers() const noexcept
{
    // The cast lets const queries iterate the subpatchers; this order also fixes where each
    // subpatcher's parameters sit in the global index range.
    auto* self = const_cast<zarvomatic*> (this);
    return { &self->instrumentTrackingFilter, &self->trackingFilters, &self->highPassFilter, &self->lowPassFilter };
}

template <class E>
const LoadMessage& zarvomatic<E>::getLoadMessage (std::size_t k) noexcept
{
    // An out-of-range k gets the first entry instead of reading past the array;
    // getMidiControlMapping falls back the same way.
    return loadMessages[k < numLoadMessages ? k : 0];
}

template <class E>
const typename zarvomatic<E>::MidiControlMapping& zarvomatic<E>::getMidiControlMapping (std::size_t k) noexcept
{
    return midiMappings[k < numMidiControlMappings ? k : 0];
}

//==============================================================================
// Parameters

template <class E>
PatcherInterface* zarvomatic<E>::findParameterOwner (ParameterIndex& index) const
{
    // Indices 0 to 8 belong to this patcher, so no subpatcher owns them.
    if (index < P::count)
        return nullptr;

    // Each subpatcher's count is subtracted in turn: with P::count 9 and a first subpatcher of two
    // parameters, index 10 becomes local 1 of the first, while 11 becomes local 0 of the second.
    ParameterIndex local = index - P::count;

    for (auto* sub : subpatchers())
    {
        const auto count = sub->getNumParameters();

        if (local < count)
        {
            // The caller's index is rewritten to the local one only on a hit; on a miss it stays
            // global.
            index = local;
            return sub;
        }

        local -= count;
    }

    return nullptr;
}

template <class E>
ParameterIndex zarvomatic<E>::getNumParameters() const
{
    ParameterIndex total = P::count;

    for (auto* sub : subpatchers())
        total += sub->getNumParameters();

    return total;
}

template <class E>
const char* zarvomatic<E>::getParameterName (ParameterIndex index) const
{
    if (const auto* d = P::find (index))
        return d->id;   // every name is its id

    if (auto* owner = findParameterOwner (index))
        return owner->getParameterName (index);

    return "bogus";
}

template <class E>
const char* zarvomatic<E>::getParameterId (ParameterIndex index) const
{
    if (const auto* d = P::find (index))
        return d->id;

    if (auto* owner = findParameterOwner (index))
        return owner->getParameterId (index);

    return "bogus";
}

template <class E>
void zarvomatic<E>::getParameterInfo (ParameterIndex index, ParameterInfo* info) const
{
    if (info == nullptr)
        return;

    // Own parameters share one fixed record; only the range, initial value, step count and enum
    // names come from the table.
    if (const auto* d = P::find (index))
    {
        info->type = 0;
        info->ioType = 2;
        info->min = d->minimum;
        info->max = d->maximum;
        info->initialValue = d->initialValue;
        info->exponent = 1;
        info->steps = d->steps;
        info->debug = false;
        info->saveable = true;
        info->transmittable = true;
        info->initialized = true;
        info->visible = true;
        // The record's field is not const-qualified; the names are never written through it.
        info->enumValues = const_cast<const char**> (d->enumNames);
        info->displayName = "";
        info->unit = "";
        info->signalIndex = -1;
        return;
    }

    if (auto* owner = findParameterOwner (index))
        owner->getParameterInfo (index, info);
}

template <class E>
number zarvomatic<E>::getParameterValue (ParameterIndex index) const
{
    if (index < P::count)
        return values[index];

    if (auto* owner = findParameterOwner (index))
        return owner->getParameterValue (index);

    return 0;
}

template <class E>
void zarvomatic<E>::setParameterValue (ParameterIndex index, number value, MillisecondTime time)
{
    // The time is recorded before any setter runs, forwarded indices included.
    updateTime (time);

    if (index < P::count)
    {
        applySetter (index, value);
        return;
    }

    if (auto* owner = findParameterOwner (index))
        owner->setParameterValue (index, value, time);
}

template <class E>
number zarvomatic<E>::convertToNormalizedParameterValue (ParameterIndex index, number value) const
{
    // An index past every subpatcher falls through to the local conversion, which returns the
    // value unchanged here; the two methods below behave alike, except that fromNormalized returns
    // it clamped to 0..1.
    if (index >= P::count)
        if (auto* owner = findParameterOwner (index))
            return owner->convertToNormalizedParameterValue (index, value);

    return P::toNormalized (index, value);
}

template <class E>
number zarvomatic<E>::convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const
{
    if (index >= P::count)
        if (auto* owner = findParameterOwner (index))
            return owner->convertFromNormalizedParameterValue (index, normalizedValue);

    return P::fromNormalized (index, normalizedValue);
}

template <class E>
number zarvomatic<E>::constrainParameterValue (ParameterIndex index, number value) const
{
    if (index >= P::count)
        if (auto* owner = findParameterOwner (index))
            return owner->constrainParameterValue (index, value);

    return P::constrain (index, value);
}

template <class E>
void zarvomatic<E>::sendParameter (ParameterIndex index, bool ignoreValue)
{
    // With ignoreValue the engine gets 0 instead of the current value; without an engine nothing
    // is sent.
    if (auto* engine = getEngine())
        engine->notifyParameterValueChanged (index, ignoreValue ? 0 : getParameterValue (index), ignoreValue);
}

template <class E>
number zarvomatic<E>::storeParameter (ParameterIndex index, number v)
{
    // Every setter funnels through here: the constrained value is stored, reported and returned so
    // the caller can copy it into the signal path.
    const number stored = P::constrain (index, v);
    values[index] = stored;

    // Reported on every call: a host relies on seeing the value even when it did not move.
    sendParameter (index, false);

    // lastMarkedValues start at 0 after assignDefaults, so the first store of a non-zero value,
    // such as Dry's initial 0.5, marks the state dirty, while storing 0 does not.
    if (! (stored == lastMarkedValues[index]))
    {
        if (auto* engine = getEngine())
            engine->markStateDirty();

        lastMarkedValues[index] = stored;
    }

    return stored;
}

// Each setter writes the constrained value both to values and to its copy in settings, which the
// signal path reads once per block.
template <class E> void zarvomatic<E>::setDry (number v)            { signalPath.settings.dryGain = storeParameter (P::dry, v); }
template <class E> void zarvomatic<E>::setSubMix (number v)         { signalPath.settings.subMixGain = storeParameter (P::subMix, v); }
template <class E> void zarvomatic<E>::setRange (number v)          { signalPath.settings.rangeAmount = storeParameter (P::range, v); }
template <class E> void zarvomatic<E>::setSub1 (number v)           { signalPath.settings.sub1Gain = storeParameter (P::sub1, v); }
template <class E> void zarvomatic<E>::setSub2 (number v)           { signalPath.settings.sub2Gain = storeParameter (P::sub2, v); }
template <class E> void zarvomatic<E>::setLowPassFilter (number v)  { signalPath.settings.lowPassAmount = storeParameter (P::lowPassFilter, v); }
template <class E> void zarvomatic<E>::setHighPassFilter (number v) { signalPath.settings.highPassAmount = storeParameter (P::highPassFilter, v); }

template <class E>
void zarvomatic<E>::setWave (number v)
{
    // The stored wave, 0 or 1 after constrain, becomes a one-element selection for the width
    // lookup.
    const listbase<number, 1> selection { storeParameter (P::wave, v) };
    lookUpWaveWidth (selection);
}

template <class E>
void zarvomatic<E>::setInstrumentRange (number v)
{
    // The stored range, 0, 1 or 2, selects the instrument factor the same way.
    const listbase<number, 1> selection { storeParameter (P::instrumentRange, v) };
    lookUpInstrumentRangeFactor (selection);
}

template <class E>
void zarvomatic<E>::applySetter (ParameterIndex index, number v)
{
    switch (index)
    {
        case P::dry:             setDry (v); break;
        case P::subMix:          setSubMix (v); break;
        case P::range:           setRange (v); break;
        case P::sub1:            setSub1 (v); break;
        case P::sub2:            setSub2 (v); break;
        case P::wave:            setWave (v); break;
        case P::lowPassFilter:   setLowPassFilter (v); break;
        case P::highPassFilter:  setHighPassFilter (v); break;
        case P::instrumentRange: setInstrumentRange (v); break;
        default: break;
    }
}

namespace
{
    /** The table entry picked by the first element that rounds to a valid index,
        or null when none does. Only the first hit counts, so no result list is needed. */
    template <std::size_t N>
    const double* pickFromTable (const listbase<number, N>& selection, const list& table, double& entry) noexcept
    {
        // Example: selection {1} against the table {0.75, 0.5} rounds to index 1 and yields 0.5; a
        // value rounding outside the table, or NaN, gets -1 from toTableIndex and is skipped.
        for (std::uint64_t k = 0; k < selection.size(); ++k)
        {
            const auto i = ZarvomaticParameters::toTableIndex (selection[k], table.size());

            if (i >= 0)
            {
                entry = table[static_cast<std::uint64_t> (i)];
                return &entry;
            }
        }

        return nullptr;
    }
}

template <class E>
void zarvomatic<E>::lookUpWaveWidth (const listbase<number, 1>& selection) noexcept
{
    double width = 0;

    // When nothing valid is picked, both widths keep their previous values; otherwise both voices
    // get the same width.
    if (pickFromTable (selection, waveWidthTable, width) != nullptr)
    {
        signalPath.settings.pulseWidthB = width;
        signalPath.settings.pulseWidthA = width;
    }
}

template <class E>
void zarvomatic<E>::lookUpInstrumentRangeFactor (const listbase<number, 1>& selection) noexcept
{
    double factor = 0;

    if (pickFromTable (selection, instrumentRangeTable, factor) != nullptr)
        setInstrumentFactor (factor);
}

template <class E>
void zarvomatic<E>::setInstrumentFactor (double factor) noexcept
{
    // Format 6 keeps fractions and any other format truncates, so the "High" factor 1.5 with
    // format 0 becomes 1.0; the box's value then sets both the input filter factor and the
    // tracking factor.
    numberBox60.value = numberBox60.format == 6 ? factor : std::trunc (factor);
    signalPath.settings.inputFilterFactor = numberBox60.value;
    signalPath.settings.trackingFactor = numberBox60.value;
}

template <class E>
void zarvomatic<E>::processParameterEvent (ParameterIndex index, number value, MillisecondTime time)
{
    setParameterValue (index, value, time);
}

template <class E>
void zarvomatic<E>::processNormalizedParameterEvent (ParameterIndex index, number normalized, MillisecondTime time)
{
    setNormalizedParameterValue (index, normalized, time);
}

template <class E>
void zarvomatic<E>::processParameterBangEvent (ParameterIndex index, MillisecondTime time)
{
    // Re-applies the current value through its setter, which refreshes its signal copy and reports
    // it again.
    setParameterValue (index, getParameterValue (index), time);
}

//==============================================================================
// Start-up

template <class E>
void zarvomatic<E>::assignDefaults()
{
    // Values start from the table's initial values while lastMarkedValues start at 0, so dirtiness
    // is first judged against zero.
    for (std::uint64_t i = 0; i < P::count; ++i)
    {
        values[i] = P::find (i)->initialValue;
        lastMarkedValues[i] = 0;
    }

    // The tables are indexed by the stored enumerated values, in the order of the names in the
    // parameter table.
    waveWidthTable = list { 0.75, 0.5 };                // "Half", "Full"
    instrumentRangeTable = list { 1.0, 0.5, 1.5 };     // "Standard", "Low", "High"

    numberBox60 = NumberBox { 0.0, 6 };

    // The signal path's settings return to their own defaults, which differ from the parameter
    // table's initial values until the start-up bangs rerun every setter.
    signalPath.assignDefaults();
    lastEventTime = 0;
}

template <class E>
ParameterIndex zarvomatic<E>::getParameterOffset (const PatcherInterface* subpatcher) const
{
    // Subpatcher parameters follow this patcher's nine in subpatchers() order: the first starts at
    // 9, the next at 9 plus the first's count; an unknown subpatcher gets 0.
    ParameterIndex offset = P::count;

    for (auto* sub : subpatchers())
    {
        if (sub == subpatcher)
            return offset;

        offset += sub->getNumParameters();
    }

    return 0;
}

template <class E>
void zarvomatic<E>::initialize()
{
    assignDefaults();

    auto* engine = getEngine();

    const auto blocks = subpatchers();

    for (auto* sub : blocks)
    {
        // Each subpatcher is wired to the engine and this patcher, initialized, then given its
        // global parameter offset.
        sub->setEngineAndParent (engine, getPatcherEventTarget());
        sub->initialize();
        sub->setParameterOffset (getParameterOffset (sub));
    }

    numberBox60.format = 6;
    signalPath.resetCrossingDetector();

    // Without an engine no start-up values are delivered, so the signal path keeps its default
    // settings, zero level gains among them.
    if (engine == nullptr)
        return;   // not installed: nothing can be scheduled

    updateTime (engine->getCurrentTime());

    // Start-up values: the subpatchers' first, then ours, then every parameter
    // once more so that each signal copy is set before the first block is rendered.
    for (auto* sub : blocks)
        sub->scheduleStartupValues();

    // Each load message is scheduled on its own clock at the current time; processClockEvent maps
    // the clock back to the message.
    for (const auto& message : loadMessages)
        engine->scheduleClockEvent (getEventTarget(), message.clockId, lastEventTime);

    // Every parameter gets sort key 0; with all keys equal the sort below keeps indices 0 to 8 in
    // order, so the bangs are scheduled in index order, each at time 0.
    parameterInitKeys = list {};
    parameterInitIndices = indexlist {};

    for (std::uint64_t i = 0; i < P::count; ++i)
    {
        parameterInitIndices.push (static_cast<std::int64_t> (i));
        parameterInitKeys.push (0);
    }

    sortParameterInitOrder (parameterInitKeys, parameterInitIndices, 0, static_cast<std::int64_t> (P::count) - 1);

    for (std::uint64_t k = 0; k < parameterInitIndices.size(); ++k)
        engine->scheduleParameterBang (static_cast<ParameterIndex> (parameterInitIndices[k]), 0);
}

template <class E>
void zarvomatic<E>::sortParameterInitOrder (list& keys, indexlist& indices, std::int64_t first, std::int64_t last)
{
    const auto swapBoth = [&] (std::int64_t a, std::int64_t b)
    {
        const auto ua = static_cast<std::uint64_t> (a), ub = static_cast<std::uint64_t> (b);
        const number k = keys[ua]; keys[ua] = keys[ub]; keys[ub] = k;
        const std::int64_t i = indices[ua]; indices[ua] = indices[ub]; indices[ub] = i;
    };

    // Recurse into the lower part, loop over the upper one.
    while (first < last)
    {
        // Lomuto partition around the last key: every key not above the pivot moves to the front
        // and the pivot lands at i + 1. With all keys equal every swap is a self-swap, so each
        // pass recurses on the range minus its last element and the recursion depth equals the
        // count.
        const number pivot = keys[static_cast<std::uint64_t> (last)];
        std::int64_t i = first - 1;

        for (std::int64_t j = first; j < last; ++j)
            if (keys[static_cast<std::uint64_t> (j)] <= pivot)
                swapBoth (++i, j);

        swapBoth (i + 1, last);
        sortParameterInitOrder (keys, indices, first, i);
        first = i + 2;
    }
}

template <class E>
void zarvomatic<E>::deliverLoadMessage (std::size_t k) noexcept
{
    if (k >= numLoadMessages)
        return;

    const double v = loadMessages[k].first();

    // Cases follow the order of loadMessages, so reordering that array requires reordering this
    // switch; message 0 sets both level gains to the same value.
    switch (k)
    {
        case 0: signalPath.settings.levelGainA = v; signalPath.settings.levelGainB = v; break;
        case 1: signalPath.settings.levelLimit = v; break;
        case 2: signalPath.settings.frequencyFactorA = v; break;
        case 3: signalPath.settings.frequencyFactorB = v; break;
        case 4: signalPath.settings.instrumentBaseCutoff = v; break;
        case 5: signalPath.settings.smoothingCutoff = v; break;
        default: break;
    }
}

//==============================================================================
// Messages and tags

template <class E>
void zarvomatic<E>::processClockEvent (MillisecondTime time, ClockId clockIndex, bool, number)
{
    updateTime (time);

    // Every message on the matching clock is delivered; the event's other arguments are ignored.
    for (std::size_t k = 0; k < numLoadMessages; ++k)
        if (loadMessages[k].clockId == clockIndex)
            deliverLoadMessage (k);
}

template <class E>
void zarvomatic<E>::processNumberMessage (MessageTag tag, MessageTag objectId, MillisecondTime time, number payload)
{
    updateTime (time);

    // Only the factor box handles valin and format here; a format payload is clamped to 0..6 and
    // truncated, so 3.7 gives 3 and NaN gives 0, and the message still reaches every subpatcher
    // below.
    if (objectId == numberBox60Tag)
    {
        // A NaN factor would poison every filter state behind it for good.
        if (tag == valinTag && ! std::isnan (payload))
            setInstrumentFactor (payload);
        else if (tag == formatTag)
            numberBox60.format = static_cast<std::int64_t> (P::clamp (payload, 0.0, 6.0));
    }

    for (auto* sub : subpatchers())
        sub->processNumberMessage (tag, objectId, time, payload);
}

template <class E>
void zarvomatic<E>::processListMessage (MessageTag tag, MessageTag objectId, MillisecondTime time,
                                        const std::shared_ptr<list>& payload)
{
    updateTime (time);

    for (auto* sub : subpatchers())
        sub->processListMessage (tag, objectId, time, payload);
}

template <class E>
void zarvomatic<E>::processBangMessage (MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime (time);

    // A startup bang delivers the load message whose object tag matches the sender, the same value
    // its scheduled clock event delivers.
    if (tag == startupbangTag)
        for (std::size_t k = 0; k < numLoadMessages; ++k)
            if (loadMessages[k].objectTag == objectId)
                deliverLoadMessage (k);

    for (auto* sub : subpatchers())
        sub->processBangMessage (tag, objectId, time);
}

template <class E>
void zarvomatic<E>::processOutletEvent (EngineLink* sender, OutletIndex index, number value, MillisecondTime time)
{
    updateTime (time);
    processOutletAtCurrentTime (sender, index, value);
}

template <class E>
void zarvomatic<E>::processDataRefEvent (DataRefIndex index, MillisecondTime time)
{
    for (auto* sub : subpatchers())
        sub->processDataRefEvent (index, time);
}

template <class E>
const char* zarvomatic<E>::resolveTag (MessageTag tag) const
{
    // Own names are checked first; a subpatcher's null or empty answer counts as unknown, and an
    // empty string is returned when none knows the tag.
    for (std::size_t k = 0; k < knownTags.size(); ++k)
        if (knownTags[k] == tag)
            return knownNames[k];

    for (auto* sub : subpatchers())
    {
        const char* name = sub->resolveTag (tag);

        if (name != nullptr && *name != '\0')
            return name;
    }

    return "";
}

//==============================================================================
// Signal processing

template <class E>
void zarvomatic<E>::prepareToProcess (number sampleRate, Index maxBlockSize, bool force)
{
    signalPath.prepare (sampleRate, static_cast<std::size_t> (maxBlockSize), force, filterBlocks);
}

template <class E>
void zarvomatic<E>::process (ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                             Index sampleFrames)
{
    // The time is taken from the engine before rendering; without an engine the block still
    // renders.
    if (auto* engine = getEngine())
        updateTime (engine->getCurrentTime());

    signalPath.process (inputs, static_cast<std::size_t> (numInputs), outputs, static_cast<std::size_t> (numOutputs),
                        static_cast<std::size_t> (sampleFrames), filterBlocks);
}

//==============================================================================
// Presets, MIDI and transport

template <class E>
void zarvomatic<E>::getPreset (PatcherStateInterface& preset)
{
    if (auto* engine = getEngine())
        updateTime (engine->getCurrentTime());

    // Own values are written under each parameter's id in presetOrder, then each subpatcher's
    // state under its name inside the subpatcher-states sub-state.
    preset.add (presetIdKey, "zarvo");

    for (const auto index : presetOrder)
        preset.getSubState (P::find (index)->id).add ("value", values[index]);

    const auto blocks = subpatchers();

    for (auto* sub : blocks)
        sub->getPreset (preset.getSubState (subpatcherStatesKey).getSubState (sub->getName()));
}

template <class E>
void zarvomatic<E>::setPreset (MillisecondTime time, PatcherStateInterface& preset)
{
    updateTime (time);

    const auto blocks = subpatchers();

    // Subpatchers are restored first, then own parameters in presetOrder; a parameter missing from
    // the preset keeps its value, and present ones pass through the setters, so they are
    // constrained and their lookups rerun.
    for (auto* sub : blocks)
        sub->setPreset (time, preset.getSubState (subpatcherStatesKey).getSubState (sub->getName()));

    for (const auto index : presetOrder)
    {
        auto& entry = preset.getSubState (P::find (index)->id);

        if (! entry.isEmpty())
            applySetter (index, entry.getDouble ("value"));
    }
}

template <class E>
void zarvomatic<E>::processMidiEvent (MillisecondTime time, std::int32_t, const std::uint8_t* data, std::size_t length)
{
    updateTime (time);

    // A control change has three bytes; anything shorter would read past the message.
    if (data == nullptr || length < 3)
        return;

    // A status high nibble of 0xB marks a control change; the low nibble is the channel, counted
    // here from 1 to 16.
    const int status = data[0];

    if ((status >> 4) != 0xB)
        return;

    const double channel = (status & 0x0F) + 1;
    const double controller = data[1];
    const double value = data[2];

    // Every matching mapping is applied, so one control change can move several parameters.
    for (const auto& mapping : midiMappings)
    {
        if (mapping.channel != -1 && channel != mapping.channel)
            continue;

        if (mapping.controller != -1 && controller != mapping.controller)
            continue;

        // Controller value times the scale gives the normalized value, so 64 gives about 0.504;
        // the conversion then clamps it to 0..1 before the setter constrains it.
        applySetter (mapping.target, convertFromNormalizedParameterValue (mapping.target, value * mapping.scale));
    }
}

template <class E>
void zarvomatic<E>::processTempoEvent (MillisecondTime time, number tempo)
{
    updateTime (time);

    // Transport information is only forwarded; this patcher keeps nothing of it but the event
    // time.
    for (auto* sub : subpatchers())
        sub->processTempoEvent (time, tempo);
}

template <class E>
void zarvomatic<E>::processTransportEvent (MillisecondTime time, std::int32_t state)
{
    updateTime (time);

    for (auto* sub : subpatchers())
        sub->processTransportEvent (time, state);
}

template <class E>
void zarvomatic<E>::processBeatTimeEvent (MillisecondTime time, number beatTime)
{
    updateTime (time);

    for (auto* sub : subpatchers())
        sub->processBeatTimeEvent (time, beatTime);
}

template <class E>
void zarvomatic<E>::processTimeSignatureEvent (MillisecondTime time, std::int64_t numerator, std::int64_t denominator)
{
    updateTime (time);

    for (auto* sub : subpatchers())
        sub->processTimeSignatureEvent (time, numerator, denominator);
}

template <class E>
void zarvomatic<E>::processBBUEvent (MillisecondTime time, number bars, number beats, number units)
{
    updateTime (time);

    for (auto* sub : subpatchers())
        sub->processBBUEvent (time, bars, beats, units);
}

template class zarvomatic<EXTERNALENGINE>;

UniquePatcherInterfacePtr createPatcher()
{
    return UniquePatcherInterfacePtr (new zarvomatic<EXTERNALENGINE>());
}

} // namespace Zarvo
