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
    smaller time, so entries of equal time keep the order in which they were inserted. */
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
            return entries.size();

        auto it = std::upper_bound (entries.begin(), entries.end(), time,
                                    [] (MillisecondTime t, const Entry& e)
                                    {
                                        const auto entryTime = timeOfEntry (e);
                                        return t < entryTime || std::isnan (entryTime);
                                    });
        return static_cast<std::size_t> (it - entries.begin());
    }

    /** Inserts at the upper bound of the entry's time; returns its position. */
    std::size_t insert (Entry entry)
    {
        const auto position = upperBound (timeOfEntry (entry));
        entries.insert (entries.begin() + static_cast<std::ptrdiff_t> (position), std::move (entry));
        return position;
    }

    /** Inserts at a given position; the caller keeps the list sorted. */
    void insertAt (std::size_t position, Entry entry)
    {
        entries.insert (entries.begin() + static_cast<std::ptrdiff_t> (position), std::move (entry));
    }

    void erase (std::size_t position)
    {
        entries.erase (entries.begin() + static_cast<std::ptrdiff_t> (position));
    }

    void erase (std::size_t first, std::size_t last)
    {
        entries.erase (entries.begin() + static_cast<std::ptrdiff_t> (first),
                       entries.begin() + static_cast<std::ptrdiff_t> (last));
    }

    iterator erase (const_iterator position)                     { return entries.erase (position); }
    iterator erase (const_iterator first, const_iterator last)   { return entries.erase (first, last); }

    /** Removes every entry for which predicate is true, keeping the others in order. */
    template <typename Predicate>
    std::size_t removeIf (Predicate&& predicate)
    {
        const auto oldSize = entries.size();
        entries.erase (std::remove_if (entries.begin(), entries.end(), std::forward<Predicate> (predicate)), entries.end());
        return oldSize - entries.size();
    }

    Entry& operator[] (std::size_t i)               { return entries[i]; }
    const Entry& operator[] (std::size_t i) const   { return entries[i]; }

    std::size_t size() const noexcept       { return entries.size(); }
    bool empty() const noexcept             { return entries.empty(); }
    std::size_t capacity() const noexcept   { return entries.capacity(); }
    void reserve (std::size_t n)            { entries.reserve (n); }
    void clear() noexcept                   { entries.clear(); }

    iterator begin() noexcept               { return entries.begin(); }
    iterator end() noexcept                 { return entries.end(); }
    const_iterator begin() const noexcept   { return entries.begin(); }
    const_iterator end() const noexcept     { return entries.end(); }

    Entry& front()               { return entries.front(); }
    Entry& back()                { return entries.back(); }
    const Entry& front() const   { return entries.front(); }
    const Entry& back() const    { return entries.back(); }

private:
    Storage entries;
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
