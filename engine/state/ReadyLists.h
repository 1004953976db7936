#pragma once

#include "engine/vocabulary/List.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Zarvo
{

/** Number lists made ready on the owning thread, so that a reader on the audio thread can be
    handed one without allocating.

    They come in size classes: class c holds lists of up to 8 << c numbers. A list of n
    numbers is handed out from the smallest class that has one ready. A list handed out
    belongs to its reader; the next makeReady makes its place anew and keeps the lists that
    were never handed out, and every list it makes is written once, so that its pages are
    not first touched by the reader.
*/
class ReadyLists
{
public:
    static constexpr std::size_t classes = 32;

    /** A number of lists for each class. */
    using Counts = std::array<std::size_t, classes>;

    /** The class of a list of n numbers; classes when no class holds that many. */
    static std::size_t classFor (std::uint64_t n) noexcept;

    /** How many numbers a list of class c holds. */
    static constexpr std::uint64_t capacityOf (std::size_t c) noexcept { return std::uint64_t (8) << c; }

    /** Gives each class at least counts[c] lists (never fewer than it holds) and makes every
        one of them ready again. Owning thread. */
    void makeReady (const Counts& counts);

    /** Frees the lists of each class beyond counts[c]. Owning thread. */
    void keepAtMost (const Counts& counts);

    /** How many lists each class holds, ready or handed out since the last makeReady. */
    Counts getCounts() const noexcept;

    /** How many lists of class c are still ready to be handed out. */
    std::size_t getReadyCount (std::size_t c) const noexcept { return ready[c]; }

    /** A ready list holding a copy of the n numbers, moved out without allocating; nothing
        when no class that holds n numbers has one ready. */
    std::optional<list> handOut (const number* numbers, std::uint64_t n) noexcept;

private:
    std::array<std::vector<list>, classes> lists;
    Counts ready {};
};

} // namespace Zarvo
