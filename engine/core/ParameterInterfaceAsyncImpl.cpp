#include "engine/core/ParameterInterfaceAsyncImpl.h"

#include "engine/core/Engine.h"
#include "engine/events/EventHandler.h"
#include "engine/state/FixedPatcherState.h"
#include "engine/vocabulary/Logger.h"
#include "engine/vocabulary/ScopeExit.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace Zarvo
{

namespace
{
    /** Takes k off the counter without going below zero. */
    void subtractAtMost (std::atomic<int>& counter, int k) noexcept
    {
        auto current = counter.load();

        while (current > 0 && ! counter.compare_exchange_weak (current, std::max (0, current - k)))
        {
        }
    }

    constexpr auto infinity = std::numeric_limits<MillisecondTime>::infinity();
}

//==============================================================================
template <typename ShadowPolicy>
ParameterInterfaceAsyncImpl<ShadowPolicy>::HostTable::HostTable (std::size_t n)
    : size (n),
      shadows (new ShadowPolicy[n]),
      setsInFlight (new std::atomic<int>[n]),
      carriers (new std::atomic<std::uint64_t>[n]),
      carriedValues (new std::atomic<number>[n])
{
    for (std::size_t i = 0; i < n; ++i)
        setsInFlight[i].store (0), carriers[i].store (0);
}

template <typename ShadowPolicy>
ParameterInterfaceAsyncImpl<ShadowPolicy>::ParameterInterfaceAsyncImpl (Engine& e, EventHandler* h, EventQueuePtr toEngine)
    : engine (e),
      toEngineQueue (std::move (toEngine)),
      handler (h),
      hasHandler (h != nullptr)
{
    drained.reserve (64);

    {
        // Reading the patcher's values must not overlap a block or a state request.
        Engine::ExclusiveAccess access (engine, true);

        if (access)
        {
            refreshParameterValues();
            engine.makeRoomToJoin();
        }
        else
        {
            const auto n = static_cast<std::size_t> (engine.getNumParameters());
            useTableFor (n);
            useChannelFor (n);
            pendingNotifications.assign (n, {});
            setsPulledSinceFlush.assign (n, 0);
        }
    }

    engine.postServiceNotification ({ ServiceNotification::add, this });
}

template <typename ShadowPolicy>
ParameterInterfaceAsyncImpl<ShadowPolicy>::~ParameterInterfaceAsyncImpl()
{
    freeRetiredChannels();
}

template <typename ShadowPolicy>
typename ParameterInterfaceAsyncImpl<ShadowPolicy>::HostTable&
ParameterInterfaceAsyncImpl<ShadowPolicy>::useTableFor (std::size_t n)
{
    if (auto* current = hostTable.load(); current != nullptr && current->size == n)
        return *current;

    auto fresh = std::make_unique<HostTable> (n);
    auto& table = *fresh;

    {
        const std::lock_guard<std::mutex> lock (hostTablesMutex);
        hostTables.push_back (std::move (fresh));
        hostTable.store (&table);
    }

    freeReplacedTables();
    return table;
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::freeReplacedTables() noexcept
{
    const std::lock_guard<std::mutex> lock (hostTablesMutex);

    if (hostTables.size() < 2)
        return;

    // A host thread counts itself in before it loads the current table: with none counted now,
    // any that comes later finds the current one, which cannot change while this holds the lock.
    if (tableUsers.load() != 0)
        return;

    auto* current = hostTable.load();
    hostTables.erase (std::remove_if (hostTables.begin(), hostTables.end(),
                                      [current] (const auto& t) { return t.get() != current; }),
                      hostTables.end());
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::useChannelFor (std::size_t n)
{
    if (! hasHandler)
        return;

    // A channel nothing was reported through yet, with room for as many parameters, serves
    // the new patcher as it is. Otherwise what the outgoing patcher reported stays behind in
    // its channel, undelivered: the handler's thread may be taking from it right now, so the
    // channel is freed by a drain that no longer uses it, or below, when no drain runs.
    if (ownedChannel != nullptr && ownedChannel->isUnused() && ownedChannel->getNumParameters() == n)
        return;

    auto fresh = std::make_unique<ReportChannel> (n, channelsMade++);
    fromEngineQueue.store (fresh.get());

    if (ownedChannel != nullptr)
    {
        auto* retired = new RetiredChannel { std::move (ownedChannel), retiredChannels.load() };

        while (! retiredChannels.compare_exchange_weak (retired->next, retired))
        {
        }
    }

    ownedChannel = std::move (fresh);

    // A drain that starts from now on takes the new channel: with none running, no one can
    // reach a retired one any more (so swaps without drains keep memory bounded).
    if (drainsRunning.load() == 0)
        freeRetiredChannels();
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::freeRetiredChannels() noexcept
{
    for (auto* retired = retiredChannels.exchange (nullptr); retired != nullptr;)
        delete std::exchange (retired, retired->next);
}

//==============================================================================
template <typename ShadowPolicy>
number ParameterInterfaceAsyncImpl<ShadowPolicy>::getParameterValue (ParameterIndex index) const
{
    const TableUse use (*this);
    return index < use.table.size ? use.table.shadows[static_cast<std::size_t> (index)].load() : 0.0;
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::noteSetMade (HostTable& table, ParameterIndex index, number value)
{
    if (index >= table.size)
        return;

    // Counted before the shadow value changes, so a drain that sees the new value also
    // knows that its echo is still to come.
    const auto i = static_cast<std::size_t> (index);
    table.setsInFlight[i].fetch_add (1);
    table.shadows[i].store (value);
}

template <typename ShadowPolicy>
bool ParameterInterfaceAsyncImpl<ShadowPolicy>::carriedByQueuedSet (HostTable& table, ParameterIndex& index, number value,
                                                                    MillisecondTime& time)
{
    noteSetMade (table, index, value);

    if (index >= table.size)
        return false;

    // Only a set due now (one for later, its time negated, takes it whatever is carried), while
    // the queue holds more than blocks take in a good many; one queued as it is ends what one
    // queued before carries, which must not pass it.
    auto& carrier = table.carriers[index];

    if (time < 0 || (time > dueNowUntil.load() && time < infinity))
        return false;

    if (toEngineQueue->sizeApprox() <= floodBound)
        return (carrier.store (0), false);

    // One queued since this interface's last other event carries this one too (so that none
    // moves ahead of a message or preset), unless a block takes it meanwhile.
    auto word = carrier.load();

    if (const auto tag = word >> 32; tag > tagOf (lastBarrier.load()))
    {
        table.carriedValues[index].store (value);

        while (word >> 32 == tag && ! carrier.compare_exchange_weak (word, word + 1))
        {
        }

        if (word >> 32 == tag)
            return (table.setsInFlight[index].fetch_sub (1), true);
    }

    // Else this one carries those that follow, marked by its time, its tag in its index.
    if (const auto tag = tagOf (++serial); carrier.compare_exchange_strong (word, tag << 32))
    {
        time = -infinity;
        index |= tag << 32;
    }

    return false;
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::setParameterValue (ParameterIndex index, number value, MillisecondTime time)
{
    if (refusedForLater (time, "setParameterValue"))
        return;

    const auto constrained = engine.constrainParameterValue (index, value);

    {
        const TableUse use (*this);

        if (carriedByQueuedSet (use.table, index, constrained, time))
            return;
    }

    toEngineQueue->enqueue (ParameterEvent { index, time, constrained, this, nullptr });
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::scheduleEvent (EventVariant event)
{
    // No set made from now on is carried by one queued before this event.
    lastBarrier.store (++serial);
    auto time = event.isValueless() ? 0.0 : getEventTime (event);

    if (event.isValueless() || refusedForLater (time, "scheduleEvent"))
        return;

    setEventTime (event, time);

    if (const auto* p = event.getIf<ParameterEvent>())
    {
        const TableUse use (*this);
        noteSetMade (use.table, p->index, p->value);
    }

    // What blocks let go of (the states of presets, the lists of messages) is freed here, as
    // each new event comes. A preset a block could only apply by allocating is applied here
    // and now instead.
    engine.releaseRetired();

    if (const auto* preset = event.getIf<PresetEvent>(); preset != nullptr && preset->kind == PresetEvent::Set
                                                         && preset->preset != nullptr
                                                         && engine.applyPresetUnlessBlocksTakeIt (*preset->preset))
        return;

    toEngineQueue->enqueue (event);
}

//==============================================================================
template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::forgetPulledSets (HostTable& table, std::size_t index) noexcept
{
    if (const auto pulled = setsPulledSinceFlush[index])
    {
        setsPulledSinceFlush[index] = 0;

        if (index < table.size)
            subtractAtMost (table.setsInFlight[index], pulled);
    }
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::refreshParameterValues()
{
    // The sets taken in so far were applied to the patch whose values are read below; their
    // reports will never come. Left counted, they would hide every later report of their
    // parameter for good.
    if (auto* current = hostTable.load())
        for (std::size_t i = 0; i < setsPulledSinceFlush.size(); ++i)
            forgetPulledSets (*current, i);

    // Sets queued for the patcher before carry nothing made for this one.
    lastBarrier.store (++serial);

    const auto n = static_cast<std::size_t> (engine.getNumParameters());
    auto& table = useTableFor (n);
    useChannelFor (n);

    pendingNotifications.assign (n, {});
    setsPulledSinceFlush.assign (n, 0);

    for (std::size_t i = 0; i < n; ++i)
        table.shadows[i].store (engine.getParameterValue (static_cast<ParameterIndex> (i)));

    lastFlushTime = -1.0;
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::queueParameterNotification (const ParameterEvent& cause, ParameterIndex index, number value)
{
    if (index >= pendingNotifications.size())
        return;

    pendingNotifications[static_cast<std::size_t> (index)] = { index, cause.time, value, cause.source };
}

template <typename ShadowPolicy>
std::size_t ParameterInterfaceAsyncImpl<ShadowPolicy>::pullEvents (EventList& pendingEvents, MillisecondTime now,
                                                                    std::size_t budget)
{
    // A block takes in at most what was queued when it began, what the list holds without
    // growing, and what its budget leaves (a preset counts the entries it holds): the rest
    // stays queued, in order, for the next blocks.
    auto toTake = std::min (toEngineQueue->sizeApprox(), pendingEvents.capacity() - pendingEvents.size());
    std::size_t taken = 0;
    EventVariant event;

    while (toTake-- > 0 && taken < budget && engine.hasRoomToRetire() && toEngineQueue->tryDequeue (event))
    {
        if (event.isValueless())
            continue;

        // An event for later gives its room back (its time was negated to tell it), and a set
        // that carries newer ones takes the newest.
        if (const auto t = getEventTime (event); t < 0 && t > -infinity)
        {
            setEventTime (event, -t);
            queuedForLater.fetch_sub (1);
            engine.eventsQueuedForLater.fetch_sub (1);
        }
        else if (auto* p = event.getIf<ParameterEvent>(); p != nullptr && p->source == this && t == -infinity)
            p->value = valueCarried (*hostTable.load(), p->index, p->value);

        const auto* preset = event.getIf<PresetEvent>();
        taken += preset != nullptr && preset->preset != nullptr
                     ? std::max<std::size_t> (1, FixedPatcherState::countEntries (*preset->preset)) : 1;

        // A past time is now, and so is a time that is no number or never comes: neither would
        // ever fall due.
        if (const auto t = getEventTime (event); ! (t >= now && t < infinity))
            setEventTime (event, now);

        if (const auto* p = event.getIf<ParameterEvent>(); p != nullptr && p->index < setsPulledSinceFlush.size())
            ++setsPulledSinceFlush[static_cast<std::size_t> (p->index)];

        engine.noteTakenIn (event);
        pendingEvents.insert (std::move (event));
    }

    // Events for later blocks, of every interface, may fill half the room; the host side refuses
    // more, so what a block brings finds room and nothing due waits behind them in the queue.
    const auto waiting = pendingEvents.size() - pendingEvents.upperBound (now);
    const auto half = pendingEvents.capacity() / 2;
    engine.roomForLater.store (half > waiting ? half - waiting : 0);

    // What falls due within the next few blocks (a host passing the engine's current time
    // sends that) is never refused: only what waits beyond them (and half a block more, so
    // that a time a host computes at the edge does not fall past it by rounding) takes the room.
    if (now > lastPullTime)
        blockSpan = now - std::exchange (lastPullTime, now);

    dueSoonUntil.store (now + 4.5 * blockSpan);
    dueNowUntil.store (now + blockSpan);
    return taken;
}

template <typename ShadowPolicy>
number ParameterInterfaceAsyncImpl<ShadowPolicy>::valueCarried (HostTable& table, ParameterIndex& index, number value)
{
    const auto tag = std::exchange (index, index & 0xffffffffu) >> 32;
    auto* carrier = index < table.size ? &table.carriers[index] : nullptr;

    // The value is read before the carrier is let go of: a set it carries changes the word after.
    for (auto word = carrier != nullptr ? carrier->load() : 0; word >> 32 == tag;)
        if (const auto newest = table.carriedValues[index].load(); carrier->compare_exchange_weak (word, 0))
            return (word & 0xffffffffu) != 0 ? newest : value;

    return value;
}

template <typename ShadowPolicy>
bool ParameterInterfaceAsyncImpl<ShadowPolicy>::refusedForLater (MillisecondTime& time, const char* call)
{
    // Now: a past time (sent as 0, which leaves negative times to the events for later), a
    // time that is no number or never comes, and what falls due soon.
    if (! (time > dueSoonUntil.load() && time < infinity))
    {
        time = time >= 0 ? time : 0.0;
        return false;
    }

    // Only events for later count against their room, which every interface shares.
    if (engine.eventsQueuedForLater.fetch_add (1) >= engine.roomForLater.load())
    {
        engine.eventsQueuedForLater.fetch_sub (1);

        char text[192];

        if (! refusing.exchange (true))
            consoleLog (LogLevel::Error, (std::snprintf (text, sizeof (text), "%s: an event for a later block was refused: as many "
                                          "wait already as the engine keeps room for (Engine::reserveEvents makes more)", call), text));

        return true;
    }

    queuedForLater.fetch_add (1);
    refusing.store (false);
    time = -time;
    return false;
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::flushNotifications (MillisecondTime now)
{
    if (lastFlushTime >= 0 && now < lastFlushTime + notificationInterval)
        return;

    // The sets pulled before this block have been applied, and what they changed goes out
    // now. They stop counting as on their way before the reports are queued: a drain that
    // sees one of these reports must not take it for an older one.
    auto& table = *hostTable.load();

    for (std::size_t i = 0; i < setsPulledSinceFlush.size(); ++i)
        forgetPulledSets (table, i);

    for (auto& pending : pendingNotifications)
    {
        if (pending.isEmpty())
            continue;

        const ParameterEvent report { pending.index, pending.time, pending.value, pending.source, nullptr };
        pending = {};
        pushEvent (report);
    }

    lastFlushTime = now;
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::pushEvent (EventVariant event)
{
    if (const auto* p = event.getIf<ParameterEvent>())
    {
        if (p->index < pendingNotifications.size())
        {
            const auto i = static_cast<std::size_t> (p->index);

            // A report sent at once supersedes a coalesced one still waiting for the next
            // flush, which would otherwise arrive later and put the old value back.
            pendingNotifications[i] = {};

            // The sets already taken in were applied before this change, whose report may
            // now be the last one of the parameter: they must not make the drain skip it.
            forgetPulledSets (*hostTable.load(), i);
        }

        if (! hasHandler)
        {
            auto& table = *hostTable.load();

            if (p->index < table.size)
                table.shadows[static_cast<std::size_t> (p->index)].store (p->value);

            return;
        }
    }

    if (! hasHandler)
        return;

    if (ownedChannel->push (event))
        eventsPending.store (true);
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::notifyEventsPending()
{
    if (! eventsPending.exchange (false) || ! hasHandler)
        return;

    handlerCallsRunning.fetch_add (1);
    auto done = onScopeExit ([this] { handlerCallsRunning.fetch_sub (1); });

    if (auto* h = handler.load())
        h->eventsAvailable();
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::requestRemoval()
{
    engine.postServiceNotification ({ ServiceNotification::remove, this });

    // Without blocks, the engine lets go of this (and of any released before) right away.
    engine.addAsyncInterface (nullptr);
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::detachHandler()
{
    handler.store (nullptr);

    // Once deactivated the engine no longer calls this implementation (and may be gone).
    if (! isActive())
        return;

    const auto start = std::chrono::steady_clock::now();
    const auto limit = engine.getWaitLimit();

    while (handlerCallsRunning.load() != 0 && std::chrono::steady_clock::now() - start <= limit)
        std::this_thread::yield();
}

//==============================================================================
template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::drainEvents()
{
    // A handler that drains again from inside a handler call finds the batch already taken.
    if (draining)
        return;

    draining = true;
    drainsRunning.fetch_add (1);

    // What went wrong in blocks is told on the handler's thread, never on the audio thread,
    // and what blocks let go of is freed here.
    if (engine.hasBlockFailures())
    {
        try { engine.reportBlockFailures(); }
        catch (...) {}
    }

    engine.releaseRetired();

    auto done = onScopeExit ([this]
    {
        draining = false;
        drained.clear();
        freeRetiredChannels();
        drainsRunning.fetch_sub (1);

        // The table this drain used is let go of by now (it was declared later).
        freeReplacedTables();
    });

    auto* channel = fromEngineQueue.load();

    if (channel == nullptr)
        return;

    auto* h = handler.load();

    if (channel->getGeneration() != drainedGeneration)
    {
        drainedGeneration = channel->getGeneration();
        closeSpansOfEarlierPatcher (h);
    }

    channel->takeAll (drained);

    if (drained.empty())
        return;

    const TableUse use (*this);
    auto& table = use.table;
    lastEchoPosition.assign (table.size, noPosition);

    for (std::size_t k = 0; k < drained.size(); ++k)
        if (const auto* p = drained[k].getIf<ParameterEvent>(); p != nullptr && p->source == this && p->index < table.size)
            lastEchoPosition[static_cast<std::size_t> (p->index)] = k;

    for (std::size_t k = 0; k < drained.size(); ++k)
    {
        // A patcher installed since: the rest was reported by the outgoing one.
        if (fromEngineQueue.load() != channel)
            return;

        processDrainedEvent (table, k, h);
    }
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::closeSpansOfEarlierPatcher (EventHandler* h)
{
    // Their ends were left behind with the earlier patcher's channel. (The engine's time is
    // the audio thread's to read.)
    const MillisecondTime time = 0;

    if (std::exchange (startupSpanOpen, false) && h != nullptr)
        deliverToHandler (*h, StartupEvent { time, StartupEvent::End });

    if (std::exchange (presetSpanOpen, false) && h != nullptr)
        deliverToHandler (*h, PresetEvent (time, PresetEvent::SetEnd));
}

template <typename ShadowPolicy>
void ParameterInterfaceAsyncImpl<ShadowPolicy>::processDrainedEvent (HostTable& table, std::size_t position, EventHandler* h)
{
    const auto& event = drained[position];
    const auto* p = event.getIf<ParameterEvent>();

    if (p == nullptr)
    {
        if (const auto* startup = event.getIf<StartupEvent>())
            startupSpanOpen = startup->kind == StartupEvent::Begin;
        else if (const auto* preset = event.getIf<PresetEvent>(); preset != nullptr && preset->kind == PresetEvent::SetBegin)
            presetSpanOpen = true;
        else if (preset != nullptr && preset->kind == PresetEvent::SetEnd)
            presetSpanOpen = false;

        if (h != nullptr)
            deliverToHandler (*h, event);

        return;
    }

    if (p->index >= table.size)
    {
        if (h != nullptr)
            h->handleParameterEvent (*p);

        return;
    }

    const auto i = static_cast<std::size_t> (p->index);
    auto& shadow = table.shadows[i];

    // A later echo of this interface's own set of the parameter follows in this batch: that
    // set came after this change, so this value is already out of date.
    if (lastEchoPosition[i] != noPosition && lastEchoPosition[i] > position)
        return;

    const auto current = shadow.load();

    // The patch took this interface's value as it was.
    if (p->source == this && p->value == current)
        return;

    // A newer set from here is still on its way: its own report, or whatever replaces it,
    // follows. Telling the host this older value would move its control back.
    if (table.setsInFlight[i].load() > 0)
        return;

    // A set raced in since the load above: the same holds.
    if (! shadow.compareExchange (current, p->value))
        return;

    if (h != nullptr)
        h->handleParameterEvent (*p);
}

template class ParameterInterfaceAsyncImpl<ShadowValue>;
template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

} // namespace Zarvo
