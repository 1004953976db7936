#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zarvo
{

/** Where a state tree's entries are: an open-addressed index that finds a key's entry under
    its node, and an indexed sub-state under its node, key and index, in about one probe.

    It holds entry ids, not keys: a lookup offers each entry whose key has the wanted hash to
    the caller, who says whether it is the one meant. A slot holds the key's hash above the
    entry id, whose top bit marks an indexed sub-state, so that a probe that misses rarely
    needs the caller. Its slots are made once, for a number of entries, and kept at most half
    full; insert, lookup and clear allocate nothing, and clear costs what was inserted.
*/
class KeyIndex
{
public:
    static constexpr std::uint32_t none = 0xffffffffu;

    /** Entry ids must stay below this: the bit above marks an indexed sub-state. */
    static constexpr std::uint32_t maxEntryId = 0x7fffffffu;

    static std::uint32_t hashOf (const char* key, std::size_t length) noexcept;

    /** Room for the slots of maxEntries entries (at most two each). */
    explicit KeyIndex (std::size_t maxEntries);

    /** Forgets every entry. */
    void clear() noexcept;

    /** Adds an entry under its node, by its key's hash, and by index too when it is an
        indexed sub-state. At most two inserts an entry, for no more than maxEntries. */
    void insert (std::uint32_t entry, std::uint32_t keyHash, std::uint32_t node, bool indexed, std::uint64_t index) noexcept;

    /** The first entry, in the order added, under node with the key's hash (and index, for
        an indexed one) that isWanted (entry id) accepts; none when there is none. */
    template <typename IsWanted>
    std::uint32_t lookup (std::uint32_t keyHash, std::uint32_t node, bool indexed, std::uint64_t index,
                          IsWanted&& isWanted) const noexcept
    {
        const auto mask = slots.size() - 1;
        const auto wanted = (static_cast<std::uint64_t> (keyHash) << 32) | (indexed ? indexedBit : 0u);
        constexpr auto wantedBits = (~std::uint64_t (0) << 32) | indexedBit;

        for (auto at = slotOf (keyHash, node, indexed, index) & mask; slots[at] != emptySlot; at = (at + 1) & mask)
        {
            const auto slot = slots[at];

            if ((slot & wantedBits) != wanted)
                continue;

            const auto id = static_cast<std::uint32_t> (slot) & ~indexedBit;

            if (isWanted (id))
                return id;
        }

        return none;
    }

    std::size_t getSlotCount() const noexcept { return slots.size(); }

private:
    static constexpr std::uint32_t indexedBit = 0x80000000u;
    static constexpr std::uint64_t emptySlot = ~std::uint64_t (0);

    static std::size_t slotOf (std::uint32_t keyHash, std::uint32_t node, bool indexed, std::uint64_t index) noexcept;

    std::vector<std::uint64_t> slots;

    // The slots taken since the last clear, so that clearing visits only those.
    std::vector<std::uint32_t> taken;
};

} // namespace Zarvo
