#pragma once

#include "engine/vocabulary/BadVariantAccess.h"
#include "engine/events/Events.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace Zarvo
{

/** Type numbers of the event kinds: fixed, since queues, lists and handlers dispatch on them. */
struct EventType
{
    enum : int
    {
        Empty = 0,
        Clock = 1,
        DataRef = 2,
        Midi = 3,
        Outlet = 4,
        Parameter = 5,
        Reserved = 6,
        Message = 7,
        Preset = 8,
        Tempo = 9,
        Transport = 10,
        BeatTime = 11,
        TimeSignature = 12,
        Startup = 13,
        ParameterBang = 14,
        BBU = 15
    };
};

using EventVariantStorage = std::variant<EmptyEvent,
                                         ClockEvent,
                                         DataRefEvent,
                                         MidiEvent,
                                         OutletEvent,
                                         ParameterEvent,
                                         ReservedEvent,
                                         MessageEvent,
                                         PresetEvent,
                                         TempoEvent,
                                         TransportEvent,
                                         BeatTimeEvent,
                                         TimeSignatureEvent,
                                         StartupEvent,
                                         ParameterBangEvent,
                                         BBUEvent>;

template <typename Kind>
inline constexpr bool isEventKind = false;

#define ZARVO_EVENT_KIND(KindType) template <> inline constexpr bool isEventKind<KindType> = true;
ZARVO_EVENT_KIND (EmptyEvent)
ZARVO_EVENT_KIND (ClockEvent)
ZARVO_EVENT_KIND (DataRefEvent)
ZARVO_EVENT_KIND (MidiEvent)
ZARVO_EVENT_KIND (OutletEvent)
ZARVO_EVENT_KIND (ParameterEvent)
ZARVO_EVENT_KIND (ReservedEvent)
ZARVO_EVENT_KIND (MessageEvent)
ZARVO_EVENT_KIND (PresetEvent)
ZARVO_EVENT_KIND (TempoEvent)
ZARVO_EVENT_KIND (TransportEvent)
ZARVO_EVENT_KIND (BeatTimeEvent)
ZARVO_EVENT_KIND (TimeSignatureEvent)
ZARVO_EVENT_KIND (StartupEvent)
ZARVO_EVENT_KIND (ParameterBangEvent)
ZARVO_EVENT_KIND (BBUEvent)
#undef ZARVO_EVENT_KIND

/** The engine's event: exactly one of the sixteen kinds, stored inline.

    Moving never throws, so events can live in lock-free queues. An event holds no
    kind at all only when copying a kind into it threw; every accessor checks for
    that first and raises BadVariantAccess.
*/
class EventVariant
{
public:
    EventVariant() noexcept = default;

    template <typename Kind, typename = std::enable_if_t<isEventKind<std::decay_t<Kind>>>>
    EventVariant (Kind&& kind) noexcept (std::is_nothrow_constructible_v<std::decay_t<Kind>, Kind&&>)
        : storage (std::in_place_type<std::decay_t<Kind>>, std::forward<Kind> (kind))
    {
    }

    EventVariant (const EventVariant&) = default;
    EventVariant (EventVariant&&) noexcept = default;
    EventVariant& operator= (const EventVariant&) = default;
    EventVariant& operator= (EventVariant&&) noexcept = default;

    template <typename Kind, typename = std::enable_if_t<isEventKind<std::decay_t<Kind>>>>
    EventVariant& operator= (Kind&& kind)
    {
        storage = std::forward<Kind> (kind);
        return *this;
    }

    /** The type number 0 to 15. */
    int getType() const
    {
        throwIfValueless();
        return static_cast<int> (storage.index());
    }

    bool isValueless() const noexcept { return storage.valueless_by_exception(); }

    template <typename Kind>
    bool is() const noexcept { return std::holds_alternative<Kind> (storage); }

    template <typename Kind>
    Kind& get()
    {
        if (auto* k = std::get_if<Kind> (&storage))
            return *k;

        throw BadVariantAccess();
    }

    template <typename Kind>
    const Kind& get() const
    {
        if (auto* k = std::get_if<Kind> (&storage))
            return *k;

        throw BadVariantAccess();
    }

    template <typename Kind>
    Kind* getIf() noexcept { return std::get_if<Kind> (&storage); }

    template <typename Kind>
    const Kind* getIf() const noexcept { return std::get_if<Kind> (&storage); }

    /** The underlying variant, e.g. to visit it (see visitEvent). */
    EventVariantStorage& getStorage() noexcept { return storage; }
    const EventVariantStorage& getStorage() const noexcept { return storage; }

    void throwIfValueless() const
    {
        if (storage.valueless_by_exception())
            throw BadVariantAccess();
    }

private:
    EventVariantStorage storage;
};

static_assert (std::is_nothrow_move_constructible_v<EventVariant>);
static_assert (std::is_nothrow_move_assignable_v<EventVariant>);
static_assert (std::is_nothrow_default_constructible_v<EventVariant>);

/** Calls visitor with the kind the event holds; raises BadVariantAccess for a valueless event. */
template <typename Visitor>
decltype (auto) visitEvent (Visitor&& visitor, EventVariant& event)
{
    event.throwIfValueless();
    return std::visit (std::forward<Visitor> (visitor), event.getStorage());
}

template <typename Visitor>
decltype (auto) visitEvent (Visitor&& visitor, const EventVariant& event)
{
    event.throwIfValueless();
    return std::visit (std::forward<Visitor> (visitor), event.getStorage());
}

/** The type number, 0 to 15. */
int getEventType (const EventVariant& event);

/** The time of the kind; 0 for an EmptyEvent. */
MillisecondTime getEventTime (const EventVariant& event);

/** Overwrites the time; does nothing for an EmptyEvent. */
void setEventTime (EventVariant& event, MillisecondTime time);

/** The target of the kinds that have one, null for the others. */
EventTarget* getEventTarget (const EventVariant& event);

/** Overwrites the target of the kinds that have one. Kinds addressed to a patcher take the
    target only when it is a PatcherEventTarget (otherwise null, i.e. the installed patcher). */
void setEventTarget (EventVariant& event, EventTarget* target);

} // namespace Zarvo
