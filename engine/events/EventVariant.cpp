/*
 * Reads and writes the time and target of any event kind by visiting the variant. Compile-time
 * traits pick which kinds have a time or target member, so kinds without one are skipped instead
 * of failing to compile. Each accessor raises BadVariantAccess on a valueless event through
 * visitEvent.
 */
#include "engine/events/EventVariant.h"

#include "engine/events/PatcherEventTarget.h"

namespace Zarvo
{

namespace
{
    // Every kind but EmptyEvent declares a time member.
    template <typename Kind>
    constexpr bool hasTime = ! std::is_same_v<Kind, EmptyEvent>;

    template <typename Kind, typename = void>
    struct TargetField : std::false_type {};

    // True exactly when Kind has a member named target, e.g. ClockEvent; false for TempoEvent.
    template <typename Kind>
    struct TargetField<Kind, std::void_t<decltype (std::declval<Kind&>().target)>> : std::true_type {};
}

int getEventType (const EventVariant& event)
{
    return event.getType();
}

MillisecondTime getEventTime (const EventVariant& event)
{
    return visitEvent ([] (const auto& e) -> MillisecondTime
    {
        if constexpr (hasTime<std::decay_t<decltype (e)>>)
            return e.time;
        else
            return 0;
    }, event);
}

void setEventTime (EventVariant& event, MillisecondTime time)
{
    visitEvent ([time] (auto& e)
    {
        if constexpr (hasTime<std::decay_t<decltype (e)>>)
            e.time = time;
    }, event);
}

EventTarget* getEventTarget (const EventVariant& event)
{
    return visitEvent ([] (const auto& e) -> EventTarget*
    {
        if constexpr (TargetField<std::decay_t<decltype (e)>>::value)
            return e.target; // PatcherEventTarget* converts by its single base
        else
            return nullptr;
    }, event);
}

void setEventTarget (EventVariant& event, EventTarget* target)
{
    visitEvent ([target] (auto& e)
    {
        using Kind = std::decay_t<decltype (e)>;

        if constexpr (TargetField<Kind>::value)
        {
            using Field = decltype (e.target);

            // Kinds whose target is a PatcherEventTarget get null when the given target is some
            // other EventTarget.
            if constexpr (std::is_same_v<Field, EventTarget*>)
                e.target = target;
            else
                e.target = dynamic_cast<PatcherEventTarget*> (target);
        }
    }, event);
}

} // namespace Zarvo
