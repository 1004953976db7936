#pragma once

#include "engine/vocabulary/List.h"
#include "engine/vocabulary/Types.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Zarvo
{

class EventTarget;
class PatcherEventTarget;
class EngineLink;
class ParameterEventInterface;
class PatcherState;

/** What an EmptyEvent holds; default construction of an event makes one. No time. */
struct EmptyEvent
{
    EventTarget* target = nullptr;
};

/** The patch's timer: scheduled by the patch, handed back to it at its time. */
struct ClockEvent
{
    ClockId clockIndex = 0;
    MillisecondTime time = 0;
    number value = 0;
    bool hasValue = false;
    EventTarget* target = nullptr;
};

struct DataRefEvent
{
    enum Kind : std::int32_t { Updated = 1 };

    DataRefIndex index = 0;
    MillisecondTime time = 0;
    std::int32_t kind = Updated;
    PatcherEventTarget* target = nullptr;
};

/** One MIDI message of 1 to 3 bytes. All three bytes are kept whatever the length. */
struct MidiEvent
{
    MillisecondTime time = 0;
    std::int32_t port = 0;
    std::size_t length = 0;
    std::uint8_t data[3] = { 0, 0, 0 };
    EventTarget* target = nullptr;
};

/** A value that a child object emitted for its parent patcher. */
struct OutletEvent
{
    MillisecondTime time = 0;
    EngineLink* sender = nullptr;
    OutletIndex index = 0;
    number value = 0;
    PatcherEventTarget* target = nullptr;
};

/** A plain parameter value; source is the interface that made the event (null: engine or patch). */
struct ParameterEvent
{
    ParameterIndex index = 0;
    MillisecondTime time = 0;
    number value = 0;
    ParameterEventInterface* source = nullptr;
    PatcherEventTarget* target = nullptr;
};

/** Nothing creates or reads this kind; it keeps the type numbers in place. */
struct ReservedEvent
{
    MillisecondTime time = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    EventTarget* target = nullptr;
};

/** A message to or from the patch. Copies carry only the payload their kind uses; a list
    is shared between copies, never copied. */
struct MessageEvent
{
    enum Kind : std::int32_t { Number = 0, List = 1, Bang = 2 };

    MessageTag tag = 0;
    MessageTag objectId = 0;
    MillisecondTime time = 0;
    std::int32_t kind = -1;
    double number = 0;
    std::shared_ptr<listbase<double, 0>> list;
    PatcherEventTarget* target = nullptr;

    MessageEvent() noexcept = default;
    MessageEvent (MessageTag tag, MessageTag objectId, MillisecondTime time, std::int32_t kind,
                  double number, std::shared_ptr<listbase<double, 0>> list,
                  PatcherEventTarget* target) noexcept;

    MessageEvent (const MessageEvent& other) noexcept;
    MessageEvent (MessageEvent&& other) noexcept;
    MessageEvent& operator= (const MessageEvent& other) noexcept;
    MessageEvent& operator= (MessageEvent&& other) noexcept;
    ~MessageEvent() = default;
};

using PresetCallback = std::function<void (std::shared_ptr<PatcherState>)>;

/** Preset traffic: set and get go from a host to the engine, the other kinds are the engine's reports. */
struct PresetEvent
{
    enum Kind : std::int32_t { Set = 0, StateChanged = 1, Get = 2, SetBegin = 3, SetEnd = 4 };

    MillisecondTime time = 0;
    std::int32_t kind = -1;
    std::shared_ptr<PatcherState> preset;
    PresetCallback callback;

    PresetEvent() noexcept = default;
    PresetEvent (MillisecondTime time, std::int32_t kind,
                 std::shared_ptr<PatcherState> preset = {}, PresetCallback callback = {});

    /** Shares the preset, copies the callback (which may allocate or throw). */
    PresetEvent (const PresetEvent& other);
    /** Takes preset and callback over; the source is left with kind -1. */
    PresetEvent (PresetEvent&& other) noexcept;
    PresetEvent& operator= (const PresetEvent& other);
    PresetEvent& operator= (PresetEvent&& other) noexcept;
    ~PresetEvent() = default;
};

struct TempoEvent
{
    MillisecondTime time = 0;
    number tempo = 0;
};

struct TransportEvent
{
    MillisecondTime time = 0;
    std::int32_t state = 0;   // 1 playing, 0 stopped
};

struct BeatTimeEvent
{
    MillisecondTime time = 0;
    number beatTime = 0;
};

struct TimeSignatureEvent
{
    MillisecondTime time = 0;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
};

/** Brackets a patcher's initialisation: reports between begin and end go out at once. */
struct StartupEvent
{
    enum Kind : std::int32_t { Begin = 0, End = 1 };

    MillisecondTime time = 0;
    std::int32_t kind = -1;
};

/** Re-applies a parameter's current value at its time. */
struct ParameterBangEvent
{
    ParameterIndex index = 0;
    MillisecondTime time = 0;
    PatcherEventTarget* target = nullptr;
};

/** A transport position in bars, beats and units. */
struct BBUEvent
{
    MillisecondTime time = 0;
    number bars = 0;
    number beats = 0;
    number units = 0;
};

} // namespace Zarvo
