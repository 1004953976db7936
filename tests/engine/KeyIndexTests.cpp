// The index a state tree finds its keys by: entries among thousands and under colliding
// hashes, indexed sub-states apart from a key's first entry, and its room.
#include "engine/state/KeyIndex.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zarvo;
using VornaskTest::AllocationCounter;
using VornaskTest::ScopedAllocationCount;

namespace
{
    /** What a state tree keeps of an entry, for the index's lookups to be checked against. */
    struct Entry
    {
        std::string key;
        std::uint32_t node = 0;
        bool indexed = false;
        std::uint64_t index = 0;
    };

    struct Table
    {
        std::vector<Entry> entries;
        KeyIndex index;

        explicit Table (std::size_t room) : index (room) { entries.reserve (room); }

        std::uint32_t add (Entry e, std::uint32_t hash)
        {
            const auto id = static_cast<std::uint32_t> (entries.size());
            entries.push_back (e);
            index.insert (id, hash, e.node, e.indexed, e.index);
            return id;
        }

        std::uint32_t add (const Entry& e) { return add (e, KeyIndex::hashOf (e.key.data(), e.key.size())); }

        std::uint32_t find (const Entry& wanted, std::uint32_t hash) const
        {
            return index.lookup (hash, wanted.node, wanted.indexed, wanted.index, [&] (std::uint32_t id)
            {
                const auto& e = entries[id];
                return e.key == wanted.key && e.node == wanted.node && e.indexed == wanted.indexed
                        && (! wanted.indexed || e.index == wanted.index);
            });
        }

        std::uint32_t find (const Entry& wanted) const { return find (wanted, KeyIndex::hashOf (wanted.key.data(), wanted.key.size())); }
    };
}

// Every key of a large state is found under its own node and no other, also where every
// key has the same hash, and without allocating.
TEST (KeyIndex, EveryEntryIsFoundUnderItsNodeAmongThousandsAndUnderCollidingHashes)
{
    constexpr std::uint32_t count = 6000, nodes = 4;
    Table table (count + 200);

    for (std::uint32_t i = 0; i < count; ++i)
        table.add ({ "key" + std::to_string (i), i % nodes });

    // The same key under every node, and keys whose hashes all collide.
    for (std::uint32_t n = 0; n < nodes; ++n)
        table.add ({ "shared", n });

    constexpr std::uint32_t collidingHash = 0x1234u;
    std::vector<std::uint32_t> colliding;

    for (std::uint32_t i = 0; i < 100; ++i)
        colliding.push_back (table.add ({ "c" + std::to_string (i), 0 }, collidingHash));

    std::size_t allocations = 0, wrong = 0, found = 0;
    {
        ScopedAllocationCount counting;

        for (std::uint32_t i = 0; i < count; ++i)
        {
            Entry e { "key" + std::to_string (i), i % nodes };
            wrong += table.find (e) != i;
            e.node = (e.node + 1) % nodes;
            found += table.find (e) != KeyIndex::none;
        }

        allocations = counting.allocationsAndFrees();
    }

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }

    EXPECT_EQ (wrong, 0u);
    EXPECT_EQ (found, 0u) << "keys found under another node";

    for (std::uint32_t n = 0; n < nodes; ++n)
        EXPECT_EQ (table.find ({ "shared", n }), count + n);

    for (std::uint32_t i = 0; i < colliding.size(); ++i)
        EXPECT_EQ (table.find ({ "c" + std::to_string (i), 0 }, collidingHash), colliding[i]);

    EXPECT_EQ (table.find ({ "absent", 0 }), KeyIndex::none);
    EXPECT_EQ (table.find ({ "c-absent", 0 }, collidingHash), KeyIndex::none);

    // Offered in the order added: asked for any of the colliding keys, the first comes back.
    EXPECT_EQ (table.index.lookup (collidingHash, 0, false, 0, [] (std::uint32_t) { return true; }), colliding.front());
}

// A key's first entry is found by key alone; each indexed sub-state by its index as well.
TEST (KeyIndex, IndexedSubStatesAreFoundByTheirIndexApartFromTheKeysFirstEntry)
{
    Table table (300);
    const auto first = table.add ({ "voices", 1 });

    for (std::uint64_t i = 0; i < 200; ++i)
        table.add ({ "voices", 1, true, i });

    EXPECT_EQ (table.find ({ "voices", 1 }), first);

    for (std::uint64_t i = 0; i < 200; ++i)
        EXPECT_EQ (table.find ({ "voices", 1, true, i }), first + 1 + i);

    EXPECT_EQ (table.find ({ "voices", 1, true, 200 }), KeyIndex::none);
    EXPECT_EQ (table.find ({ "voices", 2, true, 0 }), KeyIndex::none);
}

// Its room keeps it at most half full, two slots an entry; clearing forgets every entry,
// keeping the storage, and the index takes as many again.
TEST (KeyIndex, ItsRoomKeepsItHalfFullAndClearingForgetsWhatWasThere)
{
    const struct { std::size_t entries; std::size_t slots; } cases[] = {
        { 0, 16 }, { 4, 16 }, { 5, 32 }, { 1000, 4096 }, { 8192, 32768 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KeyIndex (c.entries).getSlotCount(), c.slots) << c.entries << " entries";

    Table table (1000);

    for (int round = 0; round < 3; ++round)
    {
        table.entries.clear();
        table.index.clear();
        EXPECT_EQ (table.find ({ "k0", 0 }), KeyIndex::none) << "round " << round;

        std::size_t allocations = 0;
        {
            ScopedAllocationCount counting;

            for (std::uint32_t i = 0; i < 1000; ++i)
                table.index.insert (i, KeyIndex::hashOf ("x", 1), 0, true, i);

            table.index.clear();
            allocations = counting.allocationsAndFrees();
        }

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u);
        }

        for (std::uint32_t i = 0; i < 500; ++i)
            table.add ({ "k" + std::to_string (i), 0, true, i });

        EXPECT_EQ (table.find ({ "k499", 0, true, 499 }), 499u);
        EXPECT_EQ (table.index.getSlotCount(), 4096u);
    }
}
