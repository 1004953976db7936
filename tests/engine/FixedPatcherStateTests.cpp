// The fixed state tree: what a patch writes into it and reads from it, answered as a
// PatcherState would or said to fall short (what and where), with nothing allocated or freed
// on the writing or reading side.
#include "engine/state/FixedPatcherState.h"

#include "engine/core/NullPatcher.h"
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/NumberText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Zarvo;
using VornaskTest::fmt;
using VornaskTest::AllocationCounter;
using VornaskTest::ScopedAllocationCount;

namespace
{
    std::unique_ptr<FixedPatcherState> treeFrom (const PatcherState& state, std::size_t limit = FixedPatcherState::defaultEntries)
    {
        auto tree = std::make_unique<FixedPatcherState>();
        tree->clear (limit);
        tree->copyFrom (state);
        return tree;
    }

    /** A read a patch makes, giving what it read as text. */
    using Read = std::function<std::string (PatcherStateInterface&)>;

    /** A value of every kind the tree holds, as a patch's getPreset might write them. */
    void writeEveryKind (PatcherStateInterface& s)
    {
        s.add ("f", 0.25f);
        s.add ("d", 0.5);
        s.add ("i", std::int64_t (-7));
        s.add ("u32", std::uint32_t (7));
        s.add ("u64", std::uint64_t (1) << 40);
        s.add ("b", true);
        s.add ("w", Word64 { 0xfeedu });
        s.add ("t", "text");
        s.getSubState ("Dry").add ("value", 0.75);
        s.getSubStateAt ("voices", 0).add ("gain", 1.0);
        s.getSubStateAt ("voices", 1).add ("gain", 2.0);
    }

    /** What a patch's setPreset reads back; nothing here allocates, so reads can be counted. */
    struct EveryKind
    {
        float f = 0;
        double d = 0;
        std::int64_t i = 0;
        std::uint32_t u32 = 0;
        std::uint64_t u64 = 0;
        bool b = false;
        Word64 w {};
        char t[16] {};
        double dry = 0, voice0 = 0, voice1 = 0;

        void readFrom (PatcherStateInterface& s)
        {
            f = s.getFloat ("f");
            d = s.getDouble ("d");
            i = s.getInteger64 ("i");
            u32 = s.getUInt32 ("u32");
            u64 = s.getUInt64 ("u64");
            b = s.getBool ("b");
            w = s.getWord64 ("w");
            std::strncpy (t, s.getString ("t"), sizeof (t) - 1);
            dry = s.getSubState ("Dry").getDouble ("value");
            voice0 = s.getSubStateAt ("voices", 0).getDouble ("gain");
            voice1 = s.getSubStateAt ("voices", 1).getDouble ("gain");
        }

        std::string text() const
        {
            return fmt (f) + " " + fmt (d) + " " + std::to_string (i) + " " + std::to_string (u32) + " "
                   + std::to_string (u64) + " " + std::to_string (b) + " " + std::to_string (static_cast<std::uint64_t> (w))
                   + " " + t + " " + fmt (dry) + " " + fmt (voice0) + " " + fmt (voice1);
        }
    };

    /** An owned object that counts how often it is destroyed. */
    struct CountingObject : NullPatcher
    {
        explicit CountingObject (int& d) : destroyed (d) {}
        ~CountingObject() override { ++destroyed; }
        int& destroyed;
    };

    constexpr std::size_t blockBytes = 64;

    /** A malloc block filled with a pattern that freeing it would overwrite at its start. */
    char* patternBlock()
    {
        auto* block = static_cast<char*> (std::malloc (blockBytes));
        std::memset (block, 0x5a, blockBytes);
        return block;
    }

    bool holdsPattern (const char* block)
    {
        for (std::size_t i = 0; i < blockBytes; ++i)
            if (block[i] != 0x5a)
                return false;

        return true;
    }
}

//==============================================================================
// Each read falls short on the tree exactly where a PatcherState raises, and says where and
// why; where a PatcherState gives an answer, the tree gives the same.
TEST (FixedPatcherState, ReadsFallShortExactlyWhereAPatcherStateRaisesAndSayWhere)
{
    struct Case
    {
        const char* name;
        const char* json;
        Read read;
        const char* shortfall;
    };

    const Case cases[] = {
        { "missing key", R"({"Dry":{"value":0.5}})",
          [] (PatcherStateInterface& s) { return fmt (s.getSubState ("Dry").getDouble ("gain")); },
          "\"Dry/gain\" is missing" },
        { "wrong kind", R"({"Dry":{"value":"loud"}})",
          [] (PatcherStateInterface& s) { return fmt (s.getSubState ("Dry").getDouble ("value")); },
          "\"Dry/value\" holds a text, not a number" },
        { "nested sub-state", R"({"a":{"b":{"c":1}}})",
          [] (PatcherStateInterface& s) { return std::string (s.getSubState ("a").getSubState ("b").getString ("c")); },
          "\"a/b/c\" holds a number, not a text" },
        { "indexed sub-state", R"({"list":[{"gain":1},{"gain":2},{"gain":3},{"gain":"x"}]})",
          [] (PatcherStateInterface& s) { return fmt (s.getSubStateAt ("list", 3).getDouble ("gain")); },
          "\"list[3]/gain\" holds a text, not a number" },
        { "inside a sub-state a creating read made", R"({"Dry":{"value":0.5}})",
          [] (PatcherStateInterface& s) { return fmt (s.getSubState ("Wet").getSubStateAt ("taps", 2).getDouble ("value")); },
          "\"Wet/taps[2]/value\" is missing" },
        { "read-only form, missing key", R"({"Dry":{"value":0.5}})",
          [] (PatcherStateInterface& s) { return std::to_string (std::as_const (s).getSubState ("Wet").isEmpty()); },
          "\"Wet\" is missing" },
        { "read-only form, missing index", R"({"list":[{"gain":1}]})",
          [] (PatcherStateInterface& s) { return std::to_string (std::as_const (s).getSubStateAt ("list", 4).isEmpty()); },
          "\"list[4]\" is missing" },
        { "read-only form, another kind", R"({"Dry":5})",
          [] (PatcherStateInterface& s) { return std::to_string (std::as_const (s).getSubState ("Dry").isEmpty()); },
          "\"Dry\" holds a number, not a sub-state" },
        { "a number list, a kind the tree does not hold", R"({"Dry":5})",
          [] (PatcherStateInterface& s) { return std::to_string (s.getList ("Dry").size()); },
          "\"Dry\" holds a number, not a number list" },
        { "the first shortfall is kept", R"({"a":"x","b":"y"})",
          [] (PatcherStateInterface& s) { const auto a = s.getDouble ("a"); return fmt (a + s.getDouble ("b")); },
          "\"a\" holds a text, not a number" },
        { "a readable state", R"({"Dry":{"value":0.5},"list":[{"gain":1},{"gain":2}],"name":"x"})",
          [] (PatcherStateInterface& s)
          {
              std::string read = fmt (s.getSubState ("Dry").getDouble ("value"));
              read += " " + fmt (s.getSubStateAt ("list", 1).getDouble ("gain"));
              read += std::string (" ") + s.getString ("name");
              read += " " + std::to_string (s.getSubState ("Wet").isEmpty()) + std::to_string (s.containsValue ("Wet"));
              return read + " " + std::to_string (s.getSubStateAt ("list", 7).isEmpty());
          },
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto full = stateFromJsonText (c.json);
        auto tree = treeFrom (*full);
        ASSERT_TRUE (tree->isWhole()) << tree->describeShortfall();
        const auto fromTree = c.read (tree->root());

        std::string fromFull;
        auto raised = false;
        try { fromFull = c.read (*full); }
        catch (const std::exception&) { raised = true; }

        EXPECT_EQ (tree->isWhole(), ! raised);
        EXPECT_STREQ (tree->describeShortfall(), c.shortfall);

        if (! raised)
        {
            EXPECT_EQ (fromTree, fromFull);
        }
    }
}

// Indexed sub-states keep their gaps: an index that is not there is missing, as it is in a
// PatcherState, never an empty sub-state.
TEST (FixedPatcherState, IndexedSubStatesWithAGapKeepItsIndexMissing)
{
    PatcherState full;
    for (const std::uint64_t i : { 0u, 2u, 3u })
        full.getSubStateAt ("step", i).add ("on", 1.0);

    std::string inFull, inTree;
    FixedPatcherState tree;

    for (std::uint64_t i = 0; i < 4; ++i)
    {
        try { inFull += std::as_const (full).getSubStateAt ("step", i).isEmpty() ? "0" : "1"; }
        catch (const std::out_of_range&) { inFull += "0"; }

        tree.clear (FixedPatcherState::defaultEntries);
        ASSERT_TRUE (tree.copyFrom (full));
        const auto empty = std::as_const (tree.root()).getSubStateAt ("step", i).isEmpty();
        inTree += ! tree.isWhole() || empty ? "0" : "1";

        if (i == 1)
        {
            EXPECT_STREQ (tree.describeShortfall(), "\"step[1]\" is missing");
        }
    }

    EXPECT_EQ (inFull, "1011");
    EXPECT_EQ (inTree, inFull);
}

// What a patch of 2,000 parameters does with its state: every value written and read back,
// and copied out, with nothing allocated on the patch's side.
TEST (FixedPatcherState, AStateOfThousandsOfKeysIsWrittenAndReadWhole)
{
    constexpr int count = 2000;
    std::vector<std::string> names;
    PatcherState full;

    for (int i = 0; i < count; ++i)
    {
        names.push_back ("p" + std::to_string (i));
        full.getSubState (names.back().c_str()).add ("value", i * 0.5);
    }

    EXPECT_TRUE (FixedPatcherState::takes (full, 2 * count, FixedPatcherState::defaultTextBytes));
    EXPECT_FALSE (FixedPatcherState::takes (full, 2 * count - 1, FixedPatcherState::defaultTextBytes));

    FixedPatcherState requested, written;
    double sum = 0.0;
    std::size_t allocations = 0;
    {
        ScopedAllocationCount counting;
        requested.clear (2 * count);
        requested.copyFrom (full);

        // Backwards: a patch need not read in the order the state was written.
        for (int i = count; i-- > 0;)
            sum += requested.root().getSubState (names[i].c_str()).getDouble ("value");

        written.clear (2 * count);
        for (int i = 0; i < count; ++i)
            written.root().getSubState (names[i].c_str()).add ("value", i * 0.25);

        allocations = counting.allocationsAndFrees();
    }

    EXPECT_TRUE (requested.isWhole()) << requested.describeShortfall();
    EXPECT_EQ (sum, 0.5 * count * (count - 1) / 2);
    EXPECT_TRUE (written.isWhole()) << written.describeShortfall();

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }

    PatcherState out;
    written.copyTo (out);
    ASSERT_EQ (out.getEntries().size(), std::size_t (count));
    EXPECT_EQ (out.getSubState ("p1999").getDouble ("value"), 1999 * 0.25);
}

// Copied in and read, or written by a patch and copied out: every kind the tree holds comes
// back as a PatcherState gives it, and the patch's side allocates nothing.
TEST (FixedPatcherState, EveryKindItHoldsComesBackWithoutAllocating)
{
    PatcherState full;
    writeEveryKind (full);

    EveryKind expected;
    expected.readFrom (full);

    auto copied = treeFrom (full);
    FixedPatcherState written;

    EveryKind fromCopy, fromWritten;
    std::size_t allocations = 0;
    {
        ScopedAllocationCount counting;
        fromCopy.readFrom (copied->root());
        writeEveryKind (written.root());
        fromWritten.readFrom (written.root());
        allocations = counting.allocationsAndFrees();
    }

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }

    for (auto* tree : { copied.get(), &written })
        EXPECT_TRUE (tree->isWhole()) << tree->describeShortfall();

    EXPECT_EQ (fromCopy.text(), expected.text());
    EXPECT_EQ (fromWritten.text(), expected.text());

    PatcherState out;
    written.copyTo (out);
    EveryKind copiedOut;
    copiedOut.readFrom (out);
    EXPECT_EQ (copiedOut.text(), expected.text());
    EXPECT_EQ (stateToJsonText (out), stateToJsonText (full));
}

// As in a PatcherState an add never replaces, and a number is read as the kind it was
// written in, with no conversion.
TEST (FixedPatcherState, AnAddNeverReplacesWhatAKeyHoldsNorIsANumberConverted)
{
    {
        PatcherState full;
        full.add ("f", 0.25f);
        auto tree = treeFrom (full);

        EXPECT_EQ (tree->root().getFloat ("f"), 0.25f);
        EXPECT_TRUE (tree->isWhole());
        EXPECT_EQ (tree->root().getDouble ("f"), 0.0);
        EXPECT_STREQ (tree->describeShortfall(), "\"f\" holds a 32-bit number, not a number");
        EXPECT_THROW (full.getDouble ("f"), std::exception);
    }

    FixedPatcherState tree;
    auto& root = tree.root();
    root.add ("x", 1.0);
    root.add ("x", 2.0);
    root.add ("x", "text");
    root.getSubState ("s").add ("v", 1.0);
    root.add ("s", 3.0);

    EXPECT_EQ (root.getDouble ("x"), 1.0);
    EXPECT_EQ (root.getSubState ("s").getDouble ("v"), 1.0);
    EXPECT_TRUE (tree.isWhole()) << tree.describeShortfall();
}

// What the tree cannot do as a PatcherState does falls short, never half done: more entries
// than the limit of the last clear or text beyond its room, kinds it does not hold, and a
// sub-state asked for where a key holds another kind.
TEST (FixedPatcherState, WhatItCannotDoAsAPatcherStateFallsShortAndSaysWhat)
{
    struct Case
    {
        const char* name;
        std::size_t limit;
        std::function<void (PatcherStateInterface&)> write;
        const char* shortfall;
    };

    const std::string longText (FixedPatcherState::defaultTextBytes, 'x');
    const list numbers { 1.0 };

    const Case cases[] = {
        { "within the limit", 3, [] (PatcherStateInterface& s) { s.getSubState ("a").add ("v", 1.0); s.add ("b", 2.0); }, "" },
        { "past the limit", 2, [] (PatcherStateInterface& s) { s.getSubState ("a").add ("v", 1.0); s.add ("b", 2.0); },
          "\"b\" found no room" },
        { "text beyond its room", 8, [&] (PatcherStateInterface& s) { s.add ("t", longText.c_str()); }, "\"t\" found no room" },
        { "a number list", 8, [&] (PatcherStateInterface& s) { s.getSubState ("a").add ("l", numbers); },
          "\"a/l\" is a number list, a kind this tree does not hold" },
        { "a sub-state where a number is", 8, [] (PatcherStateInterface& s) { s.add ("a", 1.0); s.getSubState ("a").add ("v", 1.0); },
          "\"a\" holds a number, which a sub-state would replace" },
        { "indexed where a sub-state is", 8, [] (PatcherStateInterface& s) { s.getSubState ("a"); s.getSubStateAt ("a", 0); },
          "\"a[0]\" holds a sub-state, which indexed sub-states would replace" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FixedPatcherState tree;
        tree.clear (c.limit);

        std::size_t allocations = 0;
        {
            ScopedAllocationCount counting;
            c.write (tree.root());
            allocations = counting.allocationsAndFrees();
        }

        EXPECT_STREQ (tree.describeShortfall(), c.shortfall);
        EXPECT_EQ (tree.isWhole(), std::strlen (c.shortfall) == 0);

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u);
        }

        // A clear gives the room back, and the tree is whole again.
        tree.clear (FixedPatcherState::defaultEntries);
        EXPECT_TRUE (tree.isWhole());
    }

    // Copied in, a state it does not take goes in no further and says why.
    PatcherState full;
    full.getSubState ("a").add ("table", list { 1.0, 2.0 });
    EXPECT_FALSE (FixedPatcherState::takes (full, 100, 1000));
    FixedPatcherState tree;
    EXPECT_FALSE (tree.copyFrom (full));
    EXPECT_STREQ (tree.describeShortfall(), "\"a/table\" is a number list, a kind this tree does not hold");
}

// A payload a patch hands over that the tree does not hold is taken over as a PatcherState
// would, and never freed by the tree: its owner takes it out to free elsewhere.
TEST (FixedPatcherState, PayloadsItDoesNotHoldAreSetAsideNeverFreedByTheTree)
{
    const std::vector<std::pair<const char*, std::function<void (PatcherStateInterface&, char*)>>> kinds = {
        { "owned buffer", [] (PatcherStateInterface& s, char* b) { s.add ("k", static_cast<void*> (b)); } },
        { "data buffer",  [] (PatcherStateInterface& s, char* b) { s.add ("k", DataBufferRecord (DataType {}, blockBytes, b)); } },
        { "block record", [] (PatcherStateInterface& s, char* b) { s.add ("k", BlockRecord (1, 2, b, 3)); } },
        { "data reference", [] (PatcherStateInterface& s, char* b)
          {
              DataRef ref;
              ref.data = b;
              ref.sizeInBytes = blockBytes;
              ref.owned = true;
              s.add ("k", std::move (ref));
          } },
    };

    for (const auto& [name, add] : kinds)
    {
        SCOPED_TRACE (name);
        FixedPatcherState tree;
        auto* block = patternBlock();
        add (tree.root(), block);

        EXPECT_FALSE (tree.isWhole());
        EXPECT_TRUE (holdsPattern (block)) << "the tree freed the block";

        ValueHolder payload;
        EXPECT_TRUE (tree.takeSetAside (payload));
        EXPECT_FALSE (tree.takeSetAside (payload)) << "one payload, set aside once";
        tree.clear (FixedPatcherState::defaultEntries);
        EXPECT_TRUE (holdsPattern (block)) << "clearing freed the block";
    }

    int destroyed = 0;
    {
        FixedPatcherState tree;
        tree.root().add ("o", std::make_unique<CountingObject> (destroyed));
        EXPECT_EQ (destroyed, 0);

        ValueHolder payload;
        ASSERT_TRUE (tree.takeSetAside (payload));
        EXPECT_EQ (destroyed, 0);
    }

    EXPECT_EQ (destroyed, 1) << "freed where its holder went";
}
