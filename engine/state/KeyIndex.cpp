#include "engine/state/KeyIndex.h"

#include <algorithm>

namespace Zarvo
{

std::uint32_t KeyIndex::hashOf (const char* key, std::size_t length) noexcept
{
    std::uint32_t h = 2166136261u;

    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char> (key[i])) * 16777619u;

    return h;
}

std::size_t KeyIndex::slotOf (std::uint32_t keyHash, std::uint32_t node, bool indexed, std::uint64_t index) noexcept
{
    std::uint64_t x = keyHash ^ (static_cast<std::uint64_t> (node) << 32);

    if (indexed)
        x ^= (index + 1) * 0x9e3779b97f4a7c15ull;

    x ^= x >> 30; x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27; x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return static_cast<std::size_t> (x);
}

KeyIndex::KeyIndex (std::size_t maxEntries)
{
    // An entry takes at most two slots; four slots an entry keeps the index half full.
    std::size_t slotCount = 16;
    while (slotCount < 4 * maxEntries)
        slotCount *= 2;

    slots.assign (slotCount, emptySlot);

    // Written once here, so that its pages are not first touched where the index is used.
    taken.resize (2 * maxEntries);
    taken.clear();
}

void KeyIndex::clear() noexcept
{
    for (const auto at : taken)
        slots[at] = emptySlot;

    taken.clear();
}

void KeyIndex::insert (std::uint32_t entry, std::uint32_t keyHash, std::uint32_t node, bool indexed,
                       std::uint64_t index) noexcept
{
    const auto mask = slots.size() - 1;
    auto at = slotOf (keyHash, node, indexed, index) & mask;

    if (taken.size() == taken.capacity())
        return;

    while (slots[at] != emptySlot)
        at = (at + 1) & mask;

    taken.push_back (static_cast<std::uint32_t> (at));
    slots[at] = (static_cast<std::uint64_t> (keyHash) << 32) | entry | (indexed ? indexedBit : 0u);
}

} // namespace Zarvo
