/*
 * Pools number lists by size class so the audio thread can take one without allocating: makeReady
 * refills each class and sets ready[c] to its pool size, handOut takes the list at index ready[c]
 * - 1 and copies into storage that already fits, and keepAtMost trims pools. Lists at indices
 * below ready[c] are the ones not yet handed out.
 */
#include "engine/state/ReadyLists.h"

#include "engine/state/TouchPages.h"

#include <algorithm>

namespace Zarvo
{

std::size_t ReadyLists::classFor (std::uint64_t n) noexcept
{
    std::size_t c = 0;

    // For n = 20 the loop passes capacities 8 and 16 and stops at class 2, which holds 32; n = 0
    // gives class 0.
    while (c < classes && capacityOf (c) < n)
        ++c;

    return c;
}

void ReadyLists::makeReady (const Counts& counts)
{
    for (std::size_t c = 0; c < classes; ++c)
    {
        auto& held = lists[c];
        held.resize (std::max (counts[c], held.size()));

        const auto capacity = capacityOf (c);

        // A list handed out was moved from and holds no storage; the others are kept.
        for (auto& l : held)
        {
            if (l.getCapacity() < capacity)
            {
                list made;
                made.length = capacity;
                touchPages (&made[0], capacity * sizeof (number));
                made.length = 0;
                l = std::move (made);
            }
        }

        ready[c] = held.size();
    }
}

void ReadyLists::keepAtMost (const Counts& counts)
{
    for (std::size_t c = 0; c < classes; ++c)
    {
        if (lists[c].size() > counts[c])
            lists[c].resize (counts[c]);

        // Trimming may drop lists still counted as ready, so the count is capped to what remains.
        ready[c] = std::min (ready[c], lists[c].size());
    }
}

ReadyLists::Counts ReadyLists::getCounts() const noexcept
{
    Counts counts {};

    for (std::size_t c = 0; c < classes; ++c)
        counts[c] = lists[c].size();

    return counts;
}

std::optional<list> ReadyLists::handOut (const number* numbers, std::uint64_t n) noexcept
{
    for (auto c = classFor (n); c < classes; ++c)
    {
        if (ready[c] == 0)
            continue;

        // Within its capacity, so setting the length allocates nothing.
        auto& l = lists[c][--ready[c]];
        l.length = n;

        for (std::uint64_t i = 0; i < n; ++i)
            l[i] = numbers[i];

        return std::move (l);
    }

    return std::nullopt;
}

} // namespace Zarvo
