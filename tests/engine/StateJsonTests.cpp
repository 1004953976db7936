/*
 * Checks the conversion between patcher states and JSON text in both directions. stateFromJsonText
 * parses and builds a new state. stateFromJson reads into an existing state, keeping the entries
 * already there and everything read before a failure. stateToJsonText writes, and tables compare
 * its text byte for byte, while refusals are compared by their full what(), including the path to
 * the bad member. Later tests bound nesting depth, sparse indexed sub-states and allocation
 * counts. StateMaker builds random states to check that write, read, write gives the same text and
 * that copying drops only texts.
 */
#include "engine/state/Base64.h"
#include "engine/state/FixedPatcherState.h"
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/NestedText.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zarvo;
using VornaskTest::nestedText;
using nlohmann::json;

namespace
{
    // Reads the text into a new state and writes that state back, showing what reading keeps and
    // how numbers change form; for example, 1 comes back as 1.0.
    std::string roundTrip (const std::string& text)
    {
        return stateToJsonText (*stateFromJsonText (text));
    }

    /** The what() of whatever reading text raises, or "" when it reads. */
    std::string readError (const std::string& text)
    {
        try
        {
            // The state that is made is dropped; only whether reading threw matters here.
            stateFromJsonText (text);
            return "";
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
    }

    // Builds a malloc block holding the bytes, to serve as a DataBufferRecord's data. For no bytes
    // it frees the block and returns null, matching the null data that an empty buffer reads back
    // with.
    char* mallocBytes (const std::string& bytes)
    {
        // At least one byte is asked for, so malloc never gets zero, whose result may or may not
        // be null.
        auto* block = static_cast<char*> (std::malloc (bytes.size() > 0 ? bytes.size() : 1));
        std::memcpy (block, bytes.data(), bytes.size());
        return bytes.empty() ? (std::free (block), nullptr) : block;
    }

    // A buffer whose base64 "AAAA" decodes to 3 bytes, with the given text as its "type" member.
    std::string bufferText (const std::string& type)
    {
        return R"({"b":{"binary":true,"data":"AAAA","type":)" + type + "}}";
    }
}

//==============================================================================
TEST (StateJson, ReadingTable)
{
    // Message starts: the json library's exception id and text, followed in each case by the kind
    // found and the path where it was found.
    const std::string notObject = "[json.exception.invalid_iterator.207] a state must be an object, but is ";
    const std::string notNumber = "[json.exception.type_error.302] type must be number, but is ";
    const std::string zeroByte = "[json.exception.type_error.316] ";

    const struct
    {
        const char* text;
        const char* writtenBack;   // null: reading raises error
        std::string error;
    } cases[] = {
        { "null", "null", "" },
        { "[]", "null", "" },
        { "{}", "null", "" },
        { "5", nullptr, notObject + "number (at the top level)" },
        { "[1]", nullptr, notObject + "array (at the top level)" },
        { R"("text")", nullptr, notObject + "string (at the top level)" },
        { "true", nullptr, notObject + "boolean (at the top level)" },
        { R"({"a":1,"b":-2.5,"c":18446744073709551615})", R"({"a":1.0,"b":-2.5,"c":1.8446744073709552e+19})", "" },
        { R"({"t":"caf\u00e9 \ud83c\udfb8"})", "{\"t\":\"caf\xc3\xa9 \xf0\x9f\x8e\xb8\"}", "" },
        { R"({"t":true,"f":false,"n":null,"e":[]})", "null", "" },
        { R"({"s":["a",1,{}]})", "null", "" },                              // first element a string: skipped
        { R"({"l":[1,2,3]})", R"({"l":[1.0,2.0,3.0]})", "" },
        { R"({"l":[1,"x"]})", nullptr, notNumber + "string (at l/1)" },
        { R"({"l":[1,true]})", nullptr, notNumber + "boolean (at l/1)" },
        { R"({"l":[1,{}]})", nullptr, notNumber + "object (at l/1)" },
        { R"({"l":[1,[2]]})", nullptr, notNumber + "array (at l/1)" },
        { R"({"o":{"x":{}}})", R"({"o":{"x":null}})", "" },
        { R"({"o":{"binary":1}})", R"({"o":{"binary":1.0}})", "" },        // not true: a sub-state
        { R"({"o":{"binary":"true","v":2}})", R"({"o":{"binary":"true","v":2.0}})", "" },
        { R"({"i":[{"a":1},{},{"b":2}]})", R"({"i":[{"a":1.0},null,{"b":2.0}]})", "" },
        { R"({"i":[{"a":1},[],null]})", R"({"i":[{"a":1.0},null,null]})", "" },
        { R"({"i":[{"a":1},5]})", nullptr, notObject + "number (at i/1)" },
        // A state cannot hold U+0000 in a key or text: refused, never cut short.
        { R"({"k\u0000tail":1,"k":2})", nullptr, zeroByte + "the key holds the character U+0000, which a state cannot store (at k\\u0000tail)" },
        { R"({"o":{"k\u0000tail":{"x":1}},"k":2})", nullptr, zeroByte + "the key holds the character U+0000, which a state cannot store (at o/k\\u0000tail)" },
        { R"({"t":"ab\u0000cd"})", nullptr, zeroByte + "the text holds the character U+0000, which a state cannot store (at t)" },
        // Written forms that used to lose the rest of the array.
        { R"({"l":[null,1,null]})", R"({"l":[null,1.0,null]})", "" },
        { R"({"i":[null,{"b":2}]})", R"({"i":[null,{"b":2.0}]})", "" },
        { R"({"z":[null,null]})", "null", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);

        // A case that reads must give exactly this text when written back. Empty objects, empty
        // arrays and members of kinds the writer does not keep all come out as null. Integers come
        // back as doubles, so the largest 64-bit integer becomes 1.8446744073709552e+19.
        if (c.writtenBack != nullptr)
        {
            ASSERT_EQ (readError (c.text), "");
            EXPECT_EQ (roundTrip (c.text), c.writtenBack);
        }
        else
        {
            EXPECT_EQ (readError (c.text), c.error);
        }
    }
}

// Every case is either read or refused with a message naming what went wrong and where. In the
// path, a key holding U+0000 is shown escaped, and a long key is cut to 64 bytes followed by
// "...".
TEST (StateJson, HostileInputIsRefusedSayingWhatAndWhereOrReadAsDocumented)
{
    // A list of a million numbers, read once as a case and once more after the loop to check its
    // ends.
    std::string longList = R"({"l":[)";

    for (int i = 0; i < 1000000; ++i)
        longList += i > 0 ? ",1.5" : "1.5";

    longList += "]}";

    // A long key is cut to at most 64 bytes and never inside a UTF-8 character: 63 ASCII bytes
    // followed by a two-byte character leave 63 bytes before the dots.
    const struct
    {
        const char* what;
        std::string text;
        std::string refusal;   // empty: reads
    } cases[] = {
        { "a million numbers", longList, "" },
        { "top-level array", R"([{"a":1}])", "[json.exception.invalid_iterator.207] a state must be an object, but is array (at the top level)" },
        { "NUL in a key", R"({"a":1,"b\u0000evil":2})", "[json.exception.type_error.316] the key holds the character U+0000, which a state cannot store (at b\\u0000evil)" },
        { "NUL key beside its cut form", R"({"a":1,"a\u0000z":[{"y":2}]})", "[json.exception.type_error.316] the key holds the character U+0000, which a state cannot store (at a\\u0000z)" },
        { "NUL in a text", R"({"t":"ab\u0000cd"})", "[json.exception.type_error.316] the text holds the character U+0000, which a state cannot store (at t)" },
        { "bad base64", R"({"params":{"Buf":{"binary":true,"data":"AA*A"}}})",
          "parse error: character [42 '*'] is not a base64 symbol (at params/Buf/data)" },
        { "null channel count", R"({"b":{"binary":true,"data":"","type":{"channels":null,"samplerate":1,"type":"Float32AudioBuffer"}}})",
          "[json.exception.type_error.302] type must be number, but is null (at b/type/channels)" },
        { "bad list element deep down", R"({"params":{"Dry":{"value":[0.5,null,"x"]}}})",
          "[json.exception.type_error.302] type must be number, but is string (at params/Dry/value/2)" },
        { "element of indexed sub-states", R"({"i":[{"a":1},{"b":{"c":[1,true]}}]})",
          "[json.exception.type_error.302] type must be number, but is boolean (at i/1/b/c/1)" },
        { "nesting past the limit", nestedText (100000, R"({"a":)", "1", "}"),
          "state nesting deeper than 512 levels (at a/a/a/a/.../a/a/a/a)" },
        { "long key, shortened", R"({")" + std::string (1000, 'k') + R"(":{"v":"x\u0000"}})",
          "[json.exception.type_error.316] the text holds the character U+0000, which a state cannot store (at "
          + std::string (64, 'k') + ".../v)" },
        { "long key, shortened before a character", R"({")" + std::string (63, 'k') + "\xc3\xa9" + R"(":{"v":"x\u0000"}})",
          "[json.exception.type_error.316] the text holds the character U+0000, which a state cannot store (at "
          + std::string (63, 'k') + ".../v)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Into a state already holding a value: a refusal hands no state out, and a
        // document read into an existing state never replaces what it holds.
        PatcherState running;
        running.add ("a", 7.0);

        try
        {
            // The text is first read into a new state; if that throws, the read into running below
            // is never reached.
            auto state = stateFromJsonText (c.text);
            EXPECT_EQ (c.refusal, "") << "read";
            stateFromJson (json::parse (c.text), running);
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ (e.what(), c.refusal);
        }

        // Checked after both outcomes, so neither a refusal nor a successful read may change "a".
        EXPECT_EQ (running.getDouble ("a"), 7.0);
    }

    // Both ends of the long list are checked, so no element was dropped or changed on the way.
    const auto state = stateFromJsonText (longList);
    const auto values = state->getList ("l");
    ASSERT_EQ (values.size(), 1000000u);
    EXPECT_EQ (values[0], 1.5);
    EXPECT_EQ (values[999999], 1.5);
}

// A caller can catch each refusal by its own type. A non-object comes as invalid_iterator, and a
// wrong element kind or U+0000 as type_error. Bad base64 comes as Base64Error, which is also a
// std::runtime_error.
TEST (StateJson, RefusalsKeepTheirExceptionTypes)
{
    EXPECT_THROW (stateFromJsonText ("[1]"), json::invalid_iterator);
    EXPECT_THROW (stateFromJsonText (R"({"l":[1,"x"]})"), json::type_error);
    EXPECT_THROW (stateFromJsonText (R"({"k\u0000":1})"), json::type_error);
    EXPECT_THROW (stateFromJsonText (R"({"b":{"binary":true,"data":"A==="}})"), Base64Error);
    EXPECT_THROW (stateFromJsonText (R"({"b":{"binary":true,"data":"A==="}})"), std::runtime_error);
}

// A list of 100000 numbers must take well under 20 allocations to read, which holds only if the
// list is sized once from the array's length.
TEST (StateJson, ANumberListIsSizedOnceFromItsArray)
{
    // Without a counter the bound cannot be checked, so the test is skipped instead of passed.
    if (! VornaskTest::AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    std::string text = R"({"l":[)";

    for (int i = 0; i < 100000; ++i)
        text += i > 0 ? ",2" : "2";

    text += "]}";
    // Parsed outside the counted block, so only the reader's own allocations are counted.
    const auto document = json::parse (text);
    PatcherState state;
    std::size_t allocations = 0;

    {
        VornaskTest::ScopedAllocationCount counting;
        stateFromJson (document, state);
        allocations = counting.count();
    }

    // Growing eight elements at a time would allocate 12,500 times.
    EXPECT_LT (allocations, 20u);
    EXPECT_EQ (state.getList ("l").size(), 100000u);
}

// Each text fails while it is being parsed with some json::exception. The cases are empty text, an
// unclosed object, trailing text, a comment, single quotes, a trailing comma and a number beyond
// the range of a double.
TEST (StateJson, TextThatIsNoJsonRaisesTheParseError)
{
    for (const char* text : { "", "{", R"({"a":1} x)", R"({"a":1 /* c */})", "{'a':1}", "[1,]", "1e400" })
    {
        SCOPED_TRACE (text);
        EXPECT_THROW (stateFromJsonText (text), json::exception);
    }
}

// Members come out sorted by key, uppercase first, and the "__presetid" and "__sps" members are
// written like any others. Booleans, signed 64-bit integers and Word64 are not written. An empty
// list, an empty sub-state and infinity are written as null. Unsigned integers keep their integer
// form, while a float is widened to a double, so 0.1f is written as 0.10000000149011612.
TEST (StateJson, WritingTable)
{
    PatcherState state;
    // An empty state is written as null, not as {}.
    EXPECT_EQ (stateToJsonText (state), "null");

    state.add ("b", 0.1f);
    state.add ("A", std::uint32_t (7));
    state.add ("__sps", 1.0);
    state.add ("__presetid", "zarvo");
    state.add ("Z", std::uint64_t (18446744073709551615u));
    state.add ("a", list {});
    state.getSubState ("c");
    state.add ("d", 2.0);
    state.add ("e", std::numeric_limits<double>::infinity());
    state.add ("not-written", true);
    state.add ("not-written-either", std::int64_t (3));
    state.add ("nor-this", Word64 { 3 });

    EXPECT_EQ (stateToJsonText (state),
               R"({"A":7,"Z":18446744073709551615,"__presetid":"zarvo","__sps":1.0,)"
               R"("a":null,"b":0.10000000149011612,"c":null,"d":2.0,"e":null})");

    // Read back, every number is a double; null members add nothing.
    auto back = stateFromJsonText (stateToJsonText (state));
    EXPECT_EQ (back->getDouble ("A"), 7.0);
    EXPECT_EQ (back->getDouble ("b"), static_cast<double> (0.1f));
    EXPECT_FALSE (back->containsValue ("a"));
    EXPECT_FALSE (back->containsValue ("c"));
    EXPECT_FALSE (back->containsValue ("e"));
}

// Text that is not valid UTF-8 throws type_error 316 when it is written. The message gives the
// index of the bad byte within that string and the path to it, with the bad byte of a key shown as
// a \x escape.
TEST (StateJson, InvalidUtf8TextRaisesWhenWrittenSayingWhere)
{
    const std::string invalid = "[json.exception.type_error.316] invalid UTF-8 byte at index ";

    const struct
    {
        const char* what;
        void (*fill) (PatcherState&);
        std::string error;
    } cases[] = {
        { "text", [] (PatcherState& s) { s.add ("t", "\xff\xfe"); }, invalid + "0: 0xFF (at t)" },
        { "text deep down, after good ones",
          [] (PatcherState& s) {
              s.add ("a", "fine");
              auto& dry = s.getSubState ("params").getSubState ("Dry");
              // A valid two-byte character written before the bad ones must not be refused.
              dry.add ("name", "caf\xc3\xa9");
              // Both this text and the one under "z" are bad; members are written in key order, so
              // "params" comes first and its error is the one reported.
              s.getSubState ("params").getSubStateAt ("list", 1).add ("t", "ok\xc3");
              s.getSubState ("z").add ("t", "\xff");
          },
          "[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0xC3 (at params/list/1/t)" },
        { "key", [] (PatcherState& s) { s.getSubState ("p").add ("k\xe9y", 1.0); }, invalid + "2: 0x79 (at p/k\\xe9y)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PatcherState state;
        c.fill (state);

        try
        {
            stateToJsonText (state);
            ADD_FAILURE() << "written";
        }
        catch (const json::type_error& e)
        {
            // Both the exception id and the full text are compared.
            EXPECT_EQ (e.id, 316);
            EXPECT_EQ (std::string (e.what()), c.error);
        }
    }
}

// stateFromJson adds only the members the state lacks. "a" and "s/x" keep their earlier values,
// while "b" and "s/y" are added, so reading merges into existing sub-states as well.
TEST (StateJson, ReadingKeepsEntriesAlreadyThere)
{
    PatcherState state;
    state.add ("a", 1.0);
    state.getSubState ("s").add ("x", 1.0);
    stateFromJson (json::parse (R"({"a":5,"b":6,"s":{"x":7,"y":8}})"), state);
    EXPECT_EQ (state.getDouble ("a"), 1.0);
    EXPECT_EQ (state.getDouble ("b"), 6.0);
    EXPECT_EQ (state.getSubState ("s").getDouble ("x"), 1.0);
    EXPECT_EQ (state.getSubState ("s").getDouble ("y"), 8.0);
}

// Reading stops at the first bad member. Members read before it stay in the caller's state, and
// the ones after it are never added: "a" is kept and "c" is missing. In the indexed case, index 0
// is filled and index 1 holds nothing.
TEST (StateJson, AFailedReadKeepsWhatCameBeforeInTheCallersState)
{
    PatcherState state;
    EXPECT_THROW (stateFromJson (json::parse (R"({"a":1,"b":[1,"x"],"c":3})"), state), json::type_error);
    EXPECT_EQ (state.getDouble ("a"), 1.0);
    EXPECT_FALSE (state.containsValue ("c"));

    PatcherState indexed;
    EXPECT_THROW (stateFromJson (json::parse (R"({"i":[{"a":1},7,{"b":2}]})"), indexed), json::invalid_iterator);
    EXPECT_EQ (indexed.getSubStateAt ("i", 0).getDouble ("a"), 1.0);
    // Looked up through a const reference, because the non-const getSubStateAt adds the index it
    // is asked for.
    EXPECT_TRUE (static_cast<const PatcherState&> (indexed).getSubStateAt ("i", 1).isEmpty());
}

// Indexed sub-states that hold nothing written come out as {} when all of them are like that, but
// as null beside one with a value. Asking only for index 1 still writes two of them. Either form
// must read back to what copyPatcherState makes.
TEST (StateJson, IndexedSubStatesWrittenWithoutValuesReadBackAsTheCopyKeepsThem)
{
    const struct
    {
        const char* what;
        void (*fill) (PatcherState&);
        const char* text;
    } cases[] = {
        { "three empty", [] (PatcherState& s) { for (std::uint64_t i = 0; i < 3; ++i) s.getSubStateAt ("i", i); },
          R"({"i":[{},{},{}]})" },
        { "only kinds that are not written",
          [] (PatcherState& s) { s.getSubStateAt ("i", 0).add ("flag", true); s.getSubStateAt ("i", 1).add ("w", Word64 { 1 }); },
          R"({"i":[{},{}]})" },
        { "a gap before an empty one", [] (PatcherState& s) { s.getSubStateAt ("i", 1); }, R"({"i":[{},{}]})" },
        { "inside a sub-state", [] (PatcherState& s) { s.getSubState ("o").getSubStateAt ("i", 0); }, R"({"o":{"i":[{}]}})" },
        { "one with a value keeps null for the others",
          [] (PatcherState& s) { s.getSubStateAt ("i", 0); s.getSubStateAt ("i", 1).add ("x", 1.0); },
          R"({"i":[null,{"x":1.0}]})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PatcherState state;
        c.fill (state);
        EXPECT_EQ (stateToJsonText (state), c.text);

        PatcherState copy;
        // The copy is the reference: reading the written text must give the same state that
        // copying gives.
        copyPatcherState (state, copy);
        const auto read = stateFromJsonText (stateToJsonText (state));
        EXPECT_EQ (stateToJsonText (*read), stateToJsonText (copy));
        EXPECT_EQ (stateToJsonText (*read), c.text);
    }
}

TEST (StateJson, IndexedSubStatesAreWrittenInProportionToWhatTheyHoldOrRefusedSayingWhere)
{
    // A patch that uses ids as indices holds a few sub-states at far indices; each gap before
    // them would be written as null and read back as an empty sub-state.
    const struct
    {
        const char* what;
        // The message counts the empty ones as the places up to the index, less the number held.
        // For index 1000000 with 2 held, 1000001 places less 2 leaves 999999. For the largest
        // index with 4 held, 2^64 places less 4 gives 18446744073709551612.
        std::vector<std::uint64_t> indices;
        const char* error;
    } cases[] = {
        { "dense", { 0, 1, 2, 3 }, nullptr },
        { "moderately sparse", { 0, 7, 300, 1025 }, nullptr },
        { "an index of a million",
          { 0, 1000000 },
          "indexed sub-states \"voices\" cannot be written: index 1000000 would write 999999 empty ones for the 2 held" },
        { "an index of 2^40",
          { 5, std::uint64_t (1) << 40 },
          "indexed sub-states \"voices\" cannot be written: index 1099511627776 would write 1099511627775 empty ones for the 2 held" },
        { "only the largest index",
          { ~std::uint64_t (0) },
          "indexed sub-states \"voices\" cannot be written: index 18446744073709551615 would write 18446744073709551615 empty ones for the 1 held" },
        { "the largest index after dense ones",
          { 0, 1, 2, ~std::uint64_t (0) },
          "indexed sub-states \"voices\" cannot be written: index 18446744073709551615 would write 18446744073709551612 empty ones for the 4 held" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PatcherState made, copied, captured;

        for (const auto index : c.indices)
            made.getSubState ("patch").getSubStateAt ("voices", index).add ("id", static_cast<double> (index));

        // A state is saved the same as made, as copied, and as captured in a fixed tree.
        copyPatcherState (made, copied);
        FixedPatcherState tree (16);
        // Capturing must succeed in every case, even where writing is refused.
        ASSERT_TRUE (tree.copyFrom (made));
        tree.copyTo (captured);

        for (const auto& [how, state] : { std::pair { "made", &made }, { "copied", &copied }, { "captured", &captured } })
        {
            SCOPED_TRACE (how);

            try
            {
                // Writing either succeeds, and then the text must read back to the same text with
                // every id in place, or it throws length_error with exactly the expected message.
                const auto text = stateToJsonText (*state);
                EXPECT_EQ (c.error, nullptr) << text.size() << " bytes written";

                const auto back = stateFromJsonText (text);
                EXPECT_EQ (stateToJsonText (*back), text);

                for (const auto index : c.indices)
                    EXPECT_EQ (back->getSubState ("patch").getSubStateAt ("voices", index).getDouble ("id"), static_cast<double> (index));
            }
            catch (const std::length_error& e)
            {
                // An unexpected refusal fails here and ends the test, printing the message.
                ASSERT_NE (c.error, nullptr) << e.what();
                EXPECT_STREQ (e.what(), c.error);
            }
        }
    }
}

// NaN and infinity in a list are written as null and read back as NaN, keeping the list's length,
// so the infinity at the end comes back as NaN. An empty sub-state before one with a value is
// written as null, and the later index still reads back.
TEST (StateJson, NonFiniteListValuesAndEmptyLeadingSubStatesReadBack)
{
    PatcherState state;
    state.add ("l", list { std::nan (""), 1.0, std::numeric_limits<double>::infinity() });
    state.getSubStateAt ("i", 0);
    state.getSubStateAt ("i", 1).add ("x", 1.0);

    const auto text = stateToJsonText (state);
    EXPECT_EQ (text, R"({"i":[null,{"x":1.0}],"l":[null,1.0,null]})");

    auto back = stateFromJsonText (text);
    const auto values = back->getList ("l");
    ASSERT_EQ (values.size(), 3u);
    EXPECT_TRUE (std::isnan (values[0]));
    EXPECT_EQ (values[1], 1.0);
    EXPECT_TRUE (std::isnan (values[2]));
    EXPECT_EQ (back->getSubStateAt ("i", 1).getDouble ("x"), 1.0);
    EXPECT_EQ (stateToJsonText (*back), text);
}

//==============================================================================
TEST (StateJson, DataBufferForms)
{
    // A buffer is written as an object with "binary" set to true, its bytes in padded base64, and
    // a type object. Only the audio types add channels and samplerate, and the rate is always
    // written as a double. Reading back gives the same type and bytes.
    const struct
    {
        std::string bytes;
        DataType type;
        const char* text;
    } cases[] = {
        { "", { DataType::Untyped, 0, 0 }, R"({"b":{"binary":true,"data":"","type":{"type":"Untyped"}}})" },
        { "a", { DataType::Untyped, 0, 0 }, R"({"b":{"binary":true,"data":"YQ==","type":{"type":"Untyped"}}})" },
        { "ab", { DataType::TypedArray, 0, 0 }, R"({"b":{"binary":true,"data":"YWI=","type":{"type":"TypedArray"}}})" },
        { "abc", { DataType::Float32AudioBuffer, 2, 48000 },
          R"({"b":{"binary":true,"data":"YWJj","type":{"channels":2,"samplerate":48000.0,"type":"Float32AudioBuffer"}}})" },
        { "abcd", { DataType::Float64AudioBuffer, 1, 44100.5 },
          R"({"b":{"binary":true,"data":"YWJjZA==","type":{"channels":1,"samplerate":44100.5,"type":"Float64AudioBuffer"}}})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        PatcherState state;
        // An empty byte string gives null data, as mallocBytes returns null for it.
        state.add ("b", DataBufferRecord (c.type, c.bytes.size(), mallocBytes (c.bytes)));
        EXPECT_EQ (stateToJsonText (state), c.text);

        auto back = stateFromJsonText (c.text);
        auto& buffer = back->getDataBuffer ("b");
        EXPECT_EQ (buffer.type, c.type);
        ASSERT_EQ (buffer.sizeInBytes, c.bytes.size());
        // An empty buffer reads back with null data, not an empty block.
        EXPECT_EQ (buffer.data == nullptr, c.bytes.empty());

        if (! c.bytes.empty())
        {
            EXPECT_EQ (std::string (buffer.data, buffer.sizeInBytes), c.bytes);
        }
    }
}

// A type code with no name is written as a null type, which reads back as a default DataType, so
// the channel count and rate are not kept.
TEST (StateJson, DataBufferTypeCodeWithoutANameIsWrittenAsNull)
{
    PatcherState state;
    state.add ("b", DataBufferRecord ({ static_cast<DataType::Type> (3), 2, 1.0 }, 0, nullptr));
    const auto text = stateToJsonText (state);
    EXPECT_EQ (text, R"({"b":{"binary":true,"data":"","type":null}})");
    EXPECT_EQ (stateFromJsonText (text)->getDataBuffer ("b").type, DataType {});
}

// An untyped buffer is read when the data member is missing or not a string, and when the type is
// unknown or not an object. Type names must match exactly, so a lowercase name counts as unknown.
// A type object without a string "type", or an audio type lacking a numeric channel count or rate,
// is refused with its path. Bad padding is refused by the base64 decoder.
TEST (StateJson, DataBufferReadingTable)
{
    const std::string notNumber = "[json.exception.type_error.302] type must be number, but is ";

    const struct
    {
        std::string text;
        DataType::Type type;
        std::uint64_t size;
        std::string error;
    } cases[] = {
        { R"({"b":{"binary":true}})", DataType::Untyped, 0, "" },
        { R"({"b":{"binary":true,"data":5}})", DataType::Untyped, 0, "" },
        { R"({"b":{"binary":true,"data":"AAAA"}})", DataType::Untyped, 3, "" },
        { bufferText ("5"), DataType::Untyped, 3, "" },
        { bufferText (R"({"type":"float32audiobuffer"})"), DataType::Untyped, 3, "" },
        { bufferText (R"({"type":"Other"})"), DataType::Untyped, 3, "" },
        { bufferText (R"({"type":"TypedArray","channels":-5})"), DataType::TypedArray, 3, "" },
        { bufferText (R"({"channels":2.0,"samplerate":1,"type":"Float32AudioBuffer"})"), DataType::Float32AudioBuffer, 3, "" },
        { bufferText ("{}"), DataType::Untyped, 0, "[json.exception.type_error.302] type must be string, but is null (at b/type/type)" },
        { bufferText (R"({"type":4})"), DataType::Untyped, 0, "[json.exception.type_error.302] type must be string, but is number (at b/type/type)" },
        { bufferText (R"({"samplerate":1,"type":"Float32AudioBuffer"})"), DataType::Untyped, 0, notNumber + "null (at b/type/channels)" },
        { bufferText (R"({"channels":1,"type":"Float64AudioBuffer"})"), DataType::Untyped, 0, notNumber + "null (at b/type/samplerate)" },
        { bufferText (R"({"channels":"2","samplerate":1,"type":"Float32AudioBuffer"})"), DataType::Untyped, 0, notNumber + "string (at b/type/channels)" },
        { bufferText (R"({"channels":1,"samplerate":true,"type":"Float32AudioBuffer"})"), DataType::Untyped, 0, notNumber + "boolean (at b/type/samplerate)" },
        { R"({"b":{"binary":true,"data":"AAAAA"}})", DataType::Untyped, 0,
          "parse error: codec expects padded input string but padding was invalid (at b/data)" },
        { R"({"b":{"binary":true,"data":"A==="}})", DataType::Untyped, 0,
          "invalid number of symbols in last base64 block: found 1, expected 2 or 3 (at b/data)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Each case that reads is read a second time, since readError drops the state it makes.
        EXPECT_EQ (readError (c.text), c.error);

        if (c.error.empty())
        {
            auto state = stateFromJsonText (c.text);
            EXPECT_EQ (state->getDataBuffer ("b").type.type, c.type);
            EXPECT_EQ (state->getDataBuffer ("b").sizeInBytes, c.size);
        }
    }
}

// Channels must be a whole number from 0 up to the largest size_t, so negatives, fractions and
// values of 2^64 or more are refused as type_error. A double that is exactly a whole number in
// range is accepted. For example, 3.0 reads as 3, and 18446744073709549568.0, which is 2^64 less
// 2048 and the largest double below 2^64, reads as itself.
TEST (StateJson, ChannelCountMustBeAWholeNonNegativeNumberThatFits)
{
    for (const char* channels : { "-1", "-0.5", "1.5", "1e300", "18446744073709551616.0", "-9223372036854775808" })
    {
        SCOPED_TRACE (channels);
        const auto text = bufferText (std::string (R"({"channels":)") + channels + R"(,"samplerate":1,"type":"Float32AudioBuffer"})");
        EXPECT_THROW (stateFromJsonText (text), json::type_error);   // the decoded block is freed on the way
    }

    for (const auto& [channels, expected] : { std::pair<const char*, std::size_t> { "0", 0 },
                                              { "3.0", 3 },
                                              { "18446744073709551615", std::numeric_limits<std::size_t>::max() },
                                              { "18446744073709549568.0", std::size_t (18446744073709549568u) } })
    {
        SCOPED_TRACE (channels);
        const auto text = bufferText (std::string (R"({"channels":)") + channels + R"(,"samplerate":1,"type":"Float64AudioBuffer"})");
        EXPECT_EQ (stateFromJsonText (text)->getDataBuffer ("b").type.channels, expected);
    }
}

// A NaN sample rate is written as null, and that explicit null reads back as NaN.
TEST (StateJson, NonFiniteSampleRateReadsBack)
{
    PatcherState state;
    state.add ("b", DataBufferRecord ({ DataType::Float32AudioBuffer, 1, std::nan ("") }, 0, nullptr));
    const auto text = stateToJsonText (state);
    EXPECT_EQ (text, R"({"b":{"binary":true,"data":"","type":{"channels":1,"samplerate":null,"type":"Float32AudioBuffer"}}})");
    EXPECT_TRUE (std::isnan (stateFromJsonText (text)->getDataBuffer ("b").type.samplerate));
}

//==============================================================================
TEST (StateJson, NestingDeeperThanTheLimitIsRefused)
{
    // The outermost object is the state itself: level 1.
    EXPECT_EQ (readError (nestedText (maxStateDepth, R"({"a":)", "1", "}")), "");
    // One level past maxStateDepth is refused with StateDepthError, whether the levels are plain
    // objects or objects holding arrays.
    EXPECT_THROW (stateFromJsonText (nestedText (maxStateDepth + 1, R"({"a":)", "1", "}")), StateDepthError);
    EXPECT_THROW (stateFromJsonText (nestedText (100000, R"({"a":)", "1", "}")), StateDepthError);
    EXPECT_THROW (stateFromJsonText (nestedText (100000, R"({"a":[)", "1", "]}")), StateDepthError);

    // At the limit, the text reads back unchanged except that the innermost 1 becomes 1.0.
    const std::string text = nestedText (maxStateDepth, R"({"a":)", "1", "}");
    EXPECT_EQ (roundTrip (text), [&] {
        std::string expected = text;
        return expected.replace (expected.find ('1'), 1, "1.0");
    }());
}

TEST (StateJson, TheDeepestStateTheWriterWritesReadsBack)
{
    // Every level an indexed sub-state (two levels of JSON each), a data buffer at the
    // bottom: the deepest JSON form there is.
    PatcherState state;
    PatcherStateInterface* level = &state;

    // Starts at 1 because the root is the first level.
    for (int i = 1; i < maxStateDepth; ++i)
        level = &level->getSubStateAt ("i", 0);

    // A one-byte audio buffer at the bottom adds the buffer object and its type object as the two
    // deepest levels.
    level->add ("b", DataBufferRecord ({ DataType::Float32AudioBuffer, 1, 48000.0 }, 1, mallocBytes ("x")));

    // Each array and object opens inside the one before: the count of them is the depth.
    const auto text = stateToJsonText (state);
    EXPECT_EQ (std::count (text.begin(), text.end(), '{') + std::count (text.begin(), text.end(), '['), maxStateJsonDepth);
    EXPECT_EQ (roundTrip (text), text);
}

// Text nested beyond what any state can hold is refused with StateDepthError, and the message
// gives the path to the deepest level reached. The path shows its first four and last four parts
// around "...", with array indices as numbers and a long key cut to 64 bytes.
TEST (StateJson, TextNestedDeeperThanAStateCanBeIsRefusedWhileParsedSayingWhere)
{
    const std::string deeper = "state nesting deeper than 512 levels (at ";

    const struct
    {
        const char* what;
        std::string text;
        std::string refusal;
    } cases[] = {
        // Refused by the reader as before: the parser lets a state's depth of objects pass.
        { "objects one past the limit", nestedText (maxStateDepth + 1, R"({"a":)", "1", "}"), deeper + "a/a/a/a/.../a/a/a/a)" },
        // Refused while parsed, whatever the reader would have made of them.
        { "objects", nestedText (100000, R"({"a":)", "1", "}"), deeper + "a/a/a/a/.../a/a/a/a)" },
        { "indexed sub-states", nestedText (100000, R"({"a":[)", "{}", "]}"), deeper + "a/0/a/0/.../0/a/0/a)" },
        { "arrays", nestedText (100000, "[", "", "]"), deeper + "0/0/0/0/.../0/0/0/0)" },
        { "arrays in a skipped list", R"({"n":1,"s":["x",)" + nestedText (100000, "[", "", "]") + "]}", deeper + "s/1/0/0/.../0/0/0/0)" },
        { "no end at all", R"({"k":[{},)" + std::string (100000, '['), deeper + "k/1/0/0/.../0/0/0/0)" },
        { "a long key", "{\"" + std::string (100, 'k') + "\":" + nestedText (100000, "[", "", "]") + "}",
          deeper + std::string (64, 'k') + ".../0/0/0/.../0/0/0/0)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Even the text that never closes is refused for its depth, not for its missing end.
        EXPECT_THROW (stateFromJsonText (c.text), StateDepthError);
        EXPECT_EQ (readError (c.text), c.refusal);
    }

    // The place keeps the way in, even after the parser has come back up a few levels.
    const auto place = nestedText (3, R"({"x":{"y":1},"z":[5,{"q":)", "", "") + nestedText (100000, "[", "", "]");
    // The prefix is repeated three times, and each time parsing goes into "x" and back out before
    // "z". The first four parts, z/1/q/z, show that the path drops "x" once it is left.
    EXPECT_EQ (readError (place), deeper + "z/1/q/z/.../0/0/0/0)");
}

TEST (StateJson, RefusingADeepTextCostsNoMoreThanTheLimitAllows)
{
    if (! VornaskTest::AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    // The text is built outside the counted block, so only parsing and reading are counted.
    const auto allocationsToRefuse = [] (int levels)
    {
        const auto text = nestedText (levels, R"({"a":[)", "1", "]}");
        VornaskTest::ScopedAllocationCount counting;
        EXPECT_THROW (stateFromJsonText (text), StateDepthError);
        return counting.count();
    };

    // Ten times the depth costs not one allocation more: the parse stops at the limit.
    const auto deep = allocationsToRefuse (100000);
    EXPECT_EQ (allocationsToRefuse (1000000), deep);

    // A few for each level of the tree built up to the limit, nothing beyond.
    EXPECT_LT (deep, std::size_t (4 * maxStateJsonDepth));
}

//==============================================================================
namespace
{
    /** Random states of every written kind, with no value that writing drops. */
    class StateMaker
    {
    public:
        explicit StateMaker (unsigned seed) : random (seed) {}

        // Adds one number under a random key, then up to six random entries. Below depth 4 these
        // may also be sub-states or indexed sub-states, which call fill one level deeper, so the
        // tree stops growing after a few levels.
        void fill (PatcherStateInterface& state, int depth)
        {
            state.add (key().c_str(), number());   // never empty, so never written as null
            const int entries = pick (0, 6);

            for (int i = 0; i < entries; ++i)
            {
                const auto name = key();

                switch (pick (0, depth < 4 ? 9 : 6))
                {
                    case 0: state.add (name.c_str(), static_cast<float> (std::ldexp (number(), -900))); break;   // finite as a float
                    case 1: state.add (name.c_str(), number()); break;
                    case 2: state.add (name.c_str(), static_cast<std::uint32_t> (random())); break;
                    // Two 32-bit draws joined into one full 64-bit unsigned value, so values above
                    // 2^53 test the integer form.
                    case 3: state.add (name.c_str(), (std::uint64_t (random()) << 32) | random()); break;
                    case 4: state.add (name.c_str(), text().c_str()); break;
                    case 5: state.add (name.c_str(), numberList()); break;
                    case 6: state.add (name.c_str(), dataBuffer()); break;
                    case 7:
                    case 8: fill (state.getSubState (name.c_str()), depth + 1); break;
                    case 9:
                    {
                        const int count = pick (1, 4);

                        // Empty sub-states (written as null) anywhere but the last index.
                        for (int index = 0; index < count; ++index)
                        {
                            auto& sub = state.getSubStateAt (name.c_str(), std::uint64_t (index));

                            if (index == count - 1 || pick (0, 1) == 1)
                                fill (sub, depth + 1);
                        }

                        break;
                    }
                }
            }
        }

    private:
        // Both bounds are inclusive, as uniform_int_distribution takes them.
        int pick (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }

        // Mixes integers, fractions between -1 and 1, magnitudes from subnormal up to 2^1020, and
        // negative zero, all of them finite.
        double number()
        {
            switch (pick (0, 3))
            {
                case 0:  return pick (-1000, 1000);
                case 1:  return std::uniform_real_distribution<double> (-1.0, 1.0) (random);
                case 2:  return std::ldexp (std::uniform_real_distribution<double> (0.5, 1.0) (random), pick (-1070, 1020));
                default: return -0.0;
            }
        }

        std::string key()
        {
            static const char* const starts[] = { "A", "Z", "__presetid", "__sps", "a", "z", "", "Sub-1", "\xc3\xa9" };
            // The prefixes include the reserved names, an empty prefix and a multi-byte character;
            // the number from 0 to 30 appended to each means keys are never empty and only
            // sometimes repeat.
            return starts[pick (0, 8)] + std::to_string (pick (0, 30));
        }

        std::string text()
        {
            // The pieces cover characters the writer must escape and multi-byte UTF-8, but never
            // U+0000, which reading refuses.
            static const char* const pieces[] = { "a", " ", "\"", "\\", "/", "\n", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb8", "\x01" };
            std::string s;

            for (int i = pick (0, 8); i > 0; --i)
                s += pieces[pick (0, 10)];

            return s;
        }

        list numberList()
        {
            // Non-finite values anywhere but in a list of nothing else (written as nulls
            // only, which reads back as no list at all).
            list values;

            for (int i = pick (0, 5); i > 0; --i)
                values.push (pick (0, 2) == 0 ? std::numeric_limits<double>::infinity() : number());

            // The last value is always finite, so no list is empty or made only of non-finite
            // values.
            values.push (number());
            return values;
        }

        DataBufferRecord dataBuffer()
        {
            static const DataType::Type types[] = { DataType::Untyped, DataType::Float32AudioBuffer,
                                                    DataType::Float64AudioBuffer, DataType::TypedArray };
            DataType type;
            type.type = types[pick (0, 3)];

            // Only the audio types carry channels and a rate, as the writer puts them only in
            // their type objects.
            if (type.type == DataType::Float32AudioBuffer || type.type == DataType::Float64AudioBuffer)
            {
                type.channels = static_cast<std::size_t> (pick (0, 8));
                type.samplerate = pick (0, 1) == 0 ? 44100.0 : number();
            }

            std::string bytes;

            for (int i = pick (0, 40); i > 0; --i)
                bytes += static_cast<char> (pick (0, 255));

            // From 0 to 40 random bytes; with none, the data is null.
            return DataBufferRecord (type, bytes.size(), mallocBytes (bytes));
        }

        std::mt19937 random;
    };
}

namespace
{
    // A member counts as a buffer only when "binary" is exactly true, as in the reader, where
    // "binary":1 gives a sub-state; value() gives null when the key is missing.
    bool isDataBuffer (const json& j)
    {
        return j.is_object() && j.value ("binary", json()) == json (true);
    }

    /** What reading does to written numbers: every unsigned integer entry comes back a
        double (a buffer's channel count stays a count). */
    json withNumbersAsDoubles (json j)
    {
        if (isDataBuffer (j))
            return j;

        // For example, a written 7 is expected back as 7.0.
        if (j.is_number_unsigned())
            return json (j.get<double>());

        if (j.is_structured())
            for (auto& element : j)
                element = withNumbersAsDoubles (element);

        return j;
    }

    /** What copying does: text entries stay behind (the data of a buffer is no entry). */
    json withoutTexts (json j)
    {
        if (isDataBuffer (j))
            return j;

        // Rebuilds each object without its string members. If nothing is left, the result stays
        // null, which is how the writer shows an empty sub-state.
        if (j.is_object())
        {
            json result;

            for (auto it = j.begin(); it != j.end(); ++it)
                if (! it.value().is_string())
                    result[it.key()] = withoutTexts (it.value());

            return result;
        }

        if (j.is_array())
            for (auto& element : j)
                element = withoutTexts (element);

        return j;
    }
}

// For 300 seeds, reading and writing again must give the written text with integers as doubles,
// and a second round trip must change nothing. A copy must write the same text without its text
// entries.
TEST (StateJson, EveryWrittenKindGivesTheSameTextAfterWriteReadWrite)
{
    for (unsigned seed = 1; seed <= 300; ++seed)
    {
        PatcherState state;
        StateMaker (seed).fill (state, 0);

        const auto text = stateToJsonText (state);
        const auto again = roundTrip (text);
        ASSERT_EQ (again, withNumbersAsDoubles (json::parse (text)).dump()) << "seed " << seed;
        ASSERT_EQ (roundTrip (again), again) << "seed " << seed;

        PatcherState copy;
        copyPatcherState (state, copy);
        ASSERT_EQ (stateToJsonText (copy), withoutTexts (json::parse (text)).dump()) << "seed " << seed;
    }
}
