#pragma once

#include "engine/events/EventQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zarvo
{

class ParameterEventInterface;

/** The road of an asynchronous interface's reports to its handler's thread while one patcher
    is installed: a queue with room for that patcher's parameters, and beside it a bounded
    overflow that takes over when the handler's thread falls behind and the queue is full.

    Nothing a handler acts on is lost: once the queue is full, every later report goes to the
    overflow (so none overtakes another) until the handler's thread has taken it. There each
    parameter keeps its newest report, with its time and source, in the span of immediate
    reports (start-up, preset) it was made in; the span markers are kept as the changes of
    those two flags between the reports. So the overflow's room is fixed when the channel is
    made, whatever the number of reports.

    Threads: one producer at a time (the audio thread, or whoever holds the engine while blocks
    are kept out) pushes; one consumer, the handler's thread, takes. The producer neither
    waits nor allocates; a take that meets a push in progress tries again.
*/
class ReportChannel
{
public:
    /** The reports the queue makes room for: every parameter reported for each of 64 MIDI
        events in a block, and as many other reports. */
    static constexpr std::size_t reportedEventsPerBlock = 64;

    static constexpr std::size_t queueRoomFor (std::size_t numParameters) noexcept
    {
        return (numParameters + 1) * reportedEventsPerBlock;
    }

    /** Allocates everything the channel will ever use. generation tells channels apart. */
    ReportChannel (std::size_t numParameters, std::uint64_t generation);
    ~ReportChannel();

    ReportChannel (const ReportChannel&) = delete;
    ReportChannel& operator= (const ReportChannel&) = delete;

    std::size_t getNumParameters() const noexcept   { return numParameters; }
    std::uint64_t getGeneration() const noexcept    { return generation; }

    //==============================================================================
    /** Producer: hands a report on. False when it was dropped: a kind the overflow does not
        keep (MIDI, messages, transport and the like, a parameter beyond the table) that
        found the queue full. */
    bool push (const EventVariant& report);

    /** Producer: true until the first report is pushed. */
    bool isUnused() const noexcept   { return unused; }

    //==============================================================================
    /** Consumer: appends every report pushed so far to out, oldest first. */
    void takeAll (std::vector<EventVariant>& out);

private:
    enum EntryKind : int
    {
        emptyEntry,   // a report superseded by a newer one of its kind
        parameterEntry,
        stateChangedEntry,
        startupBeginEntry,
        startupEndEntry,
        presetBeginEntry,
        presetEndEntry
    };

    struct Entry
    {
        std::atomic<int> kind { emptyEntry };
        std::atomic<ParameterIndex> index { 0 };
        std::atomic<MillisecondTime> time { 0 };
        std::atomic<number> value { 0 };
        std::atomic<ParameterEventInterface*> source { nullptr };
    };

    /** A copy of an entry, on the consumer's side. */
    struct TakenEntry
    {
        int kind = emptyEntry;
        ParameterIndex index = 0;
        MillisecondTime time = 0;
        number value = 0;
        ParameterEventInterface* source = nullptr;
    };

    /** The two span flags as a handler that took every report so far has them. */
    struct Spans
    {
        bool startup = false;
        bool preset = false;
        MillisecondTime startupTime = 0;
        MillisecondTime presetTime = 0;

        void apply (int kind, MillisecondTime time) noexcept;
    };

    static TakenEntry describe (const EventVariant& report, std::size_t numParameters) noexcept;
    static EventVariant toEvent (const TakenEntry& entry);

    void acknowledgeTake() noexcept;
    void beginWrite() noexcept;
    void endWrite() noexcept;
    void append (const TakenEntry& entry) noexcept;
    void write (std::size_t position, const TakenEntry& entry) noexcept;
    std::size_t writeSpanChanges (std::size_t position, const Spans& from, const Spans& to) noexcept;
    void compact() noexcept;
    void clearOverflow() noexcept;

    static constexpr std::size_t noPosition = ~std::size_t (0);

    // The overflow's state word: a counter in steps of `step`, `writing` while the producer
    // changes the overflow, `taken` once the consumer has copied it (until the producer
    // starts over).
    static constexpr std::uint64_t writing = 1, taken = 2, step = 4;

    const std::size_t numParameters;
    const std::uint64_t generation;
    const EventQueuePtr queue;
    const std::size_t overflowRoom;
    const std::unique_ptr<Entry[]> entries;

    // Shared.
    std::atomic<std::uint64_t> state { 0 };
    std::atomic<std::size_t> overflowSize { 0 };
    std::atomic<std::uint64_t> overflowFollows { 0 };   // the number of queued reports it comes after

    // Producer.
    const std::unique_ptr<std::size_t[]> positions;     // each parameter's entry, or noPosition
    std::size_t stateChangedPosition = noPosition;
    std::uint64_t queuedReports = 0;
    Spans spansBeforeOverflow, spansAfterAll;
    std::uint64_t writeState = 0;
    bool unused = true;

    // Consumer.
    std::uint64_t takenReports = 0;
    std::vector<TakenEntry> takenEntries;
};

} // namespace Zarvo
