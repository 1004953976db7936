#include "engine/core/ReportChannel.h"

#include <thread>
#include <utility>

namespace Zarvo
{

namespace
{
    /** Room for the newest report of each parameter and a state change, and for the two span
        flags changing before, between and after them: what a compacted overflow can hold at
        most (3 n + 5), with room to spare for the next report. */
    constexpr std::size_t overflowRoomFor (std::size_t numParameters) noexcept
    {
        return 4 * numParameters + 8;
    }
}

//==============================================================================
void ReportChannel::Spans::apply (int kind, MillisecondTime time) noexcept
{
    switch (kind)
    {
        case startupBeginEntry: startup = true;  startupTime = time; break;
        case startupEndEntry:   startup = false; startupTime = time; break;
        case presetBeginEntry:  preset = true;   presetTime = time;  break;
        case presetEndEntry:    preset = false;  presetTime = time;  break;
        default: break;
    }
}

ReportChannel::ReportChannel (std::size_t n, std::uint64_t generationNumber)
    : numParameters (n),
      generation (generationNumber),
      queue (makeSizedSingleProducerEventQueue (queueRoomFor (n))),
      overflowRoom (overflowRoomFor (n)),
      entries (new Entry[overflowRoomFor (n)]),
      positions (new std::size_t[n])
{
    for (std::size_t i = 0; i < n; ++i)
        positions[i] = noPosition;

    takenEntries.reserve (overflowRoom);
}

ReportChannel::~ReportChannel() = default;

//==============================================================================
ReportChannel::TakenEntry ReportChannel::describe (const EventVariant& report, std::size_t numParameters) noexcept
{
    TakenEntry entry;

    if (const auto* p = report.getIf<ParameterEvent>())
    {
        if (p->index < numParameters)
            entry = { parameterEntry, p->index, p->time, p->value, p->source };
    }
    else if (const auto* s = report.getIf<StartupEvent>())
    {
        if (s->kind == StartupEvent::Begin || s->kind == StartupEvent::End)
            entry = { s->kind == StartupEvent::Begin ? startupBeginEntry : startupEndEntry, 0, s->time, 0, nullptr };
    }
    else if (const auto* preset = report.getIf<PresetEvent>())
    {
        switch (preset->kind)
        {
            case PresetEvent::SetBegin:     entry = { presetBeginEntry, 0, preset->time, 0, nullptr }; break;
            case PresetEvent::SetEnd:       entry = { presetEndEntry, 0, preset->time, 0, nullptr }; break;
            case PresetEvent::StateChanged: entry = { stateChangedEntry, 0, preset->time, 0, nullptr }; break;
            default: break;
        }
    }

    return entry;
}

EventVariant ReportChannel::toEvent (const TakenEntry& entry)
{
    switch (entry.kind)
    {
        case parameterEntry:    return ParameterEvent { entry.index, entry.time, entry.value, entry.source, nullptr };
        case stateChangedEntry: return PresetEvent (entry.time, PresetEvent::StateChanged);
        case startupBeginEntry: return StartupEvent { entry.time, StartupEvent::Begin };
        case startupEndEntry:   return StartupEvent { entry.time, StartupEvent::End };
        case presetBeginEntry:  return PresetEvent (entry.time, PresetEvent::SetBegin);
        case presetEndEntry:    return PresetEvent (entry.time, PresetEvent::SetEnd);
        default:                return {};
    }
}

//==============================================================================
bool ReportChannel::push (const EventVariant& report)
{
    unused = false;
    acknowledgeTake();

    const auto entry = describe (report, numParameters);

    // While anything waits in the overflow, the queue would let this report overtake it.
    if (overflowSize.load() == 0 && queue->tryEnqueueWithoutGrowing (report))
    {
        ++queuedReports;
        spansAfterAll.apply (entry.kind, entry.time);
        return true;
    }

    if (entry.kind == emptyEntry)
        return false;

    beginWrite();

    if (overflowSize.load() == 0)
    {
        overflowFollows.store (queuedReports);
        spansBeforeOverflow = spansAfterAll;
    }

    append (entry);
    spansAfterAll.apply (entry.kind, entry.time);
    endWrite();
    return true;
}

void ReportChannel::acknowledgeTake() noexcept
{
    // Once taken, the consumer never writes the state word again until it changes.
    if (const auto s = state.load(); (s & taken) != 0)
    {
        clearOverflow();
        state.store ((s & ~taken) + step);
    }
}

void ReportChannel::beginWrite() noexcept
{
    auto s = state.load();

    for (;;)
    {
        if ((s & taken) != 0)
        {
            acknowledgeTake();
            s = state.load();
        }

        // Fails only when the consumer has just taken the overflow.
        if (state.compare_exchange_strong (s, s | writing))
            break;
    }

    writeState = s;
}

void ReportChannel::endWrite() noexcept
{
    state.store (writeState + step);
}

void ReportChannel::clearOverflow() noexcept
{
    for (std::size_t i = 0; i < numParameters; ++i)
        positions[i] = noPosition;

    stateChangedPosition = noPosition;
    overflowSize.store (0);
}

void ReportChannel::write (std::size_t position, const TakenEntry& entry) noexcept
{
    auto& slot = entries[position];
    slot.kind.store (entry.kind);
    slot.index.store (entry.index);
    slot.time.store (entry.time);
    slot.value.store (entry.value);
    slot.source.store (entry.source);

    if (entry.kind == parameterEntry)
        positions[static_cast<std::size_t> (entry.index)] = position;
    else if (entry.kind == stateChangedEntry)
        stateChangedPosition = position;
}

void ReportChannel::append (const TakenEntry& entry) noexcept
{
    // The newest report of a parameter (or state change) replaces its older one.
    auto* older = entry.kind == parameterEntry      ? &positions[static_cast<std::size_t> (entry.index)]
                : entry.kind == stateChangedEntry ? &stateChangedPosition
                                                  : nullptr;

    if (older != nullptr && *older != noPosition)
    {
        entries[*older].kind.store (emptyEntry);
        *older = noPosition;
    }

    if (overflowSize.load() == overflowRoom)
        compact();

    const auto position = overflowSize.load();
    write (position, entry);
    overflowSize.store (position + 1);
}

std::size_t ReportChannel::writeSpanChanges (std::size_t position, const Spans& from, const Spans& to) noexcept
{
    // Nothing lies between these markers, so only where each flag ends up matters; spans that
    // close go first.
    if (from.startup != to.startup && ! to.startup)
        write (position++, { startupEndEntry, 0, to.startupTime, 0, nullptr });

    if (from.preset != to.preset && ! to.preset)
        write (position++, { presetEndEntry, 0, to.presetTime, 0, nullptr });

    if (from.startup != to.startup && to.startup)
        write (position++, { startupBeginEntry, 0, to.startupTime, 0, nullptr });

    if (from.preset != to.preset && to.preset)
        write (position++, { presetBeginEntry, 0, to.presetTime, 0, nullptr });

    return position;
}

void ReportChannel::compact() noexcept
{
    // Drops the superseded entries and reduces the markers between two reports to the changes
    // they make. Every position written is one already read: the markers written for a gap
    // are at most as many as the gap held.
    auto spans = spansBeforeOverflow;
    auto gapStart = spans;
    std::size_t kept = 0;
    const auto size = overflowSize.load();

    for (std::size_t k = 0; k < size; ++k)
    {
        const auto& slot = entries[k];
        const auto kind = slot.kind.load();

        if (kind == emptyEntry)
            continue;

        if (kind != parameterEntry && kind != stateChangedEntry)
        {
            spans.apply (kind, slot.time.load());
            continue;
        }

        const TakenEntry entry { kind, slot.index.load(), slot.time.load(), slot.value.load(), slot.source.load() };
        kept = writeSpanChanges (kept, gapStart, spans);
        write (kept++, entry);
        gapStart = spans;
    }

    kept = writeSpanChanges (kept, gapStart, spans);
    overflowSize.store (kept);
}

//==============================================================================
void ReportChannel::takeAll (std::vector<EventVariant>& out)
{
    EventVariant event;

    while (queue->tryDequeue (event))
    {
        out.push_back (std::move (event));
        ++takenReports;
    }

    std::uint64_t follows = 0;
    takenEntries.clear();

    for (;;)
    {
        auto s = state.load();

        if ((s & taken) != 0)
            return;

        if ((s & writing) != 0)
        {
            std::this_thread::yield();
            continue;
        }

        const auto size = overflowSize.load();

        if (size == 0)
            return;

        follows = overflowFollows.load();
        takenEntries.clear();

        for (std::size_t k = 0; k < size; ++k)
        {
            const auto& slot = entries[k];
            takenEntries.push_back ({ slot.kind.load(), slot.index.load(), slot.time.load(), slot.value.load(), slot.source.load() });
        }

        // A push that came in meanwhile may have changed what was copied: copy again.
        if (state.compare_exchange_strong (s, s | taken))
            break;
    }

    // The overflow comes after the reports queued before it, which may have been queued
    // after the queue above was found empty.
    while (takenReports < follows && queue->tryDequeue (event))
    {
        out.push_back (std::move (event));
        ++takenReports;
    }

    for (const auto& entry : takenEntries)
        if (entry.kind != emptyEntry)
            out.push_back (toEvent (entry));
}

} // namespace Zarvo
