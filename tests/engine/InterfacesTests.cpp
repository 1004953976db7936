/*
 * Tests for the engine's patcher interface defaults, using a NullPatcher that outputs silence and
 * has no parameters, a PatcherStateDummy that stores nothing, and the move behaviour of the data
 * records. Two small subclasses override a few virtuals and record what they receive. This shows
 * how the inherited defaults, such as normalised parameter setting and initialising from a state,
 * are built on the operations a patcher must provide.
 */
#include "engine/interfaces/EngineInterface.h"
#include "engine/events/EventHandler.h"
#include "engine/core/NullPatcher.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/core/PatcherChangedHandler.h"
#include "engine/state/PatcherStateDummy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Zarvo;

TEST (NullPatcher, WritesZerosToEveryGivenOutputAndReadsNoInput)
{
    NullPatcher patcher;
    EXPECT_EQ (patcher.getSampleRate(), 0);
    EXPECT_EQ (patcher.getMaxBlockSize(), 0u);

    // After preparation the getters echo the rate and block size passed in; before it, both read
    // zero.
    patcher.prepareToProcess (48000, 64, true);
    EXPECT_EQ (patcher.getSampleRate(), 48000);
    EXPECT_EQ (patcher.getMaxBlockSize(), 64u);

    for (Index channels : { Index (2), Index (3) })
    {
        // Every output starts at 1.0, so any sample that process leaves untouched fails the check;
        // the three-channel run shows it clears more channels than the two it reports.
        std::vector<std::vector<double>> out (channels, std::vector<double> (64, 1.0));
        std::vector<double*> outPtrs;
        for (auto& c : out)
            outPtrs.push_back (c.data());

        patcher.process (nullptr, 0, outPtrs.data(), channels, 64);

        for (auto& c : out)
            for (auto v : c)
                ASSERT_EQ (v, 0.0);
    }

    // Reports two outputs, whatever channel count process was handed.
    EXPECT_EQ (patcher.getNumOutputChannels(), 2u);
    EXPECT_EQ (patcher.getNumInputChannels(), 0u);
    EXPECT_EQ (patcher.getNumParameters(), 0u);
    EXPECT_STREQ (patcher.resolveTag (123), "");
    EXPECT_EQ (patcher.getProbingData(), nullptr);
    EXPECT_EQ (patcher.getNormalizedParameterValue (0), 0);
}

TEST (ParameterInfo, UnknownIndexLeavesTheDefaults)
{
    NullPatcher patcher;
    ParameterInfo info;
    // Index 5 is past the null patcher's zero parameters, so info keeps the values a default
    // ParameterInfo holds.
    patcher.getParameterInfo (5, &info);

    EXPECT_EQ (info.type, 0);
    EXPECT_EQ (info.ioType, 2);
    EXPECT_EQ (info.min, 0);
    EXPECT_EQ (info.max, 1);
    EXPECT_EQ (info.exponent, 1);
    EXPECT_EQ (info.signalIndex, -1);
    EXPECT_FALSE (info.visible);
    EXPECT_EQ (info.enumValues, nullptr);
    EXPECT_STREQ (info.displayName, "");
    EXPECT_STREQ (info.unit, "");
}

namespace
{
    /** Maps normalised 0.25 to 5 and records what it was set to. */
    struct ScalingPatcher : NullPatcher
    {
        // -1 means never set, a value the test never passes.
        double lastValue = -1, lastTime = -1;
        int initializeCalls = 0;

        void setParameterValue (ParameterIndex, number v, MillisecondTime t) override { lastValue = v; lastTime = t; }
        // Scales by 20, so normalised 0.25 becomes 5.
        number convertFromNormalizedParameterValue (ParameterIndex, number n) const override { return n * 20; }
        void initialize() override { ++initializeCalls; }
    };

    struct CountingState : PatcherStateDummy
    {
        // Mutable so the const containsValue can count as well; any read made by
        // initializeWithState leaves the count above zero.
        mutable int reads = 0;
        double getDouble (const char*) override { ++reads; return 0; }
        bool containsValue (const char*) const override { ++reads; return false; }
    };
}

TEST (PatcherInterfaceImpl, DefaultsBuildOnTheRequiredOperations)
{
    ScalingPatcher patcher;
    // The inherited default turns 0.25 into 5 through convertFromNormalizedParameterValue (0.25 *
    // 20) and passes the time 12.0 through unchanged to setParameterValue.
    patcher.setNormalizedParameterValue (0, 0.25, 12.0);
    EXPECT_EQ (patcher.lastValue, 5);
    EXPECT_EQ (patcher.lastTime, 12.0);

    CountingState state;
    // The default calls initialize once and reads nothing from the given state.
    patcher.initializeWithState (state);
    EXPECT_EQ (patcher.initializeCalls, 1);
    EXPECT_EQ (state.reads, 0);

    EXPECT_EQ (patcher.getNumDataRefs(), 0u);
    EXPECT_EQ (patcher.getDataRef (0), nullptr);
    EXPECT_FALSE (patcher.requiresExactBlockSize());
    EXPECT_EQ (patcher.constrainParameterValue (0, 42.0), 42.0);
}

TEST (PatcherInterfaceImpl, DestroyDeletesThroughTheVirtualDestructor)
{
    // Static, so the local struct's destructor can reach it without a capture.
    static int destroyed = 0;
    struct Counted : NullPatcher { ~Counted() override { ++destroyed; } };

    {
        // Leaving the scope deletes through the base pointer; a count of one shows the derived
        // destructor ran.
        UniquePatcherInterfacePtr owned (new Counted());
    }
    EXPECT_EQ (destroyed, 1);
}

TEST (PatcherStateDummy, StoresNothing)
{
    PatcherStateDummy dummy;
    EXPECT_TRUE (dummy.isEmpty());
    // Every sub-state lookup, const or not, hands back the dummy itself.
    EXPECT_EQ (&dummy.getSubState ("a"), &dummy);
    EXPECT_EQ (&dummy.getSubStateAt ("a", 3), &dummy);
    const PatcherStateDummy& readOnly = dummy;
    EXPECT_EQ (&readOnly.getSubState ("a"), &dummy);
    EXPECT_EQ (&readOnly.getSubStateAt ("a", 1), &dummy);

    dummy.add ("x", 1.0);
    dummy.add ("t", "text");
    dummy.add ("buffer", std::malloc (16)); // taken over and freed, not leaked

    // The record owns an 8-byte block, typed as a two-channel audio buffer at 48000.
    DataBufferRecord record (DataType { DataType::Float32AudioBuffer, 2, 48000 }, 8, static_cast<char*> (std::malloc (8)));
    dummy.add ("data", std::move (record));
    // add takes the record by move, leaving it with null data, zero size and an untyped type.
    EXPECT_EQ (record.data, nullptr);
    EXPECT_EQ (record.sizeInBytes, 0u);
    EXPECT_EQ (record.type.type, DataType::Untyped);

    EXPECT_FALSE (dummy.containsValue ("x"));
    EXPECT_EQ (dummy.getDouble ("x"), 0);
    EXPECT_EQ (dummy.getFloat ("x"), 0);
    EXPECT_EQ (dummy.getUInt64 ("x"), 0u);
    EXPECT_FALSE (dummy.getBool ("x"));
    EXPECT_EQ (dummy.getOwnedBuffer ("buffer"), nullptr);
    EXPECT_EQ (dummy.getOwnedObject ("o"), nullptr);
    EXPECT_STREQ (dummy.getString ("t"), "");
    EXPECT_EQ (dummy.getList ("l").size(), 0u);
    // Any key yields the same shared data buffer object.
    EXPECT_EQ (&dummy.getDataBuffer ("a"), &dummy.getDataBuffer ("b"));
    EXPECT_EQ (dummy.getDataRefRecord ("a").index, -1);
    EXPECT_EQ (dummy.getBlockRecord ("a").block, nullptr);

    // A block left in a handed-out record is freed with the dummy.
    dummy.getDataBuffer ("a").data = static_cast<char*> (std::malloc (4));
    dummy.getBlockRecord ("a").block = std::malloc (4);
}

TEST (DataRecords, MovesLeaveTheSourceEmpty)
{
    auto* block = static_cast<char*> (std::malloc (4));
    DataRef ref;
    ref.name = "table";
    ref.data = block;
    ref.owned = true;
    ref.index = 3;
    ref.type.type = DataType::TypedArray;

    // Moving carries the data and type over and resets the source to null data, index -1 and not
    // owned.
    DataRef moved (std::move (ref));
    EXPECT_EQ (ref.data, nullptr);
    EXPECT_EQ (ref.index, -1);
    EXPECT_FALSE (ref.owned);
    EXPECT_EQ (moved.data, block);
    EXPECT_EQ (moved.type.type, DataType::TypedArray);

    BlockRecord blockRecord (1, 2, std::malloc (8), 4);
    BlockRecord movedBlock (std::move (blockRecord));
    EXPECT_EQ (blockRecord.block, nullptr);
    EXPECT_EQ (movedBlock.word3, 4u);
}
