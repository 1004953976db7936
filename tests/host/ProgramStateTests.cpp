/*
 * Exercises program selection and host state on the processor. Program 0 is the construction state
 * and later indices are the compiled presets. Saved state is JSON text ending in one zero byte.
 * Loading happens in applyState, which reports host parameter changes before it returns and, on
 * any malformed input, changes nothing and returns a message. Further checks load deeply nested
 * text at a bounded cost, save and load repeatedly while another thread runs blocks, and serve a
 * request at once once blocks have stopped after a release or a fresh prepare.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestProcessor.h"
#include "engine/state/StateJson.h"
#include "host/processor/EmbeddedData.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/NestedText.h"

using namespace VornaskTest;

namespace
{
// Copies every byte of the saved block, including the trailing zero, so comparisons cover the
// exact bytes.
std::string stateText (Zarvo::JuceAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Values come in the order getParameters returns them, so two snapshots compare position by
// position.
std::vector<float> hostValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
} // namespace

TEST (Programs, InitialStateThenTheCompiledPresets)
{
    auto processor = CustomAudioProcessor::create();
    EXPECT_EQ (processor->getNumPrograms(), 2);
    EXPECT_EQ (processor->getProgramName (0), "inital");
    EXPECT_EQ (processor->getProgramName (1), "Vornask");
    // Indices outside 0..1 give an empty name rather than failing.
    EXPECT_EQ (processor->getProgramName (2), "");
    EXPECT_EQ (processor->getProgramName (-1), "");
    EXPECT_EQ (processor->getCurrentProgram(), 0);
}

TEST (Programs, WithoutPresetsThereIsOneUnnamedProgram)
{
    // A null, an empty array and an empty object each leave one unnamed program, and none writes
    // to stderr.
    for (const auto& presets : { nlohmann::json(), nlohmann::json::array(), nlohmann::json::object() })
    {
        testing::internal::CaptureStderr();
        CustomAudioProcessor processor (Zarvo::embeddedPatchDescription(), presets, Zarvo::BinaryDataImpl ({}));
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

        EXPECT_EQ (processor.getNumPrograms(), 1);
        EXPECT_EQ (processor.getProgramName (0), "");
        processor.setCurrentProgram (0);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
    }
}

TEST (Programs, AnUnreadablePresetListIsReportedAndLeavesOneProgram)
{
    testing::internal::CaptureStderr();
    CustomAudioProcessor processor (Zarvo::embeddedPatchDescription(), nlohmann::json::array ({ { { "preset", {} } } }),
                                    Zarvo::BinaryDataImpl ({}));
    // rfind with position 0 matches only at the start, so this checks that stderr begins with the
    // message.
    EXPECT_EQ (testing::internal::GetCapturedStderr().rfind ("exception reading presets json ", 0), 0u);
    EXPECT_EQ (processor.getNumPrograms(), 1);
}

TEST (Programs, SelectingAPresetAppliesItAtTheNextBlockWithReports)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);

    auto& dry = hostParameter (*processor, "Dry");
    ParameterRecorder recorder (dry);

    // The index is stored at once, but Dry moves only after a block has applied the preset and the
    // reports have been dispatched.
    processor->setCurrentProgram (1);
    EXPECT_EQ (processor->getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ (dry.getValue(), 0.5f);

    processSilentBlocks (*processor, 1);
    processor->dispatchPendingEvents();

    EXPECT_FLOAT_EQ (dry.getValue(), 1.0f);
    // Exactly one value report, bracketed by gesture begin and end.
    EXPECT_EQ (recorder.count (ParameterRecorder::Call::value), 1);
    EXPECT_TRUE (recorder.eachValueBetweenGestures());

    // Program 0 brings the state of construction back.
    recorder.calls.clear();
    processor->setCurrentProgram (0);
    processSilentBlocks (*processor, 1);
    processor->dispatchPendingEvents();
    EXPECT_FLOAT_EQ (dry.getValue(), 0.5f);
    EXPECT_EQ (recorder.count (ParameterRecorder::Call::value), 1);

    // An index past the presets is remembered and applies nothing.
    processor->setCurrentProgram (2);
    EXPECT_EQ (processor->getCurrentProgram(), 2);
    processSilentBlocks (*processor, 1);
    processor->dispatchPendingEvents();
    EXPECT_FLOAT_EQ (dry.getValue(), 0.5f);
}

//==============================================================================
TEST (HostState, TextWithOneZeroByteThatRoundTripsToTheSameBytes)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);
    hostParameter (*processor, "Sub-2").setValueNotifyingHost (0.75f);
    // One block lets the engine take the set value before the state is saved.
    processSilentBlocks (*processor, 1);

    const auto first = stateText (*processor);
    ASSERT_FALSE (first.empty());
    EXPECT_EQ (first.back(), '\0');
    // The zero byte appears only as the last character.
    EXPECT_EQ (first.find ('\0'), first.size() - 1);
    EXPECT_NE (first.find (R"("Sub-2":{"value":0.75})"), std::string::npos);
    EXPECT_NE (first.find (R"("__presetid":"zarvo")"), std::string::npos);

    auto other = makePreparedProcessor();
    startUp (*other);
    other->setStateInformation (first.data(), (int) first.size());
    // A second processor loaded from the text saves identical bytes.
    EXPECT_EQ (stateText (*other), first);
    EXPECT_FLOAT_EQ (hostParameter (*other, "Sub-2").getValue(), 0.75f);

    // The same text without its zero byte is accepted too.
    auto third = makePreparedProcessor();
    startUp (*third);
    // Passing one byte fewer leaves out the zero terminator; the saved result is still the same.
    third->setStateInformation (first.data(), (int) first.size() - 1);
    EXPECT_EQ (stateText (*third), first);
}

TEST (HostState, LoadingNotifiesTheHostBeforeItReturns)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);
    ParameterRecorder recorder (hostParameter (*processor, "Wave"));

    const std::string text = R"({"Wave":{"value":1}})";
    EXPECT_TRUE (processor->applyState (text.data(), (int) text.size()).wasOk());

    EXPECT_FLOAT_EQ (hostParameter (*processor, "Wave").getValue(), 1.0f);
    // The report is counted with no dispatchPendingEvents call, so applyState notifies the host
    // before it returns.
    EXPECT_EQ (recorder.count (ParameterRecorder::Call::value), 1);
    EXPECT_TRUE (recorder.eachValueBetweenGestures());
}

TEST (HostState, AMalformedStateChangesNothingAndSaysSo)
{
    // Several entries pair a valid SubMix with a bad later entry, so a refusal must also undo the
    // earlier, valid part.
    const char* const malformed[] = {
        "{\"Dry\":{\"value\":1}",                      // bad JSON
        "[1]",                                          // not a state
        "5",
        R"({"Dry":{"value":[1,"x"]}})",                 // a list of the wrong kinds
        R"({"SubMix":{"value":0.9},"Dry":{"value":"loud"}})",  // text for a number
        R"({"SubMix":{"value":0.9},"Range":{"amount":0.1}})",  // no "value"
        R"({"SubMix":{"value":0.9},"Range":0.1})",             // a number, not an entry
        R"({"__sps":{"HPF":{"binary":true,"data":"A"}}})",     // base64 that is not
    };

    auto processor = makePreparedProcessor();
    startUp (*processor);
    hostParameter (*processor, "Sub-1").setValueNotifyingHost (0.25f);
    processSilentBlocks (*processor, 1);
    processor->dispatchPendingEvents();

    const auto before = stateText (*processor);
    const auto valuesBefore = hostValues (*processor);

    std::vector<std::unique_ptr<ParameterRecorder>> recorders;
    for (auto* parameter : processor->getParameters())
        recorders.push_back (std::make_unique<ParameterRecorder> (*parameter));

    for (const auto* text : malformed)
    {
        SCOPED_TRACE (text);
        // The length includes the C string's terminator, matching how saved state ends.
        const auto result = processor->applyState (text, (int) std::strlen (text) + 1);
        EXPECT_TRUE (result.failed());
        EXPECT_FALSE (result.getErrorMessage().isEmpty());

        // The framework's own call swallows the failure; nothing may escape it.
        EXPECT_NO_THROW (processor->setStateInformation (text, (int) std::strlen (text)));

        // Blocks and a dispatch give any wrongly queued change time to surface before the state
        // and values are compared.
        processSilentBlocks (*processor, 2);
        processor->dispatchPendingEvents();

        EXPECT_EQ (stateText (*processor), before);
        EXPECT_EQ (hostValues (*processor), valuesBefore);
    }

    // No parameter saw any call across all the malformed inputs.
    for (auto& recorder : recorders)
        EXPECT_TRUE (recorder->calls.empty()) << recorder->parameter.getName (64);

    // The processor still takes a good state afterwards, with reports.
    const std::string good = R"({"Dry":{"value":0.125}})";
    EXPECT_TRUE (processor->applyState (good.data(), (int) good.size()).wasOk());
    EXPECT_FLOAT_EQ (hostParameter (*processor, "Dry").getValue(), 0.125f);
    EXPECT_EQ (recorders[0]->count (ParameterRecorder::Call::value), 1);
}

TEST (HostState, ADeeplyNestedStateIsRefusedSayingWhereAtACostThatStopsAtTheLimit)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);
    const auto before = stateText (*processor);

    // The check of the parameter entries reads the text too: neither may build the tree.
    const auto refuse = [&processor] (int levels, juce::String& message)
    {
        // Builds Dry's value as levels of nested {"a": ... } around 1, closed by a final brace.
        const auto text = R"({"Dry":)" + nestedText (levels, R"({"a":)", "1", "}") + "}";
        std::size_t allocations = 0;
        juce::Result result = juce::Result::ok();

        {
            ScopedAllocationCount counting;
            result = processor->applyState (text.data(), (int) text.size());
            allocations = counting.count();
        }

        message = result.getErrorMessage();
        return allocations;
    };

    juce::String message, deeperMessage;
    // Ten times deeper input must give the same message and the same allocation count, so work
    // stops at the limit and does not grow with the input.
    const auto allocations = refuse (100000, message);
    const auto deeperAllocations = refuse (1000000, deeperMessage);

    EXPECT_EQ (message, "state nesting deeper than 512 levels (at Dry/a/a/a/.../a/a/a/a)");
    EXPECT_EQ (deeperMessage, message);
    EXPECT_EQ (stateText (*processor), before);

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (deeperAllocations, allocations);
        // Allocations stay below four per allowed nesting level.
        EXPECT_LT (allocations, std::size_t (4 * Zarvo::maxStateJsonDepth));
    }
}

TEST (HostState, NoDataFailsAndAnEmptyStateChangesNothing)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);
    const auto before = stateText (*processor);

    // No data is a failure, while a "null" document (5 bytes with its terminator) and an empty
    // object both succeed and change nothing.
    EXPECT_TRUE (processor->applyState (nullptr, 0).failed());
    EXPECT_TRUE (processor->applyState ("null", 5).wasOk());
    EXPECT_TRUE (processor->applyState ("{}", 2).wasOk());
    EXPECT_EQ (stateText (*processor), before);
}

TEST (HostState, SavingAndLoadingWhileAudioRunsCostsNoBlockAndAppliesEachStateWhole)
{
    // Prepared for blocks of up to 85 ms, as hosts often prepare for more than they hand
    // over: however long a busy machine holds the audio thread off, each request still waits
    // for its next block.
    auto processor = makePreparedProcessor (testSampleRate, 4096);
    startUp (*processor);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    int silentBlocks = 0;
    std::size_t allocations = 0;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, testBlockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (64);
        // Counts only this thread's allocations and frees while it runs blocks.
        ScopedAllocationCount counting;

        for (int block = 0; ! stop.load() && block < 200000; ++block)
        {
            for (int i = 0; i < testBlockSize; ++i)
                buffer.setSample (0, i, 0.5f * std::sin (0.03f * (float) (block * testBlockSize + i))),
                buffer.setSample (1, i, buffer.getSample (0, i));

            midi.clear();
            // A controller change on every seventh block keeps controller traffic going while
            // states are saved and loaded.
            if (block % 7 == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 0, block % 128), 0);

            processor->processBlock (buffer, midi);
            blocks.fetch_add (1);

            // Every state keeps some of the dry tone: only a block that was not run is silent.
            if (buffer.getMagnitude (0, 0, testBlockSize) == 0.0f)
                ++silentBlocks;
        }

        allocations = counting.allocationsAndFrees();
    });

    const std::string presets[] = { R"({"Dry":{"value":0.25},"Wave":{"value":1},"HighPassFilter":{"value":0.5}})",
                                    R"({"Dry":{"value":0.75},"Wave":{"value":0},"HighPassFilter":{"value":0.2}})" };

    // Waits for the audio thread to be running before requesting states.
    while (blocks.load() < 10)
        std::this_thread::yield();

    const auto blocksBefore = blocks.load();

    // Enough rounds that many of them overlap blocks, however the threads are scheduled.
    for (int round = 0; round < 5000 && (round < 400 || blocks.load() < blocksBefore + 2000); ++round)
    {
        // Rounds alternate between the two presets. The loop runs at least 400 rounds and
        // continues until 2000 blocks have passed since the start, capped at 5000 rounds.
        const auto& text = presets[round % 2];
        ASSERT_TRUE (processor->applyState (text.data(), (int) text.size()).wasOk()) << round;

        juce::MemoryBlock saved;
        ASSERT_TRUE (processor->getState (saved).wasOk()) << round;
        // The string stops at the saved zero byte, so parse sees only the JSON text.
        const auto document = nlohmann::json::parse (std::string (static_cast<const char*> (saved.getData())));
        // Each saved state holds every value of the preset just loaded, never a mix of the two.
        EXPECT_EQ (document["Dry"]["value"], round % 2 == 0 ? 0.25 : 0.75) << round;
        EXPECT_EQ (document["Wave"]["value"], round % 2 == 0 ? 1.0 : 0.0) << round;
        EXPECT_EQ (document["HighPassFilter"]["value"], round % 2 == 0 ? 0.5 : 0.2) << round;

        processor->dispatchPendingEvents();
    }

    stop.store (true);
    audio.join();

    EXPECT_GT (blocks.load(), blocksBefore);
    EXPECT_EQ (processor->getNumFailedBlocks(), 0);
    // Every state keeps some dry signal, so a silent block means a block was skipped.
    EXPECT_EQ (silentBlocks, 0) << "blocks were dropped for a state request";

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u) << "the audio thread allocated";
    }
}

TEST (HostState, AStateLoadedAfterTheDeviceStoppedIsServedAtOnce)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);
    auto& engine = processor->getCoreObject().getEngine();

    // A device thread plays a block, then the device stops (or is prepared anew).
    for (const bool releaseFirst : { true, false })
    {
        SCOPED_TRACE (releaseFirst ? "released" : "prepared again");
        // A separate thread plays one block, so the engine records blocks as running.
        std::thread device ([&] { processSilentBlocks (*processor, 1); });
        device.join();
        ASSERT_TRUE (engine.getStateRequests().blocksAreRunning());

        if (releaseFirst)
            processor->releaseResources();
        else
            processor->prepareToPlay (testSampleRate, testBlockSize);

        // After a release or a fresh prepare, the engine no longer counts blocks as running.
        EXPECT_FALSE (engine.getStateRequests().blocksAreRunning());

        const std::string text = R"({"Dry":{"value":0.5}})";
        // With no blocks running, the request is served straight away instead of waiting for a
        // block.
        EXPECT_TRUE (processor->applyState (text.data(), (int) text.size()).wasOk());
        EXPECT_EQ (nlohmann::json::parse (stateText (*processor).c_str())["Dry"]["value"], 0.5);
        // Prepares again so the next iteration starts from a prepared processor.
        processor->prepareToPlay (testSampleRate, testBlockSize);
    }
}
