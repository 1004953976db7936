/*
 * Checks how a preset list is read from JSON text: which entries of an array or object become
 * named presets, where a bad or hostile entry stops reading, and what stays in the list
 * afterwards. A PresetList is built either through its constructor, which lets errors escape, or
 * by readPresetList into a list declared beforehand, so what was kept can be inspected after a
 * throw. Names are read back through namesOf and presets through getPresetCopy. Errors are matched
 * by their full what() text, so the path to the bad member, counted from the list's own level, is
 * part of what is checked.
 */
#include "engine/state/PresetList.h"
#include "engine/state/StateJson.h"
#include "tests/support/NestedText.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zarvo;
using VornaskTest::nestedText;

namespace
{
    // Collects getName for every index below size(), in index order, so a whole list can be
    // compared against one expected vector; an empty list gives an empty vector.
    std::vector<std::string> namesOf (const PresetList& list)
    {
        std::vector<std::string> names;

        for (std::uint64_t i = 0; i < list.size(); ++i)
            names.push_back (list.getName (i));

        return names;
    }

    // A preset holding a number, the "__presetid" member and two empty sub-states under "__sps";
    // the copy test expects the id to be dropped and the empty sub-states to be written back as
    // null.
    const std::string preset = R"({"Dry":{"value":0.25},"__presetid":"zarvo","__sps":{"HPF":{},"LPF":{}}})";
}

// Only members that are objects with a "name" become entries. Arrays keep their element order,
// while an object list comes out in sorted key order with uppercase first, so keys z, A, m give
// first, middle, last. Text that is no array or object, and an object whose members are no
// objects, gives an empty list without throwing. Duplicate names are both kept, and an escaped
// character in a name comes back as its UTF-8 bytes.
TEST (PresetList, ReadingTable)
{
    using Names = std::vector<std::string>;

    const struct
    {
        std::string text;
        Names names;
    } cases[] = {
        { "[]", {} },
        { "null", {} },
        { "{}", {} },
        { R"({"name":"single object"})", {} },   // its member values are no objects
        { R"("text")", {} },
        { "7", {} },
        { R"([{"name":"a"},5,"x",[{"name":"inner"}],null,{"name":"b"}])", { "a", "b" } },
        { R"({"z":{"name":"last"},"A":{"name":"first"},"m":{"name":"middle"},"n":3})", { "first", "middle", "last" } },
        { R"([{"name":"same"},{"name":"same","other":1}])", { "same", "same" } },
        { R"([{"name":"caf\u00e9"}])", { "caf\xc3\xa9" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Constructing from null, a number or a plain string must not throw.
        PresetList list (c.text);
        EXPECT_EQ (namesOf (list), c.names);

        // Past the end, the list answers with an empty name and a null copy instead of failing,
        // and the largest possible index must also give an empty name.
        const auto n = list.size();
        EXPECT_EQ (list.getName (n), "");
        EXPECT_EQ (list.getPresetCopy (n), nullptr);
        EXPECT_EQ (list.getName (~std::uint64_t (0)), "");
    }
}

// readPresetList throws at the first bad entry and keeps every entry before it. The last entry of
// each case, "never", shows that nothing after the bad one is read. The path in the message starts
// with the array index or object key of the entry, then follows the members inside it, such as
// 1/preset/l/1.
TEST (PresetList, ReadingStopsAtTheFirstErrorKeepingEarlierEntries)
{
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        { R"([{"name":"good"},{"preset":{}},{"name":"never"}])",
          "[json.exception.type_error.302] type must be string, but is null (at 1/name)" },
        { R"([{"name":"good"},{"name":7},{"name":"never"}])",
          "[json.exception.type_error.302] type must be string, but is number (at 1/name)" },
        { R"([{"name":"good"},{"name":"bad","preset":{"l":[1,"x"]}},{"name":"never"}])",
          "[json.exception.type_error.302] type must be number, but is string (at 1/preset/l/1)" },
        { R"([{"name":"good"},{"name":"bad","preset":5},{"name":"never"}])",
          "[json.exception.invalid_iterator.207] a state must be an object, but is number (at 1/preset)" },
        { R"({"a":{"name":"good"},"b":{"name":"bad","preset":{"Dry":{"value":[1,null,"x"]}}},"c":{"name":"never"}})",
          "[json.exception.type_error.302] type must be number, but is string (at b/preset/Dry/value/2)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        PresetList list;

        try
        {
            readPresetList (c.text, list);
            // Reached only when reading did not throw; the case is marked failed, and the loop
            // still goes on to the next one.
            ADD_FAILURE() << "nothing raised";
        }
        catch (const nlohmann::json::exception& e)
        {
            EXPECT_EQ (std::string (e.what()), c.error);
        }

        // In every case the one entry before the bad one survives.
        EXPECT_EQ (namesOf (list), std::vector<std::string> { "good" });
    }

    // Text that is no JSON fails while it is being parsed, before any entry is added, so the size
    // stays zero. The constructor lets a missing name escape as a type_error instead of holding
    // it.
    PresetList unparsed;
    EXPECT_THROW (readPresetList ("[{\"name\":\"a\"},", unparsed), nlohmann::json::parse_error);
    EXPECT_EQ (unparsed.size(), 0u);
    EXPECT_THROW (PresetList ("[{\"preset\":{}}]"), nlohmann::json::type_error);
}

// Deep nesting, U+0000 and bad base64 are each refused with a message naming the place. Whether
// "good" survives depends on where the refusal happens. One level past maxStateDepth gets through
// the parser and is refused by the state reader, so "good" is kept. At 100000 levels the text is
// refused while it is still being parsed, before any entry is added.
TEST (PresetList, HostileListsAreRefusedSayingWhereWithoutCrashing)
{
    const std::vector<std::string> good { "good" };
    // Shared start of every depth refusal; a long path keeps only its first four and last four
    // parts around "...".
    const std::string deeper = "state nesting deeper than 512 levels (at ";

    const struct
    {
        const char* what;
        std::string text;
        std::string refusal;
        std::vector<std::string> kept;   // a text refused while parsed keeps none
    } cases[] = {
        { "deep preset", R"([{"name":"good"},{"name":"deep","preset":)" + nestedText (maxStateDepth + 1, R"({"a":)", "1", "}") + "}]",
          deeper + "1/preset/a/a/.../a/a/a/a)", good },
        { "deeper preset", R"([{"name":"good"},{"name":"deep","preset":)" + nestedText (100000, R"({"a":)", "1", "}") + "}]",
          deeper + "1/preset/a/a/.../a/a/a/a)", {} },
        { "deep preset array", R"([{"name":"good"},{"name":"deep","preset":)" + nestedText (100000, "[", "1", "]") + "}]",
          deeper + "1/preset/0/0/.../0/0/0/0)", {} },
        { "deep name", R"([{"name":"good"},{"name":)" + nestedText (100000, "[", "", "]") + "}]",
          deeper + "1/name/0/0/.../0/0/0/0)", {} },
        { "deep member beside the name", R"([{"name":"good"},{"name":"n","x":)" + nestedText (100000, "[", "", "]") + "}]",
          deeper + "1/x/0/0/.../0/0/0/0)", {} },
        { "NUL key in a preset", R"([{"name":"good"},{"name":"n","preset":{"x\u0000":1}}])",
          "[json.exception.type_error.316] the key holds the character U+0000, which a state cannot store (at 1/preset/x\\u0000)", good },
        { "NUL in a name", R"([{"name":"good"},{"name":"cut\u0000short","preset":{"a":1}}])",
          "[json.exception.type_error.316] the name holds the character U+0000, which a preset's name cannot store (at 1/name)", good },
        { "named member of an object list", R"({"a":{"name":"good"},"b":{"name":"b","preset":{"t":{"binary":true,"data":"@@@@"}}}})",
          "parse error: character [64 '@'] is not a base64 symbol (at b/preset/t/data)", good },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PresetList list;

        try
        {
            readPresetList (c.text, list);
            ADD_FAILURE() << "nothing raised";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ (std::string (e.what()), c.refusal);
        }

        EXPECT_EQ (namesOf (list), c.kept);
    }
}

// A state nested to the full maxStateDepth, with a buffer at the bottom, is read as a preset even
// though it sits inside the list's own object and entry. Its depth is therefore counted from the
// preset, and the copy writes back the same text.
TEST (PresetList, TheDeepestStateReadsAsAPreset)
{
    PatcherState state;
    PatcherStateInterface* level = &state;

    // Starts at 1 because the root is the first level, so the chain ends exactly maxStateDepth
    // levels deep.
    for (int i = 1; i < maxStateDepth; ++i)
        level = &level->getSubStateAt ("i", 0);

    // An empty untyped buffer at the bottom adds the buffer object and its type object as the two
    // deepest JSON levels.
    level->add ("b", DataBufferRecord ({ DataType::Untyped, 0, 0.0 }, 0, nullptr));
    const auto text = stateToJsonText (state);

    const PresetList list (R"({"only":{"name":"deepest","preset":)" + text + "}}");
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (stateToJsonText (*list.getPresetCopy (0)), text);
}

// Each call to getPresetCopy builds a new state from the stored preset. A change to one copy never
// reaches the list or a later copy, and "__presetid" is not carried into the copy. An entry with
// no preset, or with a null one, gives an empty state, not a null pointer.
TEST (PresetList, CopiesAreNewIndependentStatesWithoutText)
{
    PresetList list (R"([{"name":"one","preset":)" + preset + R"(},{"name":"empty"},{"name":"null","preset":null}])");
    ASSERT_EQ (list.size(), 3u);

    auto copy = list.getPresetCopy (0);
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (stateToJsonText (*copy), R"({"Dry":{"value":0.25},"__sps":{"HPF":null,"LPF":null}})");
    EXPECT_FALSE (copy->containsValue ("__presetid"));

    copy->getSubState ("Dry").getSubState ("value");   // replaces the number in the copy only
    copy->add ("extra", 1.0);
    EXPECT_EQ (list.getPresetCopy (0)->getSubState ("Dry").getDouble ("value"), 0.25);
    // Two calls give two distinct objects, so each caller owns a copy of its own.
    EXPECT_NE (list.getPresetCopy (0).get(), list.getPresetCopy (0).get());
    EXPECT_FALSE (list.getPresetCopy (0)->containsValue ("extra"));

    EXPECT_TRUE (list.getPresetCopy (1)->isEmpty());   // without "preset"
    // An explicit null preset reads like a missing one.
    EXPECT_TRUE (list.getPresetCopy (2)->isEmpty());
}
