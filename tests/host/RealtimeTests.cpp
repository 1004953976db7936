/*
 * Checks that the processor's audio thread makes no heap allocations or frees in steady
 * processing. The cases are MIDI in float and double blocks, a playing host transport on a fresh
 * thread, any block length and channel count up to the prepared size, 512 controller messages in
 * one block, and blocks held off while states load. Each check wraps only processBlock in a
 * ScopedAllocationCount, so filling buffers and MIDI around it is not counted. Every test skips
 * when AllocationCounter::isAvailable() reports false.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TestProcessor.h"

#include <thread>

using namespace VornaskTest;

namespace
{
/** Allocations in blocks 20 to 399 of a tone with MIDI, in float or double blocks. */
template <typename Sample>
std::size_t allocationsOfBlocksWithMidi()
{
    // The buffer and MIDI storage are made once, outside the counted scope, and ensureSize
    // reserves 1024 bytes of MIDI data up front.
    auto processor = makePreparedProcessor();
    juce::AudioBuffer<Sample> buffer (2, testBlockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    auto runBlock = [&] (int block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < testBlockSize; ++i)
                buffer.setSample (c, i, (Sample) (0.5f * std::sin (0.01f * (float) (block * testBlockSize + i))));

        midi.clear();
        // On channels 1 to 16 in turn, controller 0 gets value block % 128 at a sample that walks
        // through the block. For example, block 20 sends value 20 on channel 5 at sample 20.
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + block % 16, 0, block % 128), block % testBlockSize);
        // Every block also carries a note-on for key 60 on channel 1 at sample 3.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 3);

        std::size_t allocations = 0;
        {
            ScopedAllocationCount count;
            processor->processBlock (buffer, midi);
            allocations = count.allocationsAndFrees();
        }

        // The message thread drains between blocks, as it does while audio runs.
        processor->dispatchPendingEvents();
        return allocations;
    };

    // The first 20 blocks run uncounted, so allocations made only while starting up do not fail
    // the test.
    for (int block = 0; block < 20; ++block)
        runBlock (block);

    std::size_t total = 0;
    // Blocks 20 to 399, 380 in all, must together add up to no allocations or frees.
    for (int block = 20; block < 400; ++block)
        total += runBlock (block);

    return total;
}
} // namespace

TEST (RealTime, ProcessingWithMidiAllocatesNothingAfterTheFirstBlocks)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    // Both sample types are checked, since processBlock has a float and a double overload.
    EXPECT_EQ (allocationsOfBlocksWithMidi<float>(), 0u);
    EXPECT_EQ (allocationsOfBlocksWithMidi<double>(), 0u) << "double blocks";
}

TEST (RealTime, APlayingTransportAllocatesAndFreesNothingFromTheFirstBlockOfADevicesThread)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    auto processor = makePreparedProcessor();
    // These 20 blocks run on the test's own thread, before the processor is prepared again.
    processSilentBlocks (*processor, 20);

    // The device starts again with a callback thread of its own, and the host's transport plays.
    processor->prepareToPlay (testSampleRate, testBlockSize);
    TestPlayHead playHead;
    processor->setPlayHead (&playHead);
    // Only the worker thread writes this total, and it is read after join(), so the two threads
    // never touch it at the same time.
    std::size_t total = 0;

    // Every block on the new thread is counted, the first one included, with no warm-up as in the
    // MIDI test.
    std::thread ([&]
    {
        juce::AudioBuffer<float> buffer (2, testBlockSize);
        juce::MidiBuffer midi;

        for (int block = 0; block < 2000; ++block)
        {
            juce::AudioPlayHead::PositionInfo position;
            // The transport plays for 400 of every 500 blocks, so it stops and restarts four times
            // in 2000 blocks. The tempo drops from 120 to 90 at block 1000, and the ppq position
            // moves 0.064 per block whatever the tempo.
            position.setIsPlaying (block % 500 < 400);
            position.setBpm (block < 1000 ? 120.0 : 90.0);
            position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            position.setPpqPosition (block * 0.064);
            // This is set before each block, so getPosition, called from inside processBlock,
            // returns this block's state.
            playHead.position = position;
            buffer.clear();

            ScopedAllocationCount count;
            processor->processBlock (buffer, midi);
            total += count.allocationsAndFrees();
        }
    }).join();

    // The play head is a local, so the processor must stop pointing at it before the test ends.
    processor->setPlayHead (nullptr);
    EXPECT_EQ (total, 0u);
}

namespace
{
/** A tone in every channel of the buffer, continuing at sample `start`. */
void fillTone (juce::AudioBuffer<float>& buffer, int start)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float) (start + i)));
}

/** Runs one block of the first numChannels channels and numSamples samples of storage;
    returns the allocations and frees the audio thread made in it. */
std::size_t countedBlock (Zarvo::JuceAudioProcessor& processor, juce::AudioBuffer<float>& storage,
                          int numChannels, int numSamples, juce::MidiBuffer& midi)
{
    // This is a view onto the first numChannels channels and numSamples samples of storage. It is
    // built before the count starts, so its own setup is not counted.
    juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, numSamples);
    ScopedAllocationCount count;
    processor.processBlock (block, midi);
    return count.allocationsAndFrees();
}
} // namespace

TEST (RealTime, NoBlockUpToThePreparedSizeAllocatesWhateverItsLengthAndChannelCount)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    auto processor = makePreparedProcessor();
    startUp (*processor);

    juce::AudioBuffer<float> storage (2, testBlockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    // 128 is the prepared size; 37 and 1 are short, uneven lengths.
    const int sizes[] = { 128, 37, 1, 128, 64 };
    std::size_t total = 0;
    int position = 0;

    for (int block = 0; block < 60; ++block)
    {
        const auto numSamples = sizes[block % 5];
        // The 60 blocks make 12 cycles, six with one channel and six with two.
        const auto numChannels = 1 + (block / 5) % 2;   // the size cycle with one channel, then with two

        fillTone (storage, position);
        midi.clear();
        // The controller sits on the block's last sample, for example sample 36 of a 37-sample
        // block and sample 0 of a 1-sample block.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 0, block % 128), numSamples - 1);

        total += countedBlock (*processor, storage, numChannels, numSamples, midi);
        // The tone continues across blocks of any length because its phase follows position.
        position += numSamples;
        processor->dispatchPendingEvents();
    }

    EXPECT_EQ (total, 0u);
    // No block of these sizes may be refused either.
    EXPECT_EQ (processor->getNumFailedBlocks(), 0);
}

TEST (RealTime, ABlockCarrying512ControllerMessagesAllocatesNothing)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    auto processor = makePreparedProcessor();
    startUp (*processor);

    juce::AudioBuffer<float> buffer (2, testBlockSize);
    juce::MidiBuffer midi;

    // The 512 events sit at positions i % 128, four at each sample of the block, with values
    // cycling through 0 to 127.
    for (int i = 0; i < 512; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 0, i % 128), i % testBlockSize);

    fillTone (buffer, 0);
    EXPECT_EQ (countedBlock (*processor, buffer, 2, testBlockSize, midi), 0u);
    // All 512 events must be taken in, with none dropped for lack of room.
    EXPECT_EQ (processor->getNumDroppedMidiEvents(), 0);
    EXPECT_EQ (processor->getNumFailedBlocks(), 0);
}

TEST (RealTime, BlocksHeldOffWhileStatesLoadAllocateNothingAndOverflowingMidiIsCountedAndReported)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    auto processor = makePreparedProcessor();
    startUp (*processor);

    juce::MemoryBlock state;
    ASSERT_TRUE (processor->getState (state).wasOk());

    juce::AudioBuffer<float> buffer (2, testBlockSize);
    juce::MidiBuffer midi;
    // This reserves 4096 bytes once for the 32 events that each held block carries.
    midi.ensureSize (4096);
    std::size_t total = 0;
    const auto capacity = (int) Zarvo::JuceAudioProcessor::midiInputCapacity;

    for (int round = 0; round < 3; ++round)
    {
        {
            // What a state request does on the message thread: no block is admitted meanwhile,
            // and each one keeps its MIDI for the next.
            Zarvo::Engine::ExclusiveAccess hold (processor->getCoreObject().getEngine(), false);
            ASSERT_TRUE (hold);

            // Blocks of 32 events run while block * 32 < capacity + 64. With a capacity that is a
            // multiple of 32, this offers capacity + 64 events per round, 64 more than are kept.
            // Three rounds then give the 192 dropped events checked at the end.
            for (int block = 0; block * 32 < capacity + 64; ++block)
            {
                midi.clear();

                for (int i = 0; i < 32; ++i)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 0, (block + i) % 128), i);

                fillTone (buffer, block * testBlockSize);
                total += countedBlock (*processor, buffer, 2, testBlockSize, midi);
            }
        }

        // The hold ended with its scope above, so the state is applied with blocks admitted again.
        ASSERT_TRUE (processor->applyState (state.getData(), (int) state.getSize()).wasOk());

        for (int block = 0; block < 5; ++block)
        {
            // The first block hands over the full list of kept MIDI; the later ones bring more.
            midi.clear();
            // Block 0 brings no MIDI of its own, only what was kept.
            if (block > 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 0, block), 0);
            fillTone (buffer, block * testBlockSize);
            total += countedBlock (*processor, buffer, 2, testBlockSize, midi);
        }
    }

    EXPECT_EQ (total, 0u);
    EXPECT_EQ (processor->getNumDroppedMidiEvents(), 3 * 64);

    // The drop count is reported during the drain on the test thread, so capturing stdout around
    // dispatchPendingEvents collects the error text.
    testing::internal::CaptureStdout();
    processor->dispatchPendingEvents();
    const auto output = testing::internal::GetCapturedStdout();
    EXPECT_NE (output.find ("[ERROR]"), std::string::npos);
    EXPECT_NE (output.find ("192 event(s) dropped"), std::string::npos) << output;
}
