// The bounded state tree: what a patch reads from it and writes into it, with nothing
// allocated on the reading or writing side, and failed reads described with their path.
#include "AsyncTestSupport.h"

#include "engine/state/BoundedPatcherState.h"
#include "engine/state/PatcherState.h"
#include "engine/core/NullPatcher.h"
#include "engine/state/StateJson.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/NumberText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Zarvo;
using VornaskTest::fmt;
using VornaskTest::AllocationCounter;
using VornaskTest::ScopedAllocationCount;

namespace
{
    std::unique_ptr<BoundedPatcherState> treeFrom (const PatcherState& state)
    {
        auto tree = std::make_unique<BoundedPatcherState>();
        tree->copyFrom (state);
        return tree;
    }

    /** A read a patch makes, giving what it read as text. */
    using Read = std::function<std::string (PatcherStateInterface&)>;

    /** A value of every kind the tree holds, as a patch's getPreset might write them. */
    void writeEveryKind (PatcherStateInterface& s, const list& table)
    {
        s.add ("f", 0.25f);
        s.add ("d", 0.5);
        s.add ("i", std::int64_t (-7));
        s.add ("u32", std::uint32_t (7));
        s.add ("u64", std::uint64_t (1) << 40);
        s.add ("b", true);
        s.add ("w", Word64 { 0xfeedu });
        s.add ("t", "text");
        s.add ("table", table);
        s.add ("empty", list {});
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
        const char* t = nullptr;
        list table, tableAgain, empty;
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
            t = s.getString ("t");
            table = s.getList ("table");
            tableAgain = s.getList ("table");
            empty = s.getList ("empty");
            dry = s.getSubState ("Dry").getDouble ("value");
            voice0 = s.getSubStateAt ("voices", 0).getDouble ("gain");
            voice1 = s.getSubStateAt ("voices", 1).getDouble ("gain");
        }

        std::string text() const
        {
            std::string r = fmt (f) + " " + fmt (d) + " " + std::to_string (i) + " " + std::to_string (u32) + " "
                          + std::to_string (u64) + " " + std::to_string (b) + " "
                          + std::to_string (static_cast<std::uint64_t> (w)) + " " + t + " [";

            for (const auto* l : { &table, &tableAgain, &empty })
            {
                for (std::uint64_t n = 0; n < l->size(); ++n)
                    r += fmt ((*l)[n]) + ",";

                r += "] [";
            }

            return r + "] " + fmt (dry) + " " + fmt (voice0) + " " + fmt (voice1);
        }
    };

    list tableOf (int count)
    {
        list table;

        for (int n = 0; n < count; ++n)
            table.push (n * 0.125);

        return table;
    }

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

    /** One kind the tree cannot hold: how a patch hands it over, and how a state holds it. */
    struct UnholdableKind
    {
        const char* name;
        std::function<void (PatcherStateInterface&, char* block)> add;
    };

    const std::vector<UnholdableKind>& unholdableKinds()
    {
        static const std::vector<UnholdableKind> kinds = {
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

        return kinds;
    }

    struct FailedReadCase
    {
        const char* name;
        const char* json;
        Read read;
        const char* description;
    };
}

//==============================================================================
// Each read fails on the tree exactly where a PatcherState raises, and says where and why.
TEST (BoundedPatcherState, FailedReadsAreDescribedWithTheirPath)
{
    const FailedReadCase cases[] = {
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
        { "inside a missing sub-state", R"({"Dry":{"value":0.5}})",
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
        { "the first failure is kept", R"({"a":"x","b":"y"})",
          [] (PatcherStateInterface& s) { const auto a = s.getDouble ("a"); return fmt (a + s.getDouble ("b")); },
          "\"a\" holds a text, not a number" },
        { "a readable state", R"({"Dry":{"value":0.5},"list":[{"gain":1},{"gain":2}],"name":"x"})",
          [] (PatcherStateInterface& s)
          {
              std::string read = fmt (s.getSubState ("Dry").getDouble ("value"));
              read += " " + fmt (s.getSubStateAt ("list", 1).getDouble ("gain"));
              read += std::string (" ") + s.getString ("name");
              return read + " " + std::to_string (s.getSubState ("Wet").isEmpty());
          },
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto full = stateFromJsonText (c.json);
        auto tree = treeFrom (*full);
        const auto fromTree = c.read (tree->root());

        std::string fromFull;
        auto raised = false;
        try { fromFull = c.read (*full); }
        catch (const std::exception&) { raised = true; }

        EXPECT_EQ (tree->hadFailedRead(), raised);
        EXPECT_STREQ (tree->describeFailedRead(), c.description);

        if (! raised)
        {
            EXPECT_EQ (fromTree, fromFull);
        }
    }
}

// No conversion between numeric kinds, as in a PatcherState.
TEST (BoundedPatcherState, ANumberReadAsAnotherNumericKindIsAFailedRead)
{
    PatcherState full;
    full.add ("f", 0.25f);
    full.add ("u", std::uint32_t (3));

    auto tree = treeFrom (full);
    EXPECT_EQ (tree->root().getFloat ("f"), 0.25f);
    EXPECT_FALSE (tree->hadFailedRead());

    EXPECT_EQ (tree->root().getDouble ("f"), 0.0);
    EXPECT_STREQ (tree->describeFailedRead(), "\"f\" holds a 32-bit number, not a number");
    EXPECT_THROW (full.getDouble ("f"), std::exception);
    EXPECT_THROW (full.getUInt64 ("u"), std::exception);

    tree->clear();
    EXPECT_FALSE (tree->hadFailedRead());
    EXPECT_STREQ (tree->describeFailedRead(), "");
}

// What a patch of 4,000 parameters does with its state: every value written and read back,
// with nothing allocated on the patch's side.
TEST (BoundedPatcherState, AStateOfThousandsOfKeysIsWrittenAndReadWhole)
{
    constexpr int count = 4000;
    std::vector<std::string> names;
    PatcherState full;

    for (int i = 0; i < count; ++i)
    {
        names.push_back ("p" + std::to_string (i));
        full.getSubState (names.back().c_str()).add ("value", i * 0.5);
    }

    auto requested = treeFrom (full);
    BoundedPatcherState written;
    written.reserve (BoundedPatcherState::roomFor (full));

    double sum = 0.0;
    std::size_t allocations = 0;
    {
        ScopedAllocationCount counting;

        for (int i = 0; i < count; ++i)
            sum += requested->root().getSubState (names[i].c_str()).getDouble ("value");

        for (int i = 0; i < count; ++i)
            written.root().getSubState (names[i].c_str()).add ("value", i * 0.25);

        allocations = counting.count();
    }

    EXPECT_FALSE (requested->hadFailedRead());
    EXPECT_EQ (sum, 0.5 * count * (count - 1) / 2);
    EXPECT_TRUE (written.isComplete());

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }

    PatcherState out;
    written.copyTo (out);
    ASSERT_EQ (out.getEntries().size(), std::size_t (count));
    EXPECT_EQ (out.getSubState ("p3999").getDouble ("value"), 3999 * 0.25);
}

// Copied in and read, or written by a patch and copied out: every kind the tree holds comes
// back as a PatcherState gives it, lists too and a list read twice, and the patch's side
// allocates nothing.
TEST (BoundedPatcherState, EveryKindItHoldsComesBackWithoutAllocating)
{
    const auto table = tableOf (300);
    PatcherState full;
    writeEveryKind (full, table);

    EveryKind expected;
    expected.readFrom (full);

    auto copied = treeFrom (full);
    EXPECT_TRUE (copied->isComplete());

    BoundedPatcherState written;
    written.reserve (BoundedPatcherState::roomFor (full));

    EveryKind fromCopy, fromWritten;
    std::size_t allocations = 0;
    {
        ScopedAllocationCount counting;
        fromCopy.readFrom (copied->root());
        writeEveryKind (written.root(), table);
        written.setReadOnly (true);
        fromWritten.readFrom (written.root());
        allocations = counting.count();
    }

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }

    for (auto* tree : { copied.get(), &written })
    {
        EXPECT_TRUE (tree->isComplete());
        EXPECT_FALSE (tree->hadFailedRead()) << tree->describeFailedRead();
    }

    EXPECT_EQ (fromCopy.text(), expected.text());
    EXPECT_EQ (fromWritten.text(), expected.text());

    PatcherState out;
    written.copyTo (out);
    EveryKind copiedOut;
    copiedOut.readFrom (out);
    EXPECT_EQ (copiedOut.text(), expected.text());
}

// Each part of the room runs out on its own, is reported with what the writes asked for,
// and the room measured so (or the room roomFor gives) holds the whole state.
TEST (BoundedPatcherState, RunningOutOfRoomIsReportedAndGrowingTheRoomHelps)
{
    using Room = BoundedPatcherState::Room;

    struct Case
    {
        const char* name;
        std::function<void (PatcherStateInterface&)> write;
        Room tooSmall;
    };

    const auto longTable = tableOf (1000);

    const Case cases[] = {
        { "entries",
          [] (PatcherStateInterface& s) { for (int i = 0; i < 600; ++i) s.add (("k" + std::to_string (i)).c_str(), 1.0); },
          Room { 256, 1 << 16 } },
        { "text",
          [] (PatcherStateInterface& s) { s.add ("t", std::string (9000, 'x').c_str()); },
          Room { 16, 8192 } },
        { "list numbers",
          [&] (PatcherStateInterface& s) { s.add ("table", longTable); },
          Room { 16, 1024, 999 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        PatcherState full;
        c.write (full);

        BoundedPatcherState tree;
        tree.reserve (c.tooSmall);
        c.write (tree.root());
        EXPECT_TRUE (tree.ranOutOfRoom());
        EXPECT_FALSE (tree.isComplete());

        // Measured, not guessed: exactly what the state needs.
        const auto needed = BoundedPatcherState::roomFor (full);
        const auto demand = tree.getDemand();
        EXPECT_EQ (demand.entries, needed.entries);
        EXPECT_EQ (demand.textBytes, needed.textBytes);
        EXPECT_EQ (demand.listElements, needed.listElements);

        tree.fitRoom (demand);
        c.write (tree.root());
        EXPECT_TRUE (tree.isComplete());

        tree.reserve (BoundedPatcherState::roomFor (full));
        c.write (tree.root());
        EXPECT_TRUE (tree.isComplete());

        PatcherState out;
        tree.copyTo (out);
        EXPECT_EQ (stateToJsonText (out), stateToJsonText (full));
    }
}

// Room grows to what is wanted and no further, and room far beyond what is wanted goes back.
TEST (BoundedPatcherState, FittingTheRoomGrowsItExactlyAndGivesBackWhatIsNotWanted)
{
    using Room = BoundedPatcherState::Room;

    BoundedPatcherState tree;
    const Room large { 40000, 1 << 20, 1 << 18 };
    tree.fitRoom (large);
    EXPECT_EQ (tree.getRoom().entries, large.entries);
    EXPECT_EQ (tree.getRoom().textBytes, large.textBytes);
    EXPECT_EQ (tree.getRoom().listElements, large.listElements);

    // A little less is kept; far less is given back, down to the default room.
    tree.fitRoom (Room { 30000, 1 << 19, 1 << 17 });
    EXPECT_EQ (tree.getRoom().entries, large.entries);

    tree.fitRoom (Room { 10, 100, 10 });
    EXPECT_EQ (tree.getRoom().entries, Room {}.entries);
    EXPECT_EQ (tree.getRoom().textBytes, Room {}.textBytes);
    EXPECT_LE (tree.getRoom().listElements, 16u);

    // Still a working tree.
    tree.root().add ("k", 1.0);
    EXPECT_EQ (tree.root().getDouble ("k"), 1.0);
    EXPECT_TRUE (tree.isComplete());
}

// A tree made with no room for lists leaves one out as a kind it does not hold, so that an
// owner that grows only entries and text on running out of room is not sent round for ever.
TEST (BoundedPatcherState, AListInATreeWithNoRoomForListsIsAKindItDoesNotHold)
{
    BoundedPatcherState tree;
    tree.root().add ("table", tableOf (4));
    EXPECT_FALSE (tree.isComplete());
    EXPECT_FALSE (tree.ranOutOfRoom());

    tree.reserve (tree.getRoom().scaled (4));
    tree.root().add ("table", tableOf (4));
    EXPECT_FALSE (tree.ranOutOfRoom());
}

// A list read more often than lists were made ready for it answers an empty list without
// allocating, and says so as running out of room; made ready again, it reads whole.
TEST (BoundedPatcherState, AListReadMoreOftenThanPreparedIsReportedAndAllocatesNothing)
{
    PatcherState full;
    full.add ("table", tableOf (20));
    auto tree = treeFrom (full);

    list reads[3];
    std::size_t allocations = 0;
    {
        ScopedAllocationCount counting;

        for (auto& l : reads)
            l = tree->root().getList ("table");

        allocations = counting.count();
    }

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }

    EXPECT_EQ (reads[0].size(), 20u);
    EXPECT_EQ (reads[1].size(), 20u);
    EXPECT_EQ (reads[1][19], 19 * 0.125);
    EXPECT_EQ (reads[2].size(), 0u);
    EXPECT_TRUE (tree->ranOutOfRoom());
    EXPECT_TRUE (tree->hadFailedRead());
    EXPECT_STREQ (tree->describeFailedRead(), "\"table\" holds a number list, and no list was made ready to hand it out");

    tree->copyFrom (full);
    EXPECT_EQ (tree->root().getList ("table").size(), 20u);
    EXPECT_TRUE (tree->isComplete());
}

// What a patch hands over that the tree cannot keep makes it incomplete and is parked, not
// freed, on the writer's side; the owner frees it. A copied-in state with such a kind is
// incomplete, and canHold says so ahead.
TEST (BoundedPatcherState, KindsItCannotHoldMakeItIncompleteAndAreFreedOnlyByTheOwner)
{
    for (const auto& kind : unholdableKinds())
    {
        SCOPED_TRACE (kind.name);

        BoundedPatcherState tree;
        auto* block = patternBlock();
        kind.add (tree.root().getSubState ("Dry"), block);

        EXPECT_FALSE (tree.isComplete());
        EXPECT_FALSE (tree.ranOutOfRoom());
        EXPECT_TRUE (holdsPattern (block));   // a block freed here would have lost its pattern
        tree.releaseParked();

        PatcherState full;
        full.add ("value", 0.5);
        kind.add (full.getSubStateAt ("voices", 2), patternBlock());
        EXPECT_FALSE (BoundedPatcherState::canHold (full));

        tree.copyFrom (full);
        EXPECT_FALSE (tree.isComplete());
        EXPECT_EQ (tree.root().getDouble ("value"), 0.5);
        EXPECT_TRUE (tree.root().getSubStateAt ("voices", 2).containsValue ("k"));
    }

    int destroyed = 0;
    BoundedPatcherState tree;
    tree.root().add ("object", std::make_unique<CountingObject> (destroyed));
    EXPECT_FALSE (tree.isComplete());
    tree.clear();
    EXPECT_EQ (destroyed, 0);
    tree.releaseParked();
    EXPECT_EQ (destroyed, 1);

    PatcherState holdable;
    writeEveryKind (holdable, tableOf (3));
    (void) holdable.containsValue ("x");
    EXPECT_THROW (holdable.getDouble ("never written"), std::exception);   // an entry that holds no value
    EXPECT_TRUE (BoundedPatcherState::canHold (holdable));
    EXPECT_TRUE (treeFrom (holdable)->isComplete());
}

// A load that holds a list the patch reads, while blocks run: the patch hears it once, whole,
// where it used to hear the load, the state before and the load again.
TEST (BoundedPatcherState, AStateWithAListIsAppliedOnceWholeWhileBlocksRun)
{
    struct ListReadingPatcher : VornaskTest::TestPatcher
    {
        std::vector<std::pair<double, std::uint64_t>> heard;

        void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
        {
            TestPatcher::setPreset (time, preset);
            heard.emplace_back (values[0], preset.getList ("table").size());
        }
    };

    Engine engine;
    engine.setPatcher (UniquePatcherInterfacePtr (new ListReadingPatcher()));
    VornaskTest::BlockDriver driver (engine);
    driver.prepare();
    auto& patcher = static_cast<ListReadingPatcher&> (*engine.getPatcher());

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        while (! stop.load())
        {
            driver.run();
            blocks.fetch_add (1);
        }
    });

    while (blocks.load() < 10)
        std::this_thread::yield();

    auto state = VornaskTest::makeState ({ { "p0", 0.75 } });
    state->add ("table", list { 1.0, 2.0, 3.0 });
    engine.setPatcherState (std::move (state));

    stop = true;
    audio.join();

    EXPECT_EQ (patcher.heard, (std::vector<std::pair<double, std::uint64_t>> { { 0.75, 3 } }));
}
