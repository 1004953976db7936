#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TestProcessor.h"

using namespace VornaskTest;

TEST (RealTime, ProcessingWithMidiAllocatesNothingAfterTheFirstBlocks)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    auto processor = makePreparedProcessor();
    juce::AudioBuffer<float> buffer (2, testBlockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    auto runBlock = [&] (int block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < testBlockSize; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float) (block * testBlockSize + i)));

        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + block % 16, 0, block % 128), block % testBlockSize);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 3);

        std::size_t allocations = 0;
        {
            ScopedAllocationCount count;
            processor->processBlock (buffer, midi);
            allocations = count.count();
        }

        // The message thread drains between blocks, as it does while audio runs.
        processor->dispatchPendingEvents();
        return allocations;
    };

    for (int block = 0; block < 20; ++block)
        runBlock (block);

    std::size_t total = 0;
    for (int block = 20; block < 400; ++block)
        total += runBlock (block);

    EXPECT_EQ (total, 0u);
}
