/*
 * Drives prepared processors block by block and compares their outputs, host parameters and
 * reports. The checks cover float against double blocks, a long block against the same samples in
 * prepared-size pieces, a block before preparation, and a block that a state request holds off.
 * Controller 0 changes reach host parameters only after processSilentBlocks has run enough blocks
 * and dispatchPendingEvents has drained the reports on this thread. A refused preset is checked
 * separately. Free functions for MIDI conversion and play-head tracking are checked directly with
 * hand-built inputs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestProcessor.h"
#include "engine/state/StateJson.h"
#include "host/processor/MidiConversion.h"

using namespace VornaskTest;

namespace
{
// A bass-like tone: enough level for the tracking filters and the sub voices.
template <typename Sample>
void fillTone (juce::AudioBuffer<Sample>& buffer, int startSample)
{
    // Phase comes from the absolute sample index startSample + i, so consecutive blocks join into
    // one unbroken 110 Hz sine.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (Sample) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0
                                                               * (startSample + i) / testSampleRate)));
}

double rms (const std::vector<double>& samples)
{
    double sum = 0;
    for (auto s : samples)
        sum += s * s;
    // jmax keeps the divisor at least 1, so an empty vector gives 0 instead of dividing by zero.
    return std::sqrt (sum / (double) juce::jmax ((size_t) 1, samples.size()));
}
} // namespace

TEST (BlockProcessing, FloatBlocksMatchTheEnginesDoubleOutput)
{
    auto floatProcessor = makePreparedProcessor();
    auto doubleProcessor = makePreparedProcessor();

    std::vector<double> floatOut, doubleOut;
    juce::AudioBuffer<float> floatBlock (2, testBlockSize);
    juce::AudioBuffer<double> doubleBlock (2, testBlockSize);

    // Both processors get the same tone and an empty MIDI buffer each block, so any difference
    // comes from the sample type alone.
    for (int block = 0; block < 200; ++block)
    {
        juce::MidiBuffer midi;
        fillTone (floatBlock, block * testBlockSize);
        fillTone (doubleBlock, block * testBlockSize);
        floatProcessor->processBlock (floatBlock, midi);
        doubleProcessor->processBlock (doubleBlock, midi);

        for (int i = 0; i < testBlockSize; ++i)
        {
            // Both outputs carry the same mix.
            EXPECT_EQ (floatBlock.getSample (0, i), floatBlock.getSample (1, i));
            floatOut.push_back (floatBlock.getSample (0, i));
            doubleOut.push_back (doubleBlock.getSample (0, i));
        }
    }

    // Requires clearly audible output, so that a small worst-case difference below means agreement
    // rather than two silent signals.
    ASSERT_GT (rms (doubleOut), 0.05);

    double worst = 0;
    for (size_t i = 0; i < floatOut.size(); ++i)
        worst = std::max (worst, std::abs (floatOut[i] - doubleOut[i]));

    // Only the float narrowing of input and output separates the two.
    EXPECT_LT (worst, 1.0e-5);
}

TEST (BlockProcessing, ABlockBeforePreparationIsSilent)
{
    // Created but never prepared: processBlock must clear the audio and drop the incoming MIDI.
    auto processor = CustomAudioProcessor::create();
    juce::AudioBuffer<float> buffer (2, testBlockSize);
    juce::MidiBuffer midi = controllerZero (100);
    fillTone (buffer, 0);

    processor->processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, testBlockSize), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (BlockProcessing, BlocksLongerThanPreparedArePlayedInPieces)
{
    auto whole = makePreparedProcessor();
    auto pieces = makePreparedProcessor();

    // The long block is four prepared block sizes, so the processor has to split it into pieces of
    // testBlockSize.
    juce::AudioBuffer<float> longBlock (2, 4 * testBlockSize);
    juce::AudioBuffer<float> piece (2, testBlockSize);

    for (int round = 0; round < 10; ++round)
    {
        juce::MidiBuffer midi;
        fillTone (longBlock, round * 4 * testBlockSize);
        whole->processBlock (longBlock, midi);

        for (int p = 0; p < 4; ++p)
        {
            fillTone (piece, (round * 4 + p) * testBlockSize);
            pieces->processBlock (piece, midi);

            // Exact equality: splitting must give the same samples as four separate calls, not
            // merely close ones.
            for (int i = 0; i < testBlockSize; ++i)
                ASSERT_EQ (longBlock.getSample (0, p * testBlockSize + i), piece.getSample (0, i))
                    << "round " << round << " piece " << p << " sample " << i;
        }
    }
}

TEST (BlockProcessing, MidiControllerZeroMovesFourHostParametersAfterTheUpdate)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);

    // Reports leave the engine at most every 15 ms, so a few blocks pass before this one's go.
    processSilentBlocks (*processor, 1, controllerZero (64, 4));
    processSilentBlocks (*processor, 8);

    // Nothing moves before the message thread drains the engine's reports.
    EXPECT_FLOAT_EQ (hostParameter (*processor, "SubMix").getValue(), 0.5f);
    processor->dispatchPendingEvents();

    // 0.007874015748 is 1/127 to twelve places, so controller value 64 maps to about 0.504 on each
    // of the four parameters.
    const auto expected = (float) (64 * 0.007874015748);
    for (auto* id : { "SubMix", "Sub-2", "Sub-1", "Range" })
        EXPECT_FLOAT_EQ (hostParameter (*processor, id).getValue(), expected) << id;

    // Dry and HighPassFilter keep their construction values, so controller 0 reaches exactly the
    // four parameters above.
    EXPECT_FLOAT_EQ (hostParameter (*processor, "Dry").getValue(), 0.5f);
    EXPECT_FLOAT_EQ (hostParameter (*processor, "HighPassFilter").getValue(), 0.1f);
}

TEST (BlockProcessing, MidiIsConvertedWithoutAPlayHeadPosition)
{
    auto processor = makePreparedProcessor();
    TestPlayHead playHead;   // reports no position
    processor->setPlayHead (&playHead);
    startUp (*processor);

    processSilentBlocks (*processor, 1, controllerZero (127));
    processSilentBlocks (*processor, 8);
    processor->dispatchPendingEvents();

    EXPECT_FLOAT_EQ (hostParameter (*processor, "Sub-2").getValue(), (float) (127 * 0.007874015748));
    processor->setPlayHead (nullptr);
}

TEST (BlockProcessing, ABlockHeldOffByAStateRequestIsSilentAndKeepsItsMidi)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);

    juce::AudioBuffer<float> buffer (2, testBlockSize);
    juce::MidiBuffer midi = controllerZero (100);
    {
        // What a state save or load on the message thread does while it works.
        Zarvo::Engine::ExclusiveAccess access (processor->getCoreObject().getEngine(), false);
        // Holding exclusive access from the message thread makes the next processBlock find the
        // engine taken.
        ASSERT_TRUE (access);

        fillTone (buffer, 0);
        // Runs while the access is held, so the block cannot reach the engine.
        processor->processBlock (buffer, midi);
    }

    // Neither the last block's output again nor the dry input: silence.
    EXPECT_EQ (buffer.getMagnitude (0, testBlockSize), 0.0f);
    EXPECT_EQ (processor->getNumFailedBlocks(), 0);

    // The controller change was not lost: it reaches the patch with the next block.
    processSilentBlocks (*processor, 9);
    processor->dispatchPendingEvents();
    EXPECT_FLOAT_EQ (hostParameter (*processor, "SubMix").getValue(), (float) (100 * 0.007874015748));
}

TEST (BlockProcessing, APresetThePatchRefusesIsUndoneAndReportedAndTheBlockPlaysOn)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);
    // Saved as text so the state after the refused preset can be compared byte for byte.
    const auto before = Zarvo::stateToJsonText (*processor->getCoreObject().getPatcherState());

    // A preset whose Dry entry holds text instead of a number makes the patch throw while
    // the audio thread applies it.
    processor->getCoreObject().setPreset (Zarvo::stateFromJsonText (R"({"Dry":{"value":"loud"}})"));

    juce::AudioBuffer<float> buffer (2, testBlockSize);
    fillTone (buffer, 0);
    juce::MidiBuffer midi;
    // The patch throws while the preset is applied inside processBlock; the block must catch it,
    // undo the preset and still produce sound.
    EXPECT_NO_THROW (processor->processBlock (buffer, midi));
    EXPECT_GT (buffer.getMagnitude (0, testBlockSize), 0.01f) << "the block played";
    EXPECT_EQ (processor->getNumFailedBlocks(), 0);

    testing::internal::CaptureStdout();
    processor->dispatchPendingEvents();
    const auto printed = testing::internal::GetCapturedStdout();
    // The refusal is printed to stdout only when the message thread dispatches the pending
    // reports.
    EXPECT_NE (printed.find ("[ERROR]"), std::string::npos) << printed;
    EXPECT_NE (printed.find ("preset was refused"), std::string::npos) << printed;

    EXPECT_EQ (Zarvo::stateToJsonText (*processor->getCoreObject().getPatcherState()), before);
    EXPECT_FLOAT_EQ (hostParameter (*processor, "Dry").getValue(), 0.5f);
}

//==============================================================================
TEST (MidiConversion, LongMessagesGoInPiecesOfThreeBytesAtTheirTime)
{
    juce::MidiBuffer midi;
    // Seven bytes of SysEx at sample 0 must become events of 3, 3 and 1 bytes, all stamped with
    // the same time.
    const juce::uint8 sysex[] = { 0xf0, 0x7d, 0x01, 0x02, 0x03, 0x04, 0xf7 };
    midi.addEvent (sysex, 7, 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 64);

    Zarvo::MidiEventList events (256);
    // Block start time is 10 ms, and 1000/48000 ms is the length of one sample at 48 kHz.
    Zarvo::convertMidiInput (midi, 10.0, 1000.0 / 48000.0, events);

    ASSERT_EQ (events.size(), 4u);
    const size_t lengths[] = { 3, 3, 1, 3 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (events[i].length, lengths[i]);

    EXPECT_EQ (events[0].data[0], 0xf0);
    EXPECT_EQ (events[1].data[0], 0x02);
    EXPECT_EQ (events[2].data[0], 0xf7);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (events[i].time, 10.0);

    // A note at sample 64 lands at 10 + 64 × 0.0208333 ≈ 11.333 ms.
    EXPECT_NEAR (events[3].time, 10.0 + 64.0 * 1000.0 / 48000.0, 1.0e-12);
    EXPECT_EQ (events[3].data[0], 0x90);
    EXPECT_EQ (events[3].port, 0);
}

TEST (MidiConversion, OutputPositionsRoundToTheNearestSampleInsideTheBlock)
{
    const double samplesPerMs = 48.0;
    const double now = 100.0;
    struct Case { double samplesFromNow; int position; };
    // Each case is an offset in samples from now. Half rounds up (0.5 → 1, 0.4 → 0). Anything
    // before the block clamps to 0, and anything at or past 128 clamps to the last index, 127.
    const Case cases[] = {
        { -0.6, 0 }, { -1.6, 0 }, { -1000.0, 0 }, { 0.0, 0 }, { 0.4, 0 }, { 0.5, 1 },
        { 2.4, 2 }, { 127.0, 127 }, { 128.0, 127 }, { 1.0e9, 127 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Zarvo::midiOutputPosition (now + c.samplesFromNow / samplesPerMs, now, samplesPerMs, 128),
                   c.position) << c.samplesFromNow;

    // A NaN time gives position 0 rather than an undefined cast.
    EXPECT_EQ (Zarvo::midiOutputPosition (std::nan (""), now, samplesPerMs, 128), 0);
}

//==============================================================================
namespace
{
std::vector<int> sentKinds (Zarvo::TransportTracker& tracker, const juce::AudioPlayHead::PositionInfo& position)
{
    std::vector<int> kinds;
    // Update time 0.0; the callback records only each event's type, in the order the tracker emits
    // them.
    tracker.update (position, 0.0, [&] (const Zarvo::EventVariant& e) { kinds.push_back (e.getType()); });
    return kinds;
}
} // namespace

TEST (PlayHeadEvents, EachChangeGoesOutOnce)
{
    using Type = Zarvo::EventType;
    Zarvo::TransportTracker tracker;
    juce::AudioPlayHead::PositionInfo position;

    // A default position has nothing set, so nothing is sent.
    EXPECT_EQ (sentKinds (tracker, position), std::vector<int> {});

    position.setBpm (120.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    position.setPpqPosition (4.0);
    position.setIsPlaying (true);
    // All four fields arrive at once and come out in the order tempo, time signature, beat time,
    // transport.
    EXPECT_EQ (sentKinds (tracker, position), (std::vector<int> { Type::Tempo, Type::TimeSignature, Type::BeatTime, Type::Transport }));
    // The same position again sends nothing: only changed fields produce events.
    EXPECT_EQ (sentKinds (tracker, position), std::vector<int> {});

    position.setPpqPosition (4.5);
    position.setIsPlaying (false);
    // Only the two changed fields go out; tempo and time signature stay quiet.
    EXPECT_EQ (sentKinds (tracker, position), (std::vector<int> { Type::BeatTime, Type::Transport }));

    position.setBpm (std::nan (""));
    // With a NaN tempo, each update sends a tempo event again, as the second identical call shows.
    EXPECT_EQ (sentKinds (tracker, position), std::vector<int> { Type::Tempo });
    EXPECT_EQ (sentKinds (tracker, position), std::vector<int> { Type::Tempo });
}

TEST (PlayHeadEvents, EventsCarryTheReportedValues)
{
    Zarvo::TransportTracker tracker;
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (96.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    position.setIsPlaying (true);

    std::vector<Zarvo::EventVariant> events;
    tracker.update (position, 12.5, [&] (Zarvo::EventVariant e) { events.push_back (std::move (e)); });

    // No PPQ position was set, so no beat-time event appears and only three events come out.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].get<Zarvo::TempoEvent>().tempo, 96.0);
    EXPECT_EQ (events[0].get<Zarvo::TempoEvent>().time, 12.5);
    EXPECT_EQ (events[1].get<Zarvo::TimeSignatureEvent>().numerator, 7);
    EXPECT_EQ (events[1].get<Zarvo::TimeSignatureEvent>().denominator, 8);
    EXPECT_EQ (events[2].get<Zarvo::TransportEvent>().state, 1);
}
