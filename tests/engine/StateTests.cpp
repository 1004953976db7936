/*
 * Tests a keyed state store that holds one value per key. The tests cover each value kind's
 * getter, how moved payloads are taken over, the rule that add keeps the first value for a key,
 * how a wrong getter or a missing key behaves, and how plain and indexed sub-states are created. A
 * second group checks copyPatcherState: it carries only some kinds, merges into sub-states that
 * already exist, treats index gaps as empty sub-states and stops at maxStateDepth. The same states
 * are checked against the text from stateToJsonText. Small helpers compare an exception's exact
 * text and build malloc'd payloads for the state to take over.
 */
#include "engine/vocabulary/BadVariantAccess.h"
#include "engine/core/NullPatcher.h"
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace Zarvo;

namespace
{
    // Runs f and passes only if it raises Exception with a what() text equal to text. If f returns
    // normally, a failure is added. An exception of any other type is not caught here, so it
    // escapes to the test.
    template <typename Exception, typename Function>
    void expectThrowWithText (Function&& f, const std::string& text)
    {
        try
        {
            f();
            ADD_FAILURE() << "nothing raised, expected " << text;
        }
        catch (const Exception& e)
        {
            EXPECT_EQ (std::string (e.what()), text);
        }
    }

    template <typename Function>
    void expectBadVariantAccess (Function&& f)
    {
        // The message must match exactly, so these checks rely on the what() text of the
        // std::bad_variant_access that the getters raise.
        expectThrowWithText<std::bad_variant_access> (std::forward<Function> (f), "bad_variant_access");
    }

    template <typename Function>
    void expectMissingKey (Function&& f)
    {
        // The expected text is that of the std::out_of_range raised by unordered_map at() on a
        // missing key, so the read-only lookups are expected to let that exception through
        // unchanged.
        expectThrowWithText<std::out_of_range> (std::forward<Function> (f), "invalid unordered_map<K, T> key");
    }

    // No terminator is added, so "abc" gives a 3-byte block. That is why the tests read it back
    // with std::string(data, 3). The block comes from malloc so that whoever ends up owning it can
    // free it.
    char* mallocBytes (const std::string& bytes)
    {
        auto* block = static_cast<char*> (std::malloc (bytes.size()));
        std::memcpy (block, bytes.data(), bytes.size());
        return block;
    }

    /** An owned object that counts how often it is destroyed. */
    struct CountingObject : public NullPatcher
    {
        // Keeps a reference to a counter owned by the test, so the count outlives the object; the
        // int must live longer than every CountingObject that refers to it.
        explicit CountingObject (int& d) : destroyed (d) {}
        ~CountingObject() override { ++destroyed; }

        int& destroyed;
    };
}

//==============================================================================
TEST (PatcherState, EveryKindComesBackFromItsGetter)
{
    PatcherState state;
    // Each add passes a different argument type, and the getter used later must match the kind
    // that type stored.
    state.add ("f", 0.25f);
    state.add ("d", 0.5);
    state.add ("i", std::int64_t (-7));
    state.add ("u32", std::uint32_t (7));
    state.add ("u64", std::uint64_t (1) << 40);
    state.add ("b", true);
    state.add ("w", Word64 { 0xfeedu });
    state.add ("t", "text");
    state.add ("l", list { 1.0, 2.0, 3.0 });

    EXPECT_EQ (state.getFloat ("f"), 0.25f);
    EXPECT_EQ (state.getDouble ("d"), 0.5);
    EXPECT_EQ (state.getInteger64 ("i"), -7);
    EXPECT_EQ (state.getUInt32 ("u32"), 7u);
    EXPECT_EQ (state.getUInt64 ("u64"), std::uint64_t (1) << 40);
    EXPECT_TRUE (state.getBool ("b"));
    EXPECT_EQ (state.getWord64 ("w"), Word64 { 0xfeedu });
    EXPECT_STREQ (state.getString ("t"), "text");

    // getList returns by value, so changing the copy leaves the stored list as it was.
    auto copy = state.getList ("l");
    ASSERT_EQ (copy.size(), 3u);
    EXPECT_EQ (copy[2], 3.0);
    copy[0] = 99.0;
    EXPECT_EQ (state.getList ("l")[0], 1.0);   // a copy, not the stored list
}

TEST (PatcherState, MovedPayloadsAreTakenOverAndLeaveTheSourceEmpty)
{
    PatcherState state;

    // The record takes over a 3-byte malloc'd block. After the move, the source must be reset to
    // null data, zero size and a default type, so the block has a single owner.
    DataBufferRecord buffer ({ DataType::Float32AudioBuffer, 2, 48000.0 }, 3, mallocBytes ("abc"));
    state.add ("buffer", std::move (buffer));
    EXPECT_EQ (buffer.data, nullptr);
    EXPECT_EQ (buffer.sizeInBytes, 0u);
    EXPECT_EQ (buffer.type, DataType {});

    // The result binds to auto&, so getDataBuffer returns a reference to the stored record.
    auto& stored = state.getDataBuffer ("buffer");
    EXPECT_EQ (stored.sizeInBytes, 3u);
    EXPECT_EQ (std::string (stored.data, 3), "abc");
    EXPECT_EQ (stored.type.channels, 2u);

    // After this move only two fields are checked: index goes back to -1 and data to null.
    DataRef ref;
    ref.index = 3;
    ref.owned = true;
    ref.data = mallocBytes ("xy");
    ref.sizeInBytes = 2;
    state.add ("ref", std::move (ref));
    EXPECT_EQ (ref.index, -1);
    EXPECT_EQ (ref.data, nullptr);
    EXPECT_EQ (state.getDataRefRecord ("ref").index, 3);

    // After the move the source's block pointer is null, and word3 reads back the 4 given to the
    // constructor.
    BlockRecord block (1, 2, mallocBytes ("z"), 4);
    state.add ("block", std::move (block));
    EXPECT_EQ (block.block, nullptr);
    EXPECT_EQ (state.getBlockRecord ("block").word3, 4u);

    // getOwnedBuffer hands the block to the caller and clears it from the entry, so the test must
    // free it itself.
    state.add ("owned", static_cast<void*> (mallocBytes ("owned")));
    void* taken = state.getOwnedBuffer ("owned");
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (state.getOwnedBuffer ("owned"), nullptr);   // the second call finds it gone
    std::free (taken);
}

TEST (PatcherState, AddNeverReplacesAndConsumesTheRefusedPayload)
{
    PatcherState state;
    state.add ("x", 1.0);
    // A second add under the same key is ignored, and the first value stays.
    state.add ("x", 2.0);
    EXPECT_EQ (state.getDouble ("x"), 1.0);

    DataBufferRecord second ({}, 4, mallocBytes ("late"));
    state.add ("x", std::move (second));           // freed at once (the leak checker would see it)
    EXPECT_EQ (second.data, nullptr);
    EXPECT_EQ (second.sizeInBytes, 0u);
    EXPECT_EQ (state.getDouble ("x"), 1.0);

    int destroyed = 0;
    // A refused owned object is destroyed at once, so the count reaches 1 before any state is
    // destroyed.
    state.add ("x", std::make_unique<CountingObject> (destroyed));
    EXPECT_EQ (destroyed, 1);

    state.add ("object", std::make_unique<CountingObject> (destroyed));
    // getOwnedObject moves the object out, and a second call finds null. The object dies only when
    // the returned pointer is reset, making the count 2.
    auto object = state.getOwnedObject ("object");
    EXPECT_NE (object, nullptr);
    EXPECT_EQ (state.getOwnedObject ("object"), nullptr);
    object.reset();
    EXPECT_EQ (destroyed, 2);

    {
        PatcherState scoped;
        scoped.add ("object", std::make_unique<CountingObject> (destroyed));
    }

    EXPECT_EQ (destroyed, 3);   // destroyed with its state
}

TEST (PatcherState, GetterOfTheWrongKindOrAMissingKeyRaisesAndLeavesNone)
{
    PatcherState state;
    EXPECT_TRUE (state.isEmpty());

    // The non-const getter on a missing key leaves a none entry behind before it raises. The state
    // is therefore no longer empty, even though it holds no value.
    expectBadVariantAccess ([&] { state.getDouble ("missing"); });
    EXPECT_TRUE (state.containsValue ("missing"));
    EXPECT_FALSE (state.isEmpty());
    EXPECT_EQ (stateToJsonText (state), "null");   // a none entry is not written

    state.add ("f", 0.5f);
    expectBadVariantAccess ([&] { state.getDouble ("f"); });   // no conversion between kinds
    EXPECT_EQ (state.getFloat ("f"), 0.5f);

    expectBadVariantAccess ([&] { state.getString ("f"); });
    expectBadVariantAccess ([&] { state.getList ("f"); });
    expectBadVariantAccess ([&] { state.getDataBuffer ("f"); });
    expectBadVariantAccess ([&] { state.getOwnedBuffer ("f"); });
}

TEST (PatcherState, CreatingSubStateReplacesAnyOtherValue)
{
    PatcherState state;
    // Calling the getter creates the sub-state even though its result is unused.
    state.getSubState ("sub");
    EXPECT_FALSE (state.isEmpty());
    EXPECT_TRUE (static_cast<PatcherState&> (state.getSubState ("sub")).isEmpty());

    state.add ("n", 1.0);
    // The double under "n" is replaced by an empty sub-state, so afterwards the double getter
    // raises.
    auto& sub = state.getSubState ("n");
    EXPECT_TRUE (sub.isEmpty());
    expectBadVariantAccess ([&] { state.getDouble ("n"); });

    sub.add ("inner", 2.0);
    EXPECT_EQ (state.getSubState ("n").getDouble ("inner"), 2.0);   // the same sub-state again
    EXPECT_EQ (&state.getSubState ("n"), &sub);

    state.add ("sibling", 3.0);   // a new sibling does not move a sub-state
    EXPECT_EQ (sub.getDouble ("inner"), 2.0);
}

TEST (PatcherState, ReadOnlyFormsCreateNoKeyOrIndex)
{
    PatcherState state;
    // readOnly selects the const overloads, which look keys up without inserting.
    const PatcherState& readOnly = state;
    state.add ("n", 1.0);
    state.getSubStateAt ("list", 0).add ("a", 1.0);

    expectMissingKey ([&] { readOnly.getSubState ("missing"); });
    expectMissingKey ([&] { readOnly.getSubStateAt ("missing", 0); });
    EXPECT_FALSE (state.containsValue ("missing"));

    // A key of another kind raises bad_variant_access in the const form too, and the stored double
    // is left as it was.
    expectBadVariantAccess ([&] { readOnly.getSubState ("n"); });
    expectBadVariantAccess ([&] { readOnly.getSubStateAt ("n", 0); });
    EXPECT_EQ (state.getDouble ("n"), 1.0);

    // Index 1 was never created under "list", so the const form reports a missing key.
    expectMissingKey ([&] { readOnly.getSubStateAt ("list", 1); });
    EXPECT_EQ (readOnly.getSubStateAt ("list", 0).getDouble ("a"), 1.0);
    // The expected text writes 1.0 with its decimal point and puts "list" before "n".
    EXPECT_EQ (stateToJsonText (state), R"({"list":[{"a":1.0}],"n":1.0})");
}

TEST (PatcherState, CreatingSubStateAtTurnsAnyValueIntoAnIndexMap)
{
    PatcherState state;
    state.add ("k", 5.0);
    // Asking for index 2 under a key that holds a double replaces the double with indexed
    // sub-states.
    state.getSubStateAt ("k", 2).add ("x", 1.0);
    expectBadVariantAccess ([&] { state.getDouble ("k"); });
    EXPECT_TRUE (state.getSubStateAt ("k", 2).containsValue ("x"));

    // The indices it skipped are written as empty sub-states.
    EXPECT_EQ (stateToJsonText (state), R"({"k":[null,null,{"x":1.0}]})");
}

TEST (PatcherState, TheEmptyTextIsAValidKey)
{
    PatcherState state;
    state.add ("", 4.0);
    EXPECT_TRUE (state.containsValue (""));
    EXPECT_EQ (state.getDouble (""), 4.0);
    EXPECT_EQ (stateToJsonText (state), R"({"":4.0})");
}

TEST (PatcherState, DummyPresetDiffersOnlyInIsDummy)
{
    DummyPreset dummy;
    // Called through a PatcherState reference, isDummy still reports true for a DummyPreset.
    PatcherState& asState = dummy;
    EXPECT_TRUE (asState.isDummy());
    EXPECT_FALSE (PatcherState().isDummy());
    EXPECT_TRUE (dummy.isEmpty());
    dummy.add ("x", 1.0);
    EXPECT_EQ (dummy.getDouble ("x"), 1.0);
}

TEST (ValueHolder, ResetLeavesNoValueWhichIsNotNone)
{
    ValueHolder none;
    EXPECT_EQ (none.getType(), ValueHolder::Type::none);

    // OwnedBlock takes over the 8 malloc'd bytes, and the holder's kind becomes ownedBuffer.
    ValueHolder holder (OwnedBlock (std::malloc (8)));
    EXPECT_EQ (holder.getType(), ValueHolder::Type::ownedBuffer);
    holder.reset();   // frees the block
    EXPECT_FALSE (holder.hasValue());
    // After reset there is no value at all, which differs from none, so even getType raises.
    expectBadVariantAccess ([&] { holder.getType(); });
    expectBadVariantAccess ([&] { holder.getOwnedBuffer(); });

    holder.getSubState().add ("a", 1.0);   // no value at all also turns into a sub-state
    EXPECT_EQ (holder.getType(), ValueHolder::Type::subState);

    // Moving the holder carries its sub-state into the new holder.
    ValueHolder moved (std::move (holder));
    EXPECT_EQ (moved.getHeldSubState().getDouble ("a"), 1.0);
}

//==============================================================================
TEST (CopyPatcherState, CarriesNumbersListsBuffersAndSubStatesOnly)
{
    PatcherState source;
    source.add ("f", 0.1f);
    source.add ("d", 2.5);
    source.add ("u32", std::uint32_t (3));
    source.add ("u64", std::uint64_t (4));
    source.add ("l", list { 1.0, -1.0 });
    // Text, signed integer, bool and Word64 entries are all expected to be left out of the copy.
    source.add ("t", "not carried");
    source.add ("i", std::int64_t (1));
    source.add ("b", true);
    source.add ("w", Word64 { 1 });
    // The three bytes include a NUL, so the string is built with an explicit length.
    source.add ("buf", DataBufferRecord ({ DataType::Float64AudioBuffer, 1, 44100.0 }, 3, mallocBytes (std::string ("\0\1\2", 3))));
    source.getSubState ("sub").add ("x", 1.0);
    source.getSubState ("sub").add ("t", "dropped too");
    source.getSubStateAt ("idx", 0).add ("y", 2.0);
    // Index 1 is created empty, and the copy must still answer for it.
    source.getSubStateAt ("idx", 1);

    PatcherState destination;
    copyPatcherState (source, destination);

    EXPECT_EQ (destination.getFloat ("f"), 0.1f);
    EXPECT_EQ (destination.getDouble ("d"), 2.5);
    EXPECT_EQ (destination.getUInt32 ("u32"), 3u);
    EXPECT_EQ (destination.getUInt64 ("u64"), 4u);
    EXPECT_EQ (destination.getList ("l")[1], -1.0);
    for (const char* key : { "t", "i", "b", "w" })
        EXPECT_FALSE (destination.containsValue (key)) << key;

    auto& buffer = destination.getDataBuffer ("buf");
    auto& original = source.getDataBuffer ("buf");
    // Different pointers show that the bytes were duplicated and not shared.
    EXPECT_NE (buffer.data, original.data);
    EXPECT_EQ (std::string (buffer.data, 3), std::string ("\0\1\2", 3));
    EXPECT_EQ (buffer.type, original.type);

    EXPECT_EQ (destination.getSubState ("sub").getDouble ("x"), 1.0);
    EXPECT_FALSE (destination.getSubState ("sub").containsValue ("t"));
    EXPECT_EQ (destination.getSubStateAt ("idx", 0).getDouble ("y"), 2.0);
    // The const form is used so that this check cannot itself create index 1 if the copy lacked
    // it.
    EXPECT_TRUE (static_cast<const PatcherState&> (destination).getSubStateAt ("idx", 1).isEmpty());

    source.getSubState ("sub").add ("later", 1.0);   // the copy is independent
    EXPECT_FALSE (destination.getSubState ("sub").containsValue ("later"));
}

TEST (CopyPatcherState, KeepsTheDestinationsValuesAndMergesSubStates)
{
    PatcherState source;
    source.add ("a", 1.0);
    source.getSubState ("sub").add ("x", 1.0);
    source.getSubState ("sub").add ("y", 1.0);

    PatcherState destination;
    // The destination already holds "a" and sub-state "x". The copy keeps both and only adds what
    // is missing, such as "y".
    destination.add ("a", 9.0);
    destination.getSubState ("sub").add ("x", 9.0);

    copyPatcherState (source, destination);
    EXPECT_EQ (destination.getDouble ("a"), 9.0);
    EXPECT_EQ (destination.getSubState ("sub").getDouble ("x"), 9.0);
    EXPECT_EQ (destination.getSubState ("sub").getDouble ("y"), 1.0);
}

TEST (CopyPatcherState, TextOnlyGivesAnEmptyCopy)
{
    PatcherState source;
    // The source holds only a text entry, which the copy drops, so nothing arrives.
    source.add ("__presetid", "zarvo");
    PatcherState destination;
    copyPatcherState (source, destination);
    EXPECT_TRUE (destination.isEmpty());
}

TEST (CopyPatcherState, AGapInTheIndexIsAnEmptySubStateInTheCopyAndTheText)
{
    // Built through the API with indices 0 and 2 only: writing and copying both treat the
    // missing 1 as an empty sub-state, so the copy, the text and its read-back agree.
    PatcherState source;
    source.getSubStateAt ("k", 0).add ("zero", 0.0);
    source.getSubStateAt ("k", 2).add ("two", 2.0);
    source.getSubStateAt ("sparse", 3).add ("three", 3.0);

    const std::string expected = R"({"k":[{"zero":0.0},null,{"two":2.0}],"sparse":[null,null,null,{"three":3.0}]})";
    EXPECT_EQ (stateToJsonText (source), expected);

    PatcherState copy;
    copyPatcherState (source, copy);
    EXPECT_EQ (stateToJsonText (copy), expected);
    EXPECT_EQ (copy.getSubStateAt ("k", 2).getDouble ("two"), 2.0);
    EXPECT_TRUE (copy.getSubStateAt ("k", 1).isEmpty());

    // Reading the text back and writing it again gives the same text, so a null inside an array
    // reads back as an empty sub-state.
    EXPECT_EQ (stateToJsonText (*stateFromJsonText (expected)), expected);
}

TEST (CopyPatcherState, AFarIndexIsCopiedWithoutTheGapBeforeIt)
{
    // A patch that uses ids as indices: the copy holds the sub-states the source holds, and
    // reads a gap as the source does, as an empty sub-state.
    const auto far = std::uint64_t (1) << 40;
    PatcherState source;
    // Filling the gap up to 2^40 would need about a trillion slots. Instead the copy holds just
    // the 2 sub-states and reports far as the last index.
    source.getSubStateAt ("voices", 3).add ("id", 3.0);
    source.getSubStateAt ("voices", far).add ("id", 2.0);

    PatcherState copy;
    copyPatcherState (source, copy);
    EXPECT_EQ (copy.getEntries().at (String ("voices")).getIndexedSubStates().size(), 2u);
    EXPECT_EQ (copy.getEntries().at (String ("voices")).getLastIndex(), far);
    EXPECT_EQ (copy.getSubStateAt ("voices", 3).getDouble ("id"), 3.0);
    EXPECT_EQ (copy.getSubStateAt ("voices", far).getDouble ("id"), 2.0);
    // Index 7 was never set, yet it reads as an empty sub-state.
    EXPECT_TRUE (copy.getSubStateAt ("voices", 7).isEmpty());
}

TEST (CopyPatcherState, RefusesAHostileNestingDepth)
{
    PatcherState source;
    PatcherStateInterface* level = &source;

    // Counting the root as level 1, the loop adds maxStateDepth - 1 nested levels. For example,
    // with a limit of 3 the loop runs twice, and the leaf sits in the level-3 state.
    for (int i = 1; i < maxStateDepth; ++i)
        level = &level->getSubState ("s");

    level->add ("leaf", 1.0);

    PatcherState allowed;
    copyPatcherState (source, allowed);   // exactly the limit
    EXPECT_NO_THROW (stateToJsonText (source));

    level->getSubState ("s").add ("leaf", 1.0);   // one level more
    PatcherState refused;
    // Once the limit is passed by one level, both copying and writing raise StateDepthError.
    EXPECT_THROW (copyPatcherState (source, refused), StateDepthError);
    EXPECT_THROW (stateToJsonText (source), StateDepthError);
}
