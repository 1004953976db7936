// A patcher swapped at run time, on the message thread, while another thread runs blocks:
// the case the application's patcher-changed handler exists for. Built with the thread
// sanitizer too, where any unguarded access of the audio thread to the patcher shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "TestProcessor.h"
#include "engine/core/PatcherChangedHandler.h"
#include "patch/zarvomatic.h"

using namespace VornaskTest;

namespace
{
/** Rebuilds on the message thread once per burst of changes, as the application's content
    component does; counts the rebuilds. */
struct RebuildingHandler : public Zarvo::PatcherChangedHandler,
                           public juce::AsyncUpdater
{
    ~RebuildingHandler() override { cancelPendingUpdate(); }

    void patcherChanged() override   { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { ++rebuilds; }

    int rebuilds = 0;
};

/** Runs the message loop (and the processor's drain) until done() holds or 20 s have passed. */
template <typename Condition>
bool pumpUntil (Zarvo::JuceAudioProcessor& processor, Condition&& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        processor.dispatchPendingEvents();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}
} // namespace

TEST (PatcherSwap, ARuntimeSwapWhileAudioRunsKeepsTheHostParametersFollowingControllerZero)
{
    auto processor = makePreparedProcessor();
    startUp (*processor);

    RebuildingHandler handler;
    processor->getCoreObject().setPatcherChangedHandler (&handler);
    auto& subMix = hostParameter (*processor, "SubMix");

    // The audio thread sends controller 0 at whatever value the test asks for, every block.
    std::atomic<int> controllerValue { 10 };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, testBlockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (64);
        int position = 0;

        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < testBlockSize; ++i)
                    buffer.setSample (c, i, 0.5f * std::sin (0.02f * (float) (position + i)));

            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 0, controllerValue.load()), 0);
            processor->processBlock (buffer, midi);
            position += testBlockSize;
            blocks.fetch_add (1);

            // Blocks come at a host's pace, not back to back.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    auto follows = [&] (int value)
    {
        return pumpUntil (*processor, [&] { return std::abs (subMix.getValue() - (float) value / 127.0f) < 1.0e-6f; });
    };

    EXPECT_TRUE (follows (10));

    // A host set just before the swap, whose flush the swap may come between.
    subMix.setValueNotifyingHost (0.5f);
    // Swapping as soon as a block has taken the set in makes it likely that the swap comes
    // before the set's report is flushed.
    const auto blocksBefore = blocks.load();
    const auto waitLimit = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (blocks.load() <= blocksBefore + 1 && std::chrono::steady_clock::now() < waitLimit)
        std::this_thread::yield();

    ASSERT_TRUE (processor->getCoreObject().setPatcher (Zarvo::createPatcher()));

    controllerValue = 100;
    EXPECT_TRUE (follows (100)) << "SubMix stays at " << subMix.getValue();

    controllerValue = 30;
    EXPECT_TRUE (follows (30)) << "SubMix stays at " << subMix.getValue();

    stop = true;
    audio.join();

    pumpUntil (*processor, [&] { return handler.rebuilds > 0; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (handler.rebuilds, 1);
    EXPECT_EQ (processor->getNumFailedBlocks(), 0);

    processor->getCoreObject().setPatcherChangedHandler (nullptr);
}
