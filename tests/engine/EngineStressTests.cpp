// Every thread the engine meets, at once: an audio loop, two host threads setting parameters
// on the host interface, a draining thread, an editor with an interface of its own,
// interfaces made and released, and state saves and loads. Once it all stops, every shadow
// value must be the patch's value.
//
// The same source is also built with assertions on in the engine and the queues (see the
// CMake file), where the single-producer queues' own checks catch two threads in one role.

#include "AsyncTestSupport.h"

#include "engine/core/CoreObject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

using namespace VornaskTest;

namespace
{
std::chrono::milliseconds stressDuration()
{
    if (const char* seconds = std::getenv ("VORNASK_STRESS_SECONDS"))
        return std::chrono::milliseconds (static_cast<long> (std::atof (seconds) * 1000.0));

    return std::chrono::milliseconds (2500);
}

struct CountingHandler : EventHandler
{
    std::atomic<int> available { 0 };
    int parameters = 0;
    int presets = 0;

    void eventsAvailable() override { available.fetch_add (1); }
    void handleParameterEvent (const ParameterEvent&) override { ++parameters; }
    void handlePresetEvent (const PresetEvent&) override { ++presets; }
};

constexpr std::size_t numParameters = 9;

/** Values for a random choice of parameters; with malformed, p4's entry holds text. */
std::unique_ptr<PatcherState> randomState (std::minstd_rand& random, bool malformed = false)
{
    std::uniform_real_distribution<double> value (0.0, 1.0);
    std::vector<std::pair<std::string, double>> entries;

    for (std::size_t i = 0; i < numParameters; ++i)
        if (random() % 2 == 0 && ! (malformed && i == 4))
            entries.emplace_back ("p" + std::to_string (i), value (random));

    auto state = makeState (entries);

    if (malformed)
        state->getSubState ("p4").add ("value", "not a number");

    return state;
}
} // namespace

TEST (EngineStress, EveryThreadAtOnceEndsWithShadowValuesEqualToThePatch)
{
    CountingHandler hostHandler;
    CoreObject core (&hostHandler, [] { return makeTestPatcher (numParameters); });
    ASSERT_TRUE (core.prepareToProcess (32000.0, 160));
    auto& engine = core.getEngine();
    auto& patcher = installedPatcher (engine);
    patcher.logDeliveries = false;

    CountingHandler editorHandler;
    auto editor = core.createParameterInterface (&editorHandler);

    std::atomic<bool> stopWriters { false }, stopDrain { false }, stopAudio { false };
    std::atomic<int> refusedRequests { 0 }, capturesMissed { 0 }, malformedAccepted { 0 };
    std::atomic<long> blocks { 0 }, loads { 0 }, interfacesMade { 0 };

    std::thread audio ([&]
    {
        BlockDriver driver (engine);
        MidiEventList midi (8);
        const double* inputs[] = { driver.in0.data(), driver.in1.data() };
        double* outputs[] = { driver.out0.data(), driver.out1.data() };

        for (int n = 0; ! stopAudio.load(); ++n)
        {
            midi.clear();

            // Now and then the patch changes p0 by itself (a control change).
            if (n % 5 == 0 && ! stopWriters.load())
            {
                MidiEvent cc;
                cc.time = engine.getCurrentTime();
                cc.length = 3;
                cc.data[0] = 0xb0;
                cc.data[2] = static_cast<std::uint8_t> (n % 128);
                midi.insert (cc);
            }

            core.process (inputs, 2, outputs, 2, driver.frames, &midi, nullptr);
            blocks.fetch_add (1);
        }
    });

    // Writers make at most a handful of requests per block, as hosts and editors do; without
    // that a loaded machine lets the request queues grow without bound.
    struct Pace
    {
        std::atomic<long>& blocks;
        std::atomic<bool>& stop;
        long seen = -1;
        int requests = 0;

        void operator()()
        {
            if (++requests < 8)
                return;

            while (blocks.load() == seen && ! stop.load())
                std::this_thread::yield();

            seen = blocks.load();
            requests = 0;
        }
    };

    auto hostWriter = [&] (unsigned seed)
    {
        Pace pace { blocks, stopWriters };
        std::minstd_rand random (seed);
        std::uniform_real_distribution<double> value (-0.25, 1.25);

        while (! stopWriters.load())
        {
            const auto index = static_cast<ParameterIndex> (random() % numParameters);

            switch (random() % 8)
            {
                case 0:  core.scheduleEvent (ParameterEvent { index, 0, std::clamp (value (random), 0.0, 1.0), nullptr, nullptr }); break;
                case 1:  core.setNormalizedParameterValue (index, value (random), 0); break;
                case 2:  if (random() % 16 == 0) core.setPreset (randomState (random)); break;
                default: core.setParameterValue (index, value (random), 0); break;
            }

            (void) core.getParameterValue (index);
            pace();
        }
    };

    std::thread writerA (hostWriter, 1u), writerB (hostWriter, 2u);

    std::thread drainer ([&]
    {
        while (! stopDrain.load())
        {
            core.getHostInterface().drainEvents();
            std::this_thread::yield();
        }
    });

    std::thread editorThread ([&]
    {
        std::minstd_rand random (3);
        Pace pace { blocks, stopWriters };

        while (! stopWriters.load())
        {
            editor->setParameterValue (random() % numParameters, (random() % 1000) / 1000.0, 0);
            editor->drainEvents();
            pace();
        }
    });

    std::thread churn ([&]
    {
        std::minstd_rand random (4);
        Pace pace { blocks, stopWriters };

        while (! stopWriters.load())
        {
            CountingHandler handler;
            const auto withHandler = random() % 2 == 0;
            const auto kind = random() % 3 == 0 ? ParameterEventInterface::asyncMultiWriter
                                                : ParameterEventInterface::asyncSingleWriter;
            auto made = engine.createParameterInterface (kind, withHandler ? &handler : nullptr);
            interfacesMade.fetch_add (1);

            for (int i = 0; i < 20; ++i)
            {
                made->setParameterValue (random() % numParameters, (random() % 100) / 100.0, 0);

                if (withHandler)
                    made->drainEvents();

                pace();
            }
        }
    });

    std::thread stateRequests ([&]
    {
        std::minstd_rand random (5);

        while (! stopWriters.load())
        {
            try
            {
                if (core.getPatcherState()->isDummy())
                    capturesMissed.fetch_add (1);

                if (random() % 8 == 0)
                {
                    auto bad = randomState (random, true);

                    try
                    {
                        core.setPatcherState (std::move (bad));
                        malformedAccepted.fetch_add (1);
                    }
                    catch (const StateRequestRefused&) { throw; }
                    catch (const std::exception&) {}
                }
                else
                {
                    core.setPatcherState (randomState (random));
                    loads.fetch_add (1);
                }
            }
            catch (const StateRequestRefused&)
            {
                refusedRequests.fetch_add (1);
            }

            std::this_thread::yield();
        }
    });

    std::this_thread::sleep_for (stressDuration());

    stopWriters = true;

    for (auto* t : { &writerA, &writerB, &editorThread, &churn, &stateRequests })
        t->join();

    stopDrain = true;
    drainer.join();
    stopAudio = true;
    audio.join();

    // The writers have stopped. Each block takes in what the engine has room for: blocks run
    // until one finds nothing left to apply, then 15 ms and more of engine time, then drain.
    int applied = 0;
    patcher.onParameterEvent = [&] (ParameterIndex, double) { ++applied; };
    patcher.onSetPreset = [&] { ++applied; };
    BlockDriver driver (engine);

    do
    {
        // A host thread frees what blocks let go of, as the drain did: until then they take in
        // nothing more that could have to be freed there.
        std::thread ([&] { engine.releaseRetired(); }).join();
        applied = 0;
        driver.run();
    }
    while (applied > 0);

    driver.run (4);
    core.getHostInterface().drainEvents();
    editor->drainEvents();

    for (ParameterIndex i = 0; i < numParameters; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (core.getParameterValue (i), patcher.values[i]);
        EXPECT_EQ (editor->getParameterValue (i), patcher.values[i]);
    }

    EXPECT_EQ (refusedRequests.load(), 0);
    EXPECT_EQ (capturesMissed.load(), 0);
    EXPECT_EQ (malformedAccepted.load(), 0);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (loads.load(), 0);
    EXPECT_GT (interfacesMade.load(), 0);
    EXPECT_EQ (engine.getParameterInterfaces().size(), 2u) << "released interfaces have left";

    std::cout << "blocks " << blocks.load() << ", loads " << loads.load()
              << ", interfaces made " << interfacesMade.load()
              << ", host reports " << hostHandler.parameters << std::endl;
}
