#pragma once

#include "engine/events/EventVariant.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace Zarvo
{

inline MillisecondTime timeOfEntry (const EventVariant& event) { return getEventTime (event); }
inline MillisecondTime timeOfEntry (const MidiEvent& event) noexcept { return event.time; }

/** Entries kept sorted by time, ascending. A new entry goes after every entry of equal or
    smaller time, so entries of equal time keep the order in which they were inserted.
    Free slots are kept before the first entry too, so entries go in and out at either end
    without moving the many in between (what falls due soon among many that wait). The room,
    capacity() - size(), counts every free slot; an insertion within it never allocates. */
template <typename Entry>
class TimeOrderedList
{
public:
    using Storage = std::vector<Entry>;
    using iterator = typename Storage::iterator;
    using const_iterator = typename Storage::const_iterator;

    TimeOrderedList() = default;
    explicit TimeOrderedList (std::size_t reservedEntries) { entries.reserve (reservedEntries); }

    /** Position of the first entry whose time is greater than time. NaN times sort after
        every other time, so a stray NaN never breaks the order of the rest. */
    std::size_t upperBound (MillisecondTime time) const
    {
        if (std::isnan (time))
            return size();

        auto it = std::upper_bound (begin(), end(), time,
                                    [] (MillisecondTime t, const Entry& e)
                                    {
                                        const auto entryTime = timeOfEntry (e);
                                        return t < entryTime || std::isnan (entryTime);
                                    });
        return static_cast<std::size_t> (it - begin());
    }

    /** Inserts at the upper bound of the entry's time; returns its position. */
    std::size_t insert (Entry entry)
    {
        const auto position = upperBound (timeOfEntry (entry));
        insertAt (position, std::move (entry));
        return position;
    }

    /** Inserts at a given position; the caller keeps the list sorted. */
    void insertAt (std::size_t position, Entry entry)
    {
        const auto free = entries.capacity() - entries.size();
        const auto nearerFront = position < size() - position;

        // When one end has no free slot left, half of those at the other end move there.
        if (head == 0 && free > 1 && (nearerFront || empty()))
        {
            head = free / 2;
            entries.insert (entries.begin(), head, Entry {});
        }
        else if (head > 1 && free == 0 && ! nearerFront)
        {
            entries.erase (entries.begin(), entries.begin() + static_cast<std::ptrdiff_t> (head - head / 2));
            head /= 2;
        }

        if (head == 0 || ! (nearerFront || entries.size() == entries.capacity()))
        {
            entries.insert (begin() + static_cast<std::ptrdiff_t> (position), std::move (entry));
            return;
        }

        std::move (begin(), begin() + static_cast<std::ptrdiff_t> (position), begin() - 1);
        entries[--head + position] = std::move (entry);
    }

    void erase (std::size_t position) { erase (position, position + 1); }

    void erase (std::size_t first, std::size_t last)
    {
        if (first > 0 || last == size())
        {
            entries.erase (begin() + static_cast<std::ptrdiff_t> (first), begin() + static_cast<std::ptrdiff_t> (last));
            return;
        }

        std::fill (begin(), begin() + static_cast<std::ptrdiff_t> (last), Entry {});
        head += last;
    }

    iterator erase (const_iterator position)                     { return entries.erase (position); }
    iterator erase (const_iterator first, const_iterator last)   { return entries.erase (first, last); }

    /** Removes every entry for which predicate is true, keeping the others in order. */
    template <typename Predicate>
    std::size_t removeIf (Predicate&& predicate)
    {
        const auto oldSize = entries.size();
        entries.erase (std::remove_if (begin(), end(), std::forward<Predicate> (predicate)), entries.end());
        return oldSize - entries.size();
    }

    Entry& operator[] (std::size_t i)               { return entries[head + i]; }
    const Entry& operator[] (std::size_t i) const   { return entries[head + i]; }

    std::size_t size() const noexcept       { return entries.size() - head; }
    bool empty() const noexcept             { return size() == 0; }
    std::size_t capacity() const noexcept   { return entries.capacity(); }
    void reserve (std::size_t n)            { entries.reserve (n); }
    void clear() noexcept                   { entries.erase (begin(), end()); }

    iterator begin() noexcept               { return entries.begin() + static_cast<std::ptrdiff_t> (head); }
    iterator end() noexcept                 { return entries.end(); }
    const_iterator begin() const noexcept   { return entries.begin() + static_cast<std::ptrdiff_t> (head); }
    const_iterator end() const noexcept     { return entries.end(); }

    Entry& front()               { return entries[head]; }
    Entry& back()                { return entries.back(); }
    const Entry& front() const   { return entries[head]; }
    const Entry& back() const    { return entries.back(); }

private:
    Storage entries;
    std::size_t head = 0;   // free slots before the first entry
};

/** The engine's time-ordered events. */
class EventList : public TimeOrderedList<EventVariant>
{
public:
    using TimeOrderedList<EventVariant>::TimeOrderedList;
};

/** The MIDI a host hands to the engine for one block, and the engine's MIDI output
    (records without a target), sorted by time. */
class MidiEventList : public TimeOrderedList<MidiEvent>
{
public:
    using TimeOrderedList<MidiEvent>::TimeOrderedList;
};

} // namespace Zarvo
