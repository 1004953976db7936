// The bounded state tree: what a patch reads from it and writes into it, with nothing
// allocated on the reading or writing side, and failed reads described with their path.
#include "engine/state/BoundedPatcherState.h"
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/NumberText.h"

#include <gtest/gtest.h>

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
    std::unique_ptr<BoundedPatcherState> treeFrom (const PatcherState& state)
    {
        auto tree = std::make_unique<BoundedPatcherState>();
        tree->copyFrom (state);
        return tree;
    }

    /** A read a patch makes, giving what it read as text. */
    using Read = std::function<std::string (PatcherStateInterface&)>;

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
