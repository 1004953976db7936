/*
 * Checks how engine-side parameter changes reach the host through the JUCE parameters. Start-up is
 * silent, and a MIDI change arrives as one value inside a begin/end gesture. A parameter whose
 * meta sets notify to false is reported only on preset changes, and two changes in one report
 * interval arrive as the latest. A host change is not echoed, latency messages update the latency
 * once, and no stale report survives many state loads or a patcher swap. Reports reach listeners
 * only when dispatchPendingEvents runs on the test thread, so each test processes blocks, then
 * drains, then inspects what its ParameterRecorder objects saw.
 */
#include <gtest/gtest.h>

#include "TestProcessor.h"
#include "host/processor/EmbeddedData.h"
#include "engine/state/PatcherState.h"
#include "patch/zarvomatic.h"

using namespace VornaskTest;

namespace
{
// These are the parameters expected to follow controller 0; the MIDI test attaches one recorder to
// each.
const char* const controlledByMidi[] = { "SubMix", "Sub-2", "Sub-1", "Range" };

/** A copy of the patch's whole state: loading it reports every parameter. */
std::unique_ptr<Zarvo::PatcherState> copyOfState (Zarvo::CoreObject& core)
{
    // The copy is a fresh state, owned by the caller and filled from the core's current patcher
    // state.
    auto copy = std::make_unique<Zarvo::PatcherState>();
    Zarvo::copyPatcherState (*core.getPatcherState(), *copy);
    return copy;
}
} // namespace

TEST (HostReports, StartUpSetsValuesWithoutTellingTheHost)
{
    auto processor = makePreparedProcessor();
    // The recorders attach before startUp, so anything the start-up block reports would be caught.
    std::vector<std::unique_ptr<ParameterRecorder>> recorders;
    for (auto* parameter : processor->getParameters())
        recorders.push_back (std::make_unique<ParameterRecorder> (*parameter));

    startUp (*processor);

    for (auto& recorder : recorders)
        EXPECT_TRUE (recorder->calls.empty()) << recorder->parameter.getName (64);

    // The value still arrives: Range reads 0.32 after start-up even though no listener heard of
    // it.
    EXPECT_FLOAT_EQ (hostParameter (*processor, "Range").getValue(), 0.32f);
}

TEST (HostReports, AMidiChangeReachesListenersOnceBetweenGestures)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);

    std::vector<std::unique_ptr<ParameterRecorder>> recorders;
    for (auto* id : controlledByMidi)
        recorders.push_back (std::make_unique<ParameterRecorder> (hostParameter (*processor, id)));
    // Dry is not driven by controller 0, so it must stay silent.
    ParameterRecorder dry (hostParameter (*processor, "Dry"));

    // One block carries the change and one drain delivers it.
    processSilentBlocks (*processor, 1, controllerZero (100));
    processor->dispatchPendingEvents();
    // Nothing further comes from the same change in later blocks.
    processSilentBlocks (*processor, 10);
    processor->dispatchPendingEvents();

    for (auto& recorder : recorders)
    {
        SCOPED_TRACE (recorder->parameter.getName (64).toStdString());
        EXPECT_EQ (recorder->count (ParameterRecorder::Call::value), 1);
        EXPECT_EQ (recorder->count (ParameterRecorder::Call::begin), 1);
        EXPECT_EQ (recorder->count (ParameterRecorder::Call::end), 1);
        EXPECT_TRUE (recorder->eachValueBetweenGestures());
        // With one begin, one value and one end in order, calls[1] is the value. Controller value
        // 100 gives 100 * 0.007874015748, about 0.7874.
        EXPECT_FLOAT_EQ (recorder->calls[1].newValue, (float) (100 * 0.007874015748));
    }

    EXPECT_TRUE (dry.calls.empty());
}

TEST (HostReports, AParameterThatDoesNotNotifyFollowsOnlyPresets)
{
    auto description = Zarvo::embeddedPatchDescription();
    // The meta is replaced in the description before the processor is built from it.
    description["parameters"][1]["meta"] = { { "notify", false } };    // SubMix, by position
    description["parameters"][2]["meta"] = { { "notify", "false" } };  // not a boolean: Range notifies

    // The processor is built from the edited description, the embedded presets and empty binary
    // data, then prepared the same way makePreparedProcessor does.
    CustomAudioProcessor processor (description, Zarvo::embeddedPresetList(), Zarvo::BinaryDataImpl ({}));
    processor.setPlayConfigDetails (2, 2, testSampleRate, testBlockSize);
    processor.prepareToPlay (testSampleRate, testBlockSize);
    startUp (processor);

    ParameterRecorder subMix (hostParameter (processor, "SubMix"));
    ParameterRecorder range (hostParameter (processor, "Range"));

    processSilentBlocks (processor, 1, controllerZero (90));
    processSilentBlocks (processor, 8);
    processor.dispatchPendingEvents();
    // SubMix followed controller 0 but, since it does not notify, told no listener.
    EXPECT_TRUE (subMix.calls.empty());
    EXPECT_EQ (range.count (ParameterRecorder::Call::value), 1);

    // Loading program 1 reports SubMix once even though it does not notify, and leaves it at 0.5.
    processor.setCurrentProgram (1);
    processSilentBlocks (processor, 1);
    processor.dispatchPendingEvents();
    EXPECT_EQ (subMix.count (ParameterRecorder::Call::value), 1);
    EXPECT_FLOAT_EQ (hostParameter (processor, "SubMix").getValue(), 0.5f);
}

TEST (HostReports, TwoChangesInOneReportIntervalArriveAsTheLatest)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);
    // Let the first flush after start-up pass, so the next two blocks share one interval.
    processSilentBlocks (*processor, 1);
    processor->dispatchPendingEvents();

    ParameterRecorder subMix (hostParameter (*processor, "SubMix"));
    // Values 10 and then 20 come in consecutive blocks of the same interval.
    processSilentBlocks (*processor, 1, controllerZero (10));
    processSilentBlocks (*processor, 1, controllerZero (20));
    processSilentBlocks (*processor, 10);
    processor->dispatchPendingEvents();

    ASSERT_GE (subMix.count (ParameterRecorder::Call::value), 1);
    // With every value between a begin and an end, the next-to-last call is the last value
    // reported. It must be 20 * 0.007874015748, not the earlier 10.
    EXPECT_FLOAT_EQ (subMix.calls[subMix.calls.size() - 2].newValue, (float) (20 * 0.007874015748));
    EXPECT_TRUE (subMix.eachValueBetweenGestures());
}

TEST (HostReports, AHostChangeIsNotEchoedBack)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);

    auto& lowPass = hostParameter (*processor, "LowPassFilter");
    ParameterRecorder recorder (lowPass);

    // This is a full host gesture. The recorder is then cleared, so only calls caused by later
    // processing remain.
    lowPass.beginChangeGesture();
    lowPass.setValueNotifyingHost (0.3f);
    lowPass.endChangeGesture();
    recorder.calls.clear();

    processSilentBlocks (*processor, 10);
    processor->dispatchPendingEvents();

    EXPECT_TRUE (recorder.calls.empty());
    // The host's value stands, and no report rewrites it.
    EXPECT_FLOAT_EQ (lowPass.getValue(), 0.3f);
}

TEST (HostReports, LatencyMessagesSetTheLatencyOnce)
{
    auto processor = makePreparedProcessor();

    // The listener counts only the audioProcessorChanged calls that flag a latency change.
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
        int latencyChanges = 0;
    } listener;
    processor->addListener (&listener);

    // Builds a message event with the latency tag and a number; the kind defaults to Number.
    auto message = [] (double value, std::int32_t kind = Zarvo::MessageEvent::Number)
    {
        Zarvo::MessageEvent event;
        event.tag = Zarvo::JuceAudioProcessor::latencyMessageTag;
        event.kind = kind;
        event.number = value;
        return event;
    };

    processor->handleMessageEvent (message (128.7));
    // 128.7 is truncated to 128 samples.
    EXPECT_EQ (processor->getLatencySamples(), 128);
    // 128.2 truncates to the same 128, and the Bang is not taken as a latency, so neither call
    // changes it.
    processor->handleMessageEvent (message (128.2));
    processor->handleMessageEvent (message (64.0, Zarvo::MessageEvent::Bang));
    EXPECT_EQ (processor->getLatencySamples(), 128);

    // Numbers that are no sample count are ignored.
    for (auto bad : { -1.0, 1.0e12, std::nan (""), std::numeric_limits<double>::infinity() })
        processor->handleMessageEvent (message (bad));
    EXPECT_EQ (processor->getLatencySamples(), 128);

    // The same kind of number under a different tag is not a latency message.
    auto other = message (32.0);
    other.tag = 0x1234;
    processor->handleMessageEvent (other);
    EXPECT_EQ (processor->getLatencySamples(), 128);

    // Only the first message changed the latency, so listeners heard of it once.
    EXPECT_EQ (listener.latencyChanges, 1);
    processor->removeListener (&listener);
}

TEST (HostReports, ManyStateLoadsWithoutADrainAndASwapLeaveControllerZeroReachingTheHost)
{
    // 23 loads nearly fill a queue sized for no parameters; 80 overflow one sized for the patch.
    for (const int loads : { 23, 80 })
    {
        for (const bool swap : { false, true })
        {
            SCOPED_TRACE (juce::String (loads) + (swap ? " loads and a swap" : " loads"));
            auto processor = makePreparedProcessor();
            startUp (*processor);
            auto& core = processor->getCoreObject();

            // Each load replaces the state with a full copy, with no drain in between to empty
            // what the loads report.
            for (int k = 0; k < loads; ++k)
                core.setPatcherState (copyOfState (core));

            if (swap)
            {
                ASSERT_TRUE (core.setPatcher (Zarvo::createPatcher()));
            }

            // One block and one drain deliver whatever the loads left behind before recording
            // starts.
            processSilentBlocks (*processor, 1);
            processor->dispatchPendingEvents();

            ParameterRecorder subMix (hostParameter (*processor, "SubMix"));
            processSilentBlocks (*processor, 1, controllerZero (100));
            processSilentBlocks (*processor, 8);
            processor->dispatchPendingEvents();

            EXPECT_FLOAT_EQ (hostParameter (*processor, "SubMix").getValue(), (float) (100 * 0.007874015748));
            // There is exactly one gesture: nothing left over from the loads or the swap adds a
            // second.
            EXPECT_EQ (subMix.count (ParameterRecorder::Call::begin), 1);
            EXPECT_TRUE (subMix.eachValueBetweenGestures());
        }
    }
}

TEST (HostReports, AReportOfThePatcherBeforeASwapDoesNotReachTheHost)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);
    auto& core = processor->getCoreObject();
    auto& subMix = hostParameter (*processor, "SubMix");

    // Controller 0 at 40 moves SubMix to 0.3150 in the outgoing patcher; its report is
    // flushed but not drained when the new patcher, at its default of 0.5, comes in.
    processSilentBlocks (*processor, 8, controllerZero (40));
    ASSERT_TRUE (core.setPatcher (Zarvo::createPatcher()));
    // The recorder attaches before the drain, so a report from the old patcher would show up in
    // its calls.
    ParameterRecorder recorder (subMix);
    processor->dispatchPendingEvents();

    EXPECT_TRUE (recorder.calls.empty());
    EXPECT_FLOAT_EQ (subMix.getValue(), 0.5f);

    processSilentBlocks (*processor, 8);
    processor->dispatchPendingEvents();
    EXPECT_FLOAT_EQ (subMix.getValue(), 0.5f);
    // Core parameter index 1 is SubMix. The new patcher still holds 0.5 after more blocks, so the
    // old report never comes back.
    EXPECT_DOUBLE_EQ (core.getParameterValue (1), 0.5);
}
