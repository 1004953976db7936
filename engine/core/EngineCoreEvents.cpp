#include "engine/core/EngineCore.h"

#include "engine/events/EventTarget.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/events/PatcherEventTarget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// The event lists: what goes into them, in time order, and what is delivered from them.
namespace Zarvo
{

PatcherEventSender EngineCore::makeSender()
{
    return PatcherEventSender (patcher->getPatcherEventTarget(), getCurrentTime());
}

void EngineCore::scheduleEvent (EventVariant event)
{
    // An empty event has no time to be ordered by and reaches nobody.
    if (event.isValueless() || event.is<EmptyEvent>())
        return;

    auto time = getEventTime (event);

    // A NaN or infinite time would never fall due, or before all (NaN would break the ordering).
    if (! std::isfinite (time))
    {
        time = currentTime;
        setEventTime (event, time);
    }

    if (currentDelivery != nullptr)
    {
        auto& cursor = *currentDelivery;
        const auto deliveredTime = getEventTime (*cursor.event);

        // A clock that reschedules itself for the moment it is being delivered at is pushed
        // one sample later instead of being delivered again at once.
        if (auto* clock = event.getIf<ClockEvent>(); clock != nullptr && msPerSample > time - deliveredTime)
        {
            for (auto j = cursor.position + 1; j-- > 0;)
            {
                const auto& e = j == cursor.position ? *cursor.event : currentBlockEvents[j];
                const auto eventTime = getEventTime (e);

                if (time - eventTime > msPerSample)
                    break;

                if (const auto* other = e.getIf<ClockEvent>();
                    other != nullptr && other->target == clock->target && other->clockIndex == clock->clockIndex)
                {
                    time = eventTime + msPerSample;
                    clock->time = time;
                    break;
                }
            }
        }

        if (time <= cursor.endTime)
        {
            // An event earlier than the one being delivered would land behind the cursor and
            // be lost: it goes right after it instead, at the delivered event's time.
            if (time < deliveredTime)
            {
                setEventTime (event, deliveredTime);
                currentBlockEvents.insertAt (cursor.position + 1, std::move (event));
            }
            else
            {
                insertIntoCurrentBlock (std::move (event));
            }

            return;
        }
    }

    pendingEvents.insert (std::move (event));
}

void EngineCore::insertIntoCurrentBlock (EventVariant event)
{
    const auto position = currentBlockEvents.insert (std::move (event));

    // Keep the cursor on the event being delivered, so nothing is delivered twice.
    if (currentDelivery != nullptr && position <= currentDelivery->position)
        ++currentDelivery->position;
}

void EngineCore::setScheduleCallback (ScheduleCallback callback)
{
    scheduleCallback = std::move (callback);
}

void EngineCore::moveDueEvents (MillisecondTime endTime)
{
    if (pendingEvents.empty())
        return;

    const auto due = pendingEvents.upperBound (endTime);

    for (std::size_t i = 0; i < due; ++i)
        currentBlockEvents.insert (std::move (pendingEvents[i]));

    pendingEvents.erase (0, due);
}

void EngineCore::reserveEventLists (std::size_t numEvents)
{
    keptRoom = std::max (keptRoom, numEvents);
    pendingEvents.reserve (numEvents);
    currentBlockEvents.reserve (numEvents);
}

void EngineCore::giveBackGrownRoom()
{
    if (pendingEvents.empty() && currentBlockEvents.empty() && pendingEvents.capacity() + currentBlockEvents.capacity() > 2 * keptRoom)
    {
        pendingEvents = EventList (keptRoom);
        currentBlockEvents = EventList (keptRoom);
    }
}

bool EngineCore::pullInterfaceEvents (bool mayGrow)
{
    const auto hasRoom = [this] { return pendingEvents.size() < pendingEvents.capacity(); };
    const auto n = parameterInterfaces.size();

    // Between blocks, what was queued is taken in whole; the next block's intake starts afresh.
    if (mayGrow)
        intakeLeft = std::numeric_limits<std::ptrdiff_t>::max();

    for (;; pendingEvents.reserve (2 * pendingEvents.capacity() + 256), currentBlockEvents.reserve (pendingEvents.capacity()))
    {
        for (std::size_t k = 0; k < n && hasRoom() && intakeLeft > 0; ++k)
        {
            const auto i = (firstToPull + k) % n;
            tookIn (parameterInterfaces[i]->pullEvents (pendingEvents, currentTime, getIntakeLeft()));

            // Cut short, it pulls first in the next block, or the one after it does when it pulled
            // first in this one: each interface pulls first within as many blocks as there are.
            if (! hasRoom() || intakeLeft <= 0)
                firstToPull = k == 0 ? (i + 1) % n : i;
        }

        // Room and intake left over mean every queue was taken in whole.
        if (const auto all = hasRoom() && intakeLeft > 0; all || ! mayGrow)
            return all;
    }
}

void EngineCore::removeTargetedEvents()
{
    pendingEvents.removeIf ([] (const EventVariant& e) { return getEventTarget (e) != nullptr; });
}

void EngineCore::parkTargetedEvents()
{
    parkedEvents.clear();

    for (const auto& event : pendingEvents)
        if (getEventTarget (event) != nullptr)
            parkedEvents.insertAt (parkedEvents.size(), event);

    removeTargetedEvents();
}

void EngineCore::rescheduleParkedEvents (EventTarget* oldTarget, EventTarget* newTarget)
{
    for (const auto& parked : parkedEvents)
    {
        if (getEventTarget (parked) != oldTarget)
            continue;

        auto event = parked;

        if (newTarget != oldTarget)
            setEventTarget (event, newTarget);

        pendingEvents.insert (std::move (event));
    }
}

void EngineCore::dropParkedEvents() noexcept
{
    parkedEvents.clear();
}

void EngineCore::processEventsUntil (MillisecondTime endTime)
{
    if (currentDelivery != nullptr)
        return;

    const auto end = std::max (currentTime, endTime);
    moveDueEvents (end);

    if (currentBlockEvents.empty())
        return;

    auto sender = makeSender();
    DeliveryCursor cursor;
    cursor.endTime = end;

    try
    {
        for (cursor.position = 0; cursor.position < currentBlockEvents.size(); ++cursor.position)
        {
            // The list may grow (and move) while the patch schedules: deliver a local copy.
            EventVariant event (std::move (currentBlockEvents[cursor.position]));
            cursor.event = &event;
            currentDelivery = &cursor;
            deliverEvent (event, sender);
            currentDelivery = nullptr;
        }
    }
    catch (...)
    {
        currentDelivery = nullptr;

        // The events after the one that failed were never delivered: they wait for the next
        // run. The delivered ones, and the failed one, go.
        const auto firstUndelivered = std::min (cursor.position + 1, currentBlockEvents.size());

        try
        {
            for (auto i = firstUndelivered; i < currentBlockEvents.size(); ++i)
                pendingEvents.insert (std::move (currentBlockEvents[i]));
        }
        catch (...)
        {
            currentBlockEvents.clear();
            throw;
        }

        currentBlockEvents.clear();
        throw;
    }

    currentBlockEvents.clear();
}

void EngineCore::deliverEvent (EventVariant& event, PatcherEventSender& sender)
{
    if (auto* preset = event.getIf<PresetEvent>())
    {
        processPresetEvent (*preset);

        if (preset->preset != nullptr)
            retirePresetState (std::move (preset->preset));
    }
    else if (auto* startup = event.getIf<StartupEvent>())
    {
        for (std::size_t i = 0; i < parameterInterfaces.size(); ++i)
            parameterInterfaces[i]->pushEvent (*startup);

        notifyImmediately = startup->kind == StartupEvent::Begin;
    }
    else
    {
        sender.sendEvent (event);

        // A host may send a list and keep nothing of it: the last share may be this one.
        if (auto* message = event.getIf<MessageEvent>(); message != nullptr && message->list != nullptr)
            retireMessageList (std::move (message->list));
    }
}

} // namespace Zarvo
