#include "AsyncTestSupport.h"

#include "AllocationCounter.h"

#include "engine/vocabulary/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <malloc.h>
#include <optional>
#include <sstream>
#include <thread>

using namespace VornaskTest;
using namespace std::chrono_literals;
using VornaskTest::AllocationCounter;
using VornaskTest::ScopedAllocationCount;

namespace
{
void waitFor (const std::atomic<bool>& flag)
{
    while (! flag.load())
        std::this_thread::yield();
}

/** An engine with the test patcher at 32 kHz in blocks of 160 frames (5 ms each) and one
    asynchronous interface that has run its first block (which flushed at 0 ms). */
struct AsyncFixture
{
    explicit AsyncFixture (ParameterEventInterface::Kind kind = ParameterEventInterface::asyncMultiWriter, bool withHandler = true)
    {
        engine.setPatcher (makeTestPatcher());
        driver.prepare();
        host = engine.createParameterInterface (kind, withHandler ? &handler : nullptr);
        hookPatchChange();
        driver.run();
        host->drainEvents();
        handler.clear();
    }

    TestPatcher& patcher() { return installedPatcher (engine); }

    void hookPatchChange()
    {
        patcher().onProcess = [this]
        {
            if (patchChange)
                patcher().setValue (0, *std::exchange (patchChange, std::nullopt));
        };
    }

    /** A runtime patcher swap to a fresh test patcher, which changes p0 as the old one did. */
    void swap()
    {
        ASSERT_TRUE (engine.setPatcher (makeTestPatcher()));
        hookPatchChange();
    }

    /** Three blocks: whatever was set is pulled in the first, and one of them flushes. */
    void flush() { driver.run (3); }

    void drain() { host->drainEvents(); }

    Engine engine;
    BlockDriver driver { engine };
    RecordingHandler handler;
    ParameterEventInterfaceUniquePtr host;
    std::optional<double> patchChange;   // p0 changed by the patch itself in the next block
};
} // namespace

//==============================================================================
TEST (AsyncInterface, SetsAreConstrainedAtOnceAndAppliedAtTheNextBlock)
{
    AsyncFixture f;
    f.host->setParameterValue (0, 3.0, 0);
    EXPECT_EQ (f.host->getParameterValue (0), 1.0);
    EXPECT_EQ (f.patcher().values[0], 0.0);

    // Scheduled in the past: delivered at the start of the next block.
    f.host->scheduleEvent (ParameterEvent { 1, 0.0, 0.5, nullptr, nullptr });
    EXPECT_EQ (f.host->getParameterValue (1), 0.5);

    f.driver.run();
    EXPECT_EQ (f.patcher().deliveries, (std::vector<std::string> { "p0=1@5", "p1=0.5@5" }));
}

TEST (AsyncInterface, ReportsAreThrottledInEngineTime)
{
    AsyncFixture f;

    // The patch changes p0 in every block; blocks start every 5 ms, the last flush was at 0.
    std::vector<std::pair<double, std::vector<double>>> seen;

    for (int block = 1; block <= 9; ++block)
    {
        const auto start = f.engine.getCurrentTime();
        f.patchChange = start / 100.0;
        f.driver.run();
        f.drain();
        seen.emplace_back (start, f.handler.valuesOf (0));
        f.handler.clear();
    }

    const std::vector<std::pair<double, std::vector<double>>> expected {
        { 5, {} }, { 10, {} }, { 15, { 0.15 } }, { 20, {} }, { 25, {} },
        { 30, { 0.30 } }, { 35, {} }, { 40, {} }, { 45, { 0.45 } }
    };
    EXPECT_EQ (seen, expected);
}

TEST (AsyncInterface, ANewInterfaceFlushesInItsFirstBlock)
{
    AsyncFixture f;
    f.driver.run();   // now 10 ms
    RecordingHandler lateHandler;
    auto late = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &lateHandler);

    f.patchChange = 0.25;
    f.driver.run();   // block at 10: the new interface flushes, the old one waits for 15
    late->drainEvents();
    f.drain();
    EXPECT_EQ (lateHandler.valuesOf (0), std::vector<double> { 0.25 });
    EXPECT_TRUE (f.handler.parameters.empty());

    f.patchChange = 0.5;
    f.driver.run();   // block at 15: only the old one flushes (the new one waits for 25)
    late->drainEvents();
    f.drain();
    EXPECT_EQ (lateHandler.valuesOf (0), std::vector<double> { 0.25 });
    EXPECT_EQ (f.handler.valuesOf (0), std::vector<double> { 0.5 });
}

TEST (AsyncInterface, AFlushCarriesTheLatestValueOfEachParameterInIndexOrder)
{
    AsyncFixture f;
    f.patcher().onProcess = [&]
    {
        f.patcher().setValue (2, 0.2);
        f.patcher().setValue (0, 0.1);
        f.patcher().setValue (2, 0.3);
    };
    f.driver.run();
    f.patcher().onProcess = nullptr;
    f.flush();
    f.drain();
    EXPECT_EQ (f.handler.log, (std::vector<std::string> { "p0=0.1", "p2=0.3" }));
}

//==============================================================================
// Echo suppression: what the host hears of p0 for a sequence of host sets, patch changes,
// flushes and drains. After the last step the shadow value must be the patch's value.
TEST (AsyncInterface, EchoesAreDroppedButTheNewestValueAlwaysSticks)
{
    struct Case
    {
        const char* name;
        const char* steps;
        std::vector<double> heard;
    };

    const Case cases[] = {
        { "accepted set", "set 0.5, flush, drain", {} },
        { "constrained set", "set 3, flush, drain", {} },
        { "two sets coalesced", "set 0.2, set 0.4, flush, drain", {} },
        { "second set while the first echo waits",
          "other, flush, drain, set 0.2, flush, set 0.4, flush, drain", {} },
        { "first echo drained while the second set travels",
          "set 0.2, flush, set 0.4, drain, flush, drain", {} },
        { "drained between the flushes", "set 0.2, flush, drain, set 0.4, flush, drain", {} },
        { "patch changes after the set", "set 0.2, flush, patch 0.7, flush, drain", { 0.7 } },
        { "patch changes in the same block", "set 0.2, patch 0.7, flush, drain", { 0.7 } },
        { "patch change then a set", "patch 0.7, flush, set 0.3, flush, drain", {} },
        { "set while the patch's report waits", "patch 0.7, flush, set 0.3, drain, flush, drain", {} },
        { "state loaded after the set was applied", "set 0.2, block, load 0.8, drain, flush, drain", { 0.8 } },
        { "state loaded while the set travels", "set 0.2, load 0.8, drain, flush, drain", { 0.8 } },
        { "preset applied after the set", "set 0.2, block, preset 0.8, block, drain, flush, drain", { 0.8 } },
        { "swap between a set and its flush",
          "set 0.2, block, swap, patch 0.6, flush, drain, cc 127, flush, drain", { 0.6, 1.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AsyncFixture f;
        auto other = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);

        std::istringstream steps (c.steps);
        std::string step;

        while (std::getline (steps >> std::ws, step, ','))
        {
            std::istringstream words (step);
            std::string verb;
            double value = 0;
            words >> verb >> value;

            if (verb == "set")          f.host->setParameterValue (0, value, 0);
            else if (verb == "patch")   f.patchChange = value;
            else if (verb == "other")   other->setParameterValue (3, 0.9, 0);
            else if (verb == "load")    f.engine.setPatcherState (makeState ({ { "p0", value } }));
            else if (verb == "preset")  f.host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (makeState ({ { "p0", value } }))));
            else if (verb == "block")   f.driver.run();
            else if (verb == "swap")    f.swap();
            else if (verb == "cc")      f.driver.sendControlChange ((int) value);
            else if (verb == "flush")   f.flush();
            else if (verb == "drain")   f.drain();
            else                        FAIL() << "unknown step " << step;
        }

        EXPECT_EQ (f.handler.valuesOf (0), c.heard);
        EXPECT_EQ (f.host->getParameterValue (0), f.patcher().values[0]);
    }
}

TEST (AsyncInterface, ChangesFromElsewhereAlwaysReachTheHandler)
{
    AsyncFixture f;
    auto other = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
    f.host->setParameterValue (1, 0.5, 0);
    f.flush();
    other->setParameterValue (1, 0.5, 0);   // the same value, but not this interface's change
    f.flush();
    f.drain();
    EXPECT_EQ (f.handler.valuesOf (1), std::vector<double> { 0.5 });
    ASSERT_EQ (f.handler.parameters.size(), 1u);
    EXPECT_NE (f.handler.parameters[0].source, nullptr);
}

//==============================================================================
TEST (AsyncInterface, ImmediateReportsReplaceCoalescedOnes)
{
    for (const bool viaPresetEvent : { false, true })
    {
        SCOPED_TRACE (viaPresetEvent ? "preset event" : "state applied at once");
        AsyncFixture f;

        f.patchChange = 0.3;
        f.driver.run();   // block at 5: the patch's change waits for the flush at 15

        if (viaPresetEvent)
        {
            f.host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (makeState ({ { "p0", 0.8 } }))));
            f.driver.run();   // block at 10 applies it
        }
        else
        {
            f.engine.setPatcherState (makeState ({ { "p0", 0.8 } }));
        }

        f.flush();
        f.drain();
        EXPECT_EQ (f.handler.log, (std::vector<std::string> { "preset 3", "p0=0.8", "preset 4" }));
        EXPECT_EQ (f.host->getParameterValue (0), 0.8);
    }
}

TEST (AsyncInterface, ReportsAreDrainedInTheOrderOfTheChanges)
{
    for (const auto kind : { ParameterEventInterface::asyncMultiWriter, ParameterEventInterface::asyncSingleWriter })
    {
        SCOPED_TRACE (kind);
        AsyncFixture f (kind);

        // The audio thread reports a change of the patch's own, then the host loads a state.
        std::thread audio ([&]
        {
            f.patchChange = 0.3;
            f.driver.run (3);   // flushes at 15
        });
        audio.join();

        f.engine.setPatcherState (makeState ({ { "p0", 0.8 } }));
        f.drain();
        EXPECT_EQ (f.handler.log, (std::vector<std::string> { "p0=0.3", "preset 3", "p0=0.8", "preset 4" }));
        EXPECT_EQ (f.host->getParameterValue (0), 0.8);
    }
}

TEST (AsyncInterface, AStateLoadedAfterASetWinsAndReachesTheHost)
{
    // 0 blocks: the sets are still queued when the state arrives (no audio running), also more
    // than the engine's lists have room for; 1: a block has taken the set in, but its report
    // has not been flushed yet.
    for (const auto& [sets, blocksBeforeLoad] : { std::pair (1, 0), std::pair (1, 1), std::pair (1000, 0) })
    {
        SCOPED_TRACE (testing::Message() << sets << " sets, " << blocksBeforeLoad << " blocks");
        AsyncFixture f;

        for (int k = 0; k < sets; ++k)
            f.host->setParameterValue (0, 0.3, 0);

        f.driver.run (blocksBeforeLoad);

        f.engine.setPatcherState (makeState ({ { "p0", 0.8 } }));
        f.drain();
        EXPECT_EQ (f.patcher().getParameterValue (0), 0.8);
        EXPECT_EQ (f.host->getParameterValue (0), 0.8);
        ASSERT_FALSE (f.handler.valuesOf (0).empty());
        EXPECT_EQ (f.handler.valuesOf (0).back(), 0.8);

        f.flush();
        f.drain();
        EXPECT_EQ (f.patcher().getParameterValue (0), 0.8);
        EXPECT_EQ (f.host->getParameterValue (0), 0.8);
        EXPECT_EQ (f.handler.valuesOf (0).back(), 0.8);
    }
}

//==============================================================================
TEST (AsyncInterface, IndicesBeyondTheTablesAreHarmless)
{
    for (const bool withHandler : { true, false })
    {
        SCOPED_TRACE (withHandler ? "with handler" : "without handler");
        AsyncFixture f (withHandler ? ParameterEventInterface::asyncMultiWriter : ParameterEventInterface::asyncSingleWriter, withHandler);

        f.host->setParameterValue (99, 0.5, 0);
        f.host->scheduleEvent (ParameterEvent { 99, 0, 0.5, nullptr, nullptr });
        EXPECT_EQ (f.host->getParameterValue (99), 0.0);

        // Reported by the patch, coalesced and at once.
        f.patcher().onProcess = [&] { f.patcher().getEngine()->notifyParameterValueChanged (99, 0.25, false); };
        f.flush();
        f.patcher().onProcess = nullptr;
        f.patcher().onSetPreset = [&] { f.patcher().getEngine()->notifyParameterValueChanged (99, 0.75, false); };
        f.engine.setPatcherState (makeState ({}));
        f.drain();

        if (withHandler)
        {
            EXPECT_EQ (f.handler.valuesOf (99), std::vector<double> { 0.75 });
        }

        for (ParameterIndex i = 0; i < 4; ++i)
            EXPECT_EQ (f.host->getParameterValue (i), 0.0);
    }
}

TEST (AsyncInterface, WithoutHandlerReportsUpdateTheShadowValues)
{
    AsyncFixture f (ParameterEventInterface::asyncSingleWriter, false);
    f.patchChange = 0.7;
    f.flush();
    EXPECT_EQ (f.host->getParameterValue (0), 0.7);
    EXPECT_EQ (f.handler.available.load(), 0);
}

//==============================================================================
TEST (AsyncInterface, DestroyingTheHandleWaitsForAHandlerCallInProgress)
{
    AsyncFixture f;
    std::atomic<bool> inside { false }, release { false }, handleGone { false };
    bool goneWhileInside = true;

    f.handler.onAvailable = [&]
    {
        inside = true;
        waitFor (release);
        goneWhileInside = handleGone.load();
    };

    // The handler call below is held for as long as a loaded machine takes to run it: the
    // handle must not give up on it meanwhile.
    f.engine.setWaitLimit (10min);

    f.patchChange = 0.5;
    std::thread audio ([&] { f.flush(); });   // the flush at 15 calls eventsAvailable
    waitFor (inside);

    std::thread owner ([&]
    {
        f.host.reset();
        handleGone = true;
    });

    for (int i = 0; i < 2000 && ! handleGone; ++i)
        std::this_thread::yield();

    release = true;
    audio.join();
    owner.join();
    EXPECT_FALSE (goneWhileInside);

    // Gone from the engine at its next block; the handler is never called again.
    f.handler.onAvailable = nullptr;
    const auto calls = f.handler.available.load();
    f.patchChange = 0.75;
    f.driver.run (6);
    EXPECT_EQ (f.handler.available.load(), calls);
    EXPECT_TRUE (f.engine.getParameterInterfaces().empty());
}

TEST (AsyncInterface, DestroyingTheHandleGivesUpOnAHandlerThatNeverReturns)
{
    AsyncFixture f;
    std::atomic<bool> inside { false }, release { false };
    f.handler.onAvailable = [&] { inside = true; waitFor (release); };

    f.patchChange = 0.5;
    std::thread audio ([&] { f.flush(); });
    waitFor (inside);

    f.engine.setWaitLimit (20ms);
    f.host.reset();   // returns although the call has not ended
    release = true;
    audio.join();
}

//==============================================================================
TEST (AsyncInterface, AFullReportQueueKeepsTheNewestValueOfEachParameterWithoutAllocating)
{
    AsyncFixture f;

    // Inside a span of immediate reports the patch moves every parameter 300 times in one
    // block: far more reports than the queue has room for before anything is drained.
    constexpr int rounds = 300;
    auto valueOf = [] (int round, ParameterIndex parameter) { return (round % 97) / 100.0 + 0.001 * (double) parameter; };

    f.host->scheduleEvent (StartupEvent { 0, StartupEvent::Begin });
    f.patcher().onProcess = [&]
    {
        for (int k = 0; k < rounds; ++k)
            for (ParameterIndex i = 0; i < 4; ++i)
                f.patcher().setValue (i, valueOf (k, i));
    };

    std::size_t allocations = 0;
    {
        ScopedAllocationCount count;
        f.driver.run();
        allocations = count.allocationsAndFrees();
    }

    f.hookPatchChange();
    f.host->scheduleEvent (StartupEvent { 0, StartupEvent::End });
    f.driver.run();
    f.drain();

    for (ParameterIndex i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_FALSE (f.handler.valuesOf (i).empty());
        EXPECT_EQ (f.handler.valuesOf (i).back(), valueOf (rounds - 1, i));
        EXPECT_EQ (f.host->getParameterValue (i), f.patcher().values[i]);
    }

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }

    // Once drained, reports go through the queue again.
    f.patchChange = 0.25;
    f.flush();
    f.drain();
    EXPECT_EQ (f.handler.valuesOf (0).back(), 0.25);
    EXPECT_EQ (f.host->getParameterValue (0), 0.25);
}

TEST (AsyncInterface, AReportThatFindsTheQueueFullStaysInItsSpan)
{
    // The patch floods the queue with reports inside a span of immediate reports; the span
    // ends with the next block, before anything is drained.
    const std::string startupEnd = "startup " + std::to_string (StartupEvent::End);
    const std::string presetEnd = "preset " + std::to_string (PresetEvent::SetEnd);
    constexpr int rounds = 300;
    auto valueOf = [] (int round, ParameterIndex parameter) { return (round % 97) / 100.0 + 0.001 * (double) parameter; };

    for (const bool startUp : { true, false })
    {
        SCOPED_TRACE (startUp ? "start-up" : "state load");
        AsyncFixture f;
        auto flood = [&]
        {
            for (int k = 0; k < rounds; ++k)
                for (ParameterIndex i = 0; i < 4; ++i)
                    f.patcher().setValue (i, valueOf (k, i));
        };

        if (startUp)
        {
            f.host->scheduleEvent (StartupEvent { 0, StartupEvent::Begin });
            f.patcher().onProcess = flood;
            f.driver.run();
            f.hookPatchChange();
            f.host->scheduleEvent (StartupEvent { 0, StartupEvent::End });
            f.driver.run();
        }
        else
        {
            f.patcher().onSetPreset = flood;
            f.engine.setPatcherState (makeState ({}));
        }

        f.drain();
        const auto& log = f.handler.log;
        const auto end = std::find (log.begin(), log.end(), startUp ? startupEnd : presetEnd);
        ASSERT_NE (end, log.end());
        EXPECT_EQ (end + 1, log.end());

        for (ParameterIndex i = 0; i < 4; ++i)
        {
            SCOPED_TRACE (i);
            const auto newest = "p" + std::to_string (i) + "=" + fmt (valueOf (rounds - 1, i));
            EXPECT_NE (std::find (log.begin(), end, newest), end);
            EXPECT_EQ (f.host->getParameterValue (i), f.patcher().values[i]);
        }
    }
}

TEST (AsyncInterface, AnEchoThatFindsTheQueueFullIsStillAnEcho)
{
    AsyncFixture f;

    // A start-up span in which the patch moves p1 to p3 so often that the queue fills up.
    f.host->scheduleEvent (StartupEvent { 0, StartupEvent::Begin });
    f.patcher().onProcess = [&]
    {
        for (int k = 0; k < 300; ++k)
            for (ParameterIndex i = 1; i < 4; ++i)
                f.patcher().setValue (i, k / 1000.0);
    };
    f.driver.run();
    f.patcher().onProcess = nullptr;

    // The host's own set comes back at once while the queue is still full.
    f.host->setParameterValue (0, 0.5, 0);
    f.driver.run();
    f.host->scheduleEvent (StartupEvent { 0, StartupEvent::End });
    f.flush();
    f.drain();

    EXPECT_TRUE (f.handler.valuesOf (0).empty());
    EXPECT_EQ (f.host->getParameterValue (0), 0.5);
    EXPECT_EQ (f.patcher().values[0], 0.5);
}

TEST (AsyncInterface, NoReportOfTheOutgoingPatcherReachesTheHandlerAfterASwap)
{
    const std::string startupBegin = "startup " + std::to_string (StartupEvent::Begin);
    const std::string startupEnd = "startup " + std::to_string (StartupEvent::End);

    for (const bool queueFull : { false, true })
    {
        SCOPED_TRACE (queueFull ? "queue full" : "queued");
        AsyncFixture f;

        if (queueFull)
        {
            // A start-up span the handler has seen begin, whose end is still queued when
            // the swap comes.
            f.host->scheduleEvent (StartupEvent { 0, StartupEvent::Begin });
            f.patcher().onProcess = [&]
            {
                for (int k = 0; k < 300; ++k)
                    f.patcher().setValue (1, k / 1000.0);
            };
            f.driver.run();
            f.drain();
            f.patcher().onProcess = [&]
            {
                for (int k = 0; k < 400; ++k)
                    f.patcher().setValue (0, k / 1000.0);
            };
            f.driver.run();
            f.host->scheduleEvent (StartupEvent { 0, StartupEvent::End });
            f.driver.run();
        }
        else
        {
            f.patchChange = 0.3;
            f.flush();
        }

        f.handler.clear();
        f.swap();
        f.drain();

        EXPECT_TRUE (f.handler.valuesOf (0).empty());
        EXPECT_EQ (f.host->getParameterValue (0), 0.0);
        EXPECT_EQ (f.handler.log, (queueFull ? std::vector<std::string> { startupEnd } : std::vector<std::string> {}));

        // The incoming patcher's own start-up, then its changes, reach the handler.
        f.patchChange = 0.6;
        f.flush();
        f.drain();
        EXPECT_EQ (f.handler.log.front(), queueFull ? startupEnd : startupBegin);
        EXPECT_EQ (f.handler.valuesOf (0).back(), 0.6);
        EXPECT_EQ (f.host->getParameterValue (0), 0.6);
    }
}

TEST (AsyncInterface, SwapsWhileBlocksRunAndAnotherThreadDrainsEndWithTheCurrentPatchersValues)
{
    AsyncFixture f;
    std::atomic<bool> stop { false };

    // The patch moves p0 with every control change, in every block.
    std::thread audio ([&]
    {
        for (int k = 0; ! stop.load(); ++k)
            f.driver.sendControlChange (k % 128);
    });

    std::thread handlerThread ([&]
    {
        while (! stop.load())
        {
            f.drain();
            std::this_thread::yield();
        }
    });

    // A host thread that reads and sets values beside the swaps, which replace its tables.
    // (Scheduled sets: a constrained one would ask the patcher being replaced.)
    std::thread setter ([&]
    {
        for (int k = 0; ! stop.load(); ++k)
        {
            const auto index = static_cast<ParameterIndex> (1 + k % 6);   // p0 is the control change's
            f.host->scheduleEvent (ParameterEvent { index, 0, f.host->getParameterValue ((k + 3) % 7), nullptr, nullptr });

            // Paced: a block takes in every set queued, and an endless stream would keep one
            // block from ever ending.
            std::this_thread::sleep_for (50us);
        }
    });

    for (int swap = 0; swap < 40; ++swap)
    {
        ASSERT_TRUE (f.engine.setPatcher (makeTestPatcher (swap % 2 == 0 ? 4 : 6)));
        std::this_thread::sleep_for (1ms);
    }

    stop = true;
    audio.join();
    handlerThread.join();
    setter.join();

    f.driver.sendControlChange (77);
    f.flush();
    f.drain();
    EXPECT_EQ (f.host->getParameterValue (0), 77 / 127.0);
    EXPECT_EQ (f.handler.valuesOf (0).back(), 77 / 127.0);

    const auto startupEnd = "startup " + std::to_string (StartupEvent::End);
    const auto startupBegin = "startup " + std::to_string (StartupEvent::Begin);
    const auto lastSpanMarker = std::find_if (f.handler.log.rbegin(), f.handler.log.rend(),
                                              [&] (const std::string& entry) { return entry == startupBegin || entry == startupEnd; });
    ASSERT_NE (lastSpanMarker, f.handler.log.rend());
    EXPECT_EQ (*lastSpanMarker, startupEnd);
}

TEST (AsyncInterface, SwapsBetweenPatchersOfAnySizesKeepTheHeapFlat)
{
    struct Sizes { std::size_t a, b; };

    for (const auto sizes : { Sizes { 90, 100 }, Sizes { 4, 5 }, Sizes { 1, 700 } })
    {
        SCOPED_TRACE (std::to_string (sizes.a) + " <-> " + std::to_string (sizes.b));

        // Both shadow-value kinds, each with a handler that drains now and then.
        AsyncFixture f;
        RecordingHandler editorHandler;
        auto editor = f.engine.createParameterInterface (ParameterEventInterface::asyncSingleWriter, &editorHandler);

        auto swaps = [&] (int count)
        {
            for (int n = 0; n < count; ++n)
            {
                ASSERT_TRUE (f.engine.setPatcher (makeTestPatcher (n % 2 == 0 ? sizes.a : sizes.b)));
                f.host->setParameterValue (0, 0.5, 0);

                if (n % 16 == 0)
                {
                    f.driver.run();
                    f.drain();
                    editor->drainEvents();
                    f.handler.clear();
                    editorHandler.clear();
                }
            }
        };

        swaps (32);
        const auto before = mallinfo2().uordblks;
        swaps (3000);
        const auto after = mallinfo2().uordblks;
        const auto grown = after - std::min (before, after);

        EXPECT_LT (grown, 32u << 10) << "bytes in use grew by " << grown << " over 3000 swaps";
    }
}

TEST (AsyncInterface, AudioThreadAllocatesNothingInSteadyState)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation hooks are off under sanitizers";

    AsyncFixture f;
    f.patcher().logDeliveries = false;
    RecordingHandler editorHandler;
    auto editor = f.engine.createParameterInterface (ParameterEventInterface::asyncSingleWriter, &editorHandler);
    f.handler.parameters.reserve (4096);
    f.handler.log.reserve (4096);
    editorHandler.parameters.reserve (4096);
    editorHandler.log.reserve (4096);

    // The host side runs on its own thread: every round it sets values through both
    // interfaces and drains both; the audio side runs on this thread.
    std::atomic<int> round { 0 }, hostDone { 0 };
    std::atomic<bool> stop { false };

    std::thread hostThread ([&]
    {
        for (int r = 1;; ++r)
        {
            while (round.load() < r && ! stop.load())
                std::this_thread::yield();

            if (stop.load())
                return;

            for (ParameterIndex i = 0; i < 4; ++i)
            {
                f.host->setParameterValue (i, (r % 10) / 10.0, 0);
                editor->setParameterValue (3 - i, (r % 7) / 7.0, 0);
            }

            f.host->drainEvents();
            editor->drainEvents();
            hostDone = r;
        }
    });

    MidiEventList midi (16);
    double* outputs[] = { f.driver.out0.data(), f.driver.out1.data() };
    const double* inputs[] = { f.driver.in0.data(), f.driver.in1.data() };

    auto rounds = [&] (int first, int last)
    {
        for (int r = first; r <= last; ++r)
        {
            round = r;

            while (hostDone.load() < r)
                std::this_thread::yield();

            // A control change from the host's MIDI: the patch changes p0 by itself.
            midi.clear();
            MidiEvent cc;
            cc.time = f.engine.getCurrentTime();
            cc.length = 3;
            cc.data[0] = 0xb0;
            cc.data[2] = static_cast<std::uint8_t> (r % 128);
            midi.insert (cc);

            f.engine.process (inputs, 2, outputs, 2, f.driver.frames, &midi, nullptr);
        }
    };

    rounds (1, 50);   // every queue has been used

    std::size_t allocations = 0;
    {
        ScopedAllocationCount count;
        rounds (51, 400);
        allocations = count.allocationsAndFrees();
    }

    stop = true;
    hostThread.join();
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (f.handler.available.load(), 100);
    EXPECT_GT (editorHandler.available.load(), 100);
}

TEST (AsyncInterface, AHostsListMessageIsFreedOnAHostThreadNeverInTheBlock)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation hooks are off under sanitizers";

    for (const std::uint64_t numbers : { 0ull, 1000ull, 1ull << 20 })
    {
        SCOPED_TRACE (std::to_string (numbers) + " numbers");

        // No handler: nothing drains, so only what the host sends brings it back to the engine.
        AsyncFixture f (ParameterEventInterface::asyncMultiWriter, false);

        // The host keeps no reference to what it sends.
        auto hostSends = [&f] (std::uint64_t n)
        {
            std::weak_ptr<list> sent;
            std::thread ([&]
            {
                // Made apart from its count, so that the weak reference below keeps only the count.
                std::shared_ptr<list> payload (new list());
                payload->length = n;
                sent = payload;
                f.host->scheduleEvent (MessageEvent (tagHash ("set"), 0, 0, MessageEvent::List, 0, std::move (payload), nullptr));
            }).join();
            return sent;
        };

        const auto first = hostSends (numbers);
        std::size_t frees = 0;

        {
            ScopedAllocationCount count;
            f.driver.run();
            frees = count.frees();
        }

        EXPECT_EQ (frees, 0u);

        // The next message frees it, on the host's thread.
        (void) hostSends (1);
        EXPECT_TRUE (first.expired());
    }
}

TEST (AsyncInterface, WithoutBlocksAReleasedInterfaceIsFreedByTheNextCreationOrRelease)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation hooks are off under sanitizers";

    struct Case { ParameterEventInterface::Kind kind; bool withHandler; std::size_t numParameters; };

    for (const auto c : { Case { ParameterEventInterface::asyncMultiWriter, true, 4 },
                          Case { ParameterEventInterface::asyncMultiWriter, true, 64 },
                          Case { ParameterEventInterface::asyncSingleWriter, true, 64 },
                          Case { ParameterEventInterface::asyncSingleWriter, false, 64 } })
    {
        SCOPED_TRACE (std::to_string (c.numParameters) + " parameters, kind " + std::to_string (c.kind)
                      + (c.withHandler ? " with handler" : " without"));

        // Prepared, but no block comes (a device stopped, an offline host between renders).
        Engine engine;
        engine.setPatcher (makeTestPatcher (c.numParameters));
        BlockDriver driver (engine);
        driver.prepare();
        RecordingHandler handler;

        auto makeAndRelease = [&]
        {
            auto made = engine.createParameterInterface (c.kind, c.withHandler ? &handler : nullptr);
            made.reset();
        };

        makeAndRelease();
        std::size_t held = 0;

        {
            ScopedAllocationCount count;

            for (int i = 0; i < 200; ++i)
                makeAndRelease();

            held = count.count() - std::min (count.count(), count.frees());
        }

        EXPECT_LT (held, 16u) << "blocks still held after 200 interfaces were made and released";
    }
}

//==============================================================================
namespace
{
/** The values of p0 the patch was given, and how many each block took in. */
struct AppliedValues
{
    explicit AppliedValues (TestPatcher& patcher, std::size_t expected)
    {
        values.reserve (expected);
        patcher.logDeliveries = false;
        patcher.onParameterEvent = [this] (ParameterIndex i, double v)
        {
            if (i == 0 && values.size() < values.capacity())
                values.push_back (v);
        };
    }

    std::vector<double> values;
};

/** Runs one block on this thread, adding what it allocated and freed here. */
void countedBlock (AsyncFixture& f, std::size_t& allocations, std::size_t& frees, const MidiEventList* midi = nullptr)
{
    const double* inputs[] = { f.driver.in0.data(), f.driver.in1.data() };
    double* outputs[] = { f.driver.out0.data(), f.driver.out1.data() };
    ScopedAllocationCount count;
    f.engine.process (inputs, 2, outputs, 2, f.driver.frames, midi, nullptr);
    allocations += count.count();
    frees += count.frees();
}

std::vector<std::string> logged;
void collectLog (LogLevel, const char* text) { logged.emplace_back (text); }
} // namespace

TEST (AsyncInterface, ABlockTakesInWhatTheEngineHasRoomForAndLeavesTheRestInOrderToTheNext)
{
    for (const auto kind : { ParameterEventInterface::asyncMultiWriter, ParameterEventInterface::asyncSingleWriter })
    {
        SCOPED_TRACE (kind);
        AsyncFixture f (kind);
        constexpr int numSets = 10000;
        AppliedValues applied (f.patcher(), numSets);

        for (int k = 1; k <= numSets; ++k)
            f.host->setParameterValue (0, k / double (numSets), 0);

        // The engine's lists start with room for 256 events.
        std::vector<std::size_t> takenPerBlock;
        std::size_t allocations = 0, frees = 0;

        for (int block = 0; block < 60; ++block)
        {
            const auto before = applied.values.size();
            countedBlock (f, allocations, frees);
            takenPerBlock.push_back (applied.values.size() - before);
        }

        EXPECT_EQ (takenPerBlock[0], 256u);
        EXPECT_EQ (*std::max_element (takenPerBlock.begin(), takenPerBlock.end()), 256u);
        EXPECT_EQ (takenPerBlock[numSets / 256], static_cast<std::size_t> (numSets % 256));
        ASSERT_EQ (applied.values.size(), static_cast<std::size_t> (numSets)) << "no set is lost";

        for (int k = 1; k <= numSets; ++k)
            ASSERT_EQ (applied.values[k - 1], k / double (numSets)) << "in the order they were made";

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u) << "the audio thread grew the engine's lists";
            EXPECT_EQ (frees, 0u);
        }
    }
}

TEST (AsyncInterface, WhileAHostThreadFloodsEveryBlockTakesInABoundedNumberAndTheSetsArriveInOrderEndingWithTheLast)
{
    for (const auto kind : { ParameterEventInterface::asyncMultiWriter, ParameterEventInterface::asyncSingleWriter })
    {
        SCOPED_TRACE (kind);
        AsyncFixture f (kind, false);
        constexpr int numSets = 100000;
        AppliedValues applied (f.patcher(), numSets);
        std::atomic<bool> done { false };

        std::thread flood ([&]
        {
            for (int k = 1; k <= numSets; ++k)
                f.host->setParameterValue (0, k / double (numSets), 0);

            done = true;
        });

        std::size_t mostInOneBlock = 0, allocations = 0, frees = 0;

        // Until the flood has ended and a block finds nothing more.
        for (auto finished = false; ! finished;)
        {
            finished = done.load();
            const auto before = applied.values.size();
            countedBlock (f, allocations, frees);
            const auto taken = applied.values.size() - before;
            mostInOneBlock = std::max (mostInOneBlock, taken);
            finished = finished && taken == 0;
        }

        flood.join();

        // Sets that later ones supersede may go with those while the queue is long.
        EXPECT_LE (mostInOneBlock, 256u);
        ASSERT_LE (applied.values.size(), static_cast<std::size_t> (numSets));
        EXPECT_TRUE (std::is_sorted (applied.values.begin(), applied.values.end()));
        EXPECT_EQ (applied.values.back(), 1.0);

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (frees, 0u);
        }
    }
}

TEST (AsyncInterface, WithManyEventsWaitingForLaterABlockOf16AllocatesAndFreesNothing)
{
    AsyncFixture f;
    f.patcher().logDeliveries = false;
    constexpr std::size_t waiting = 200000;

    // Room for them beside a block's own, made before they come.
    ASSERT_TRUE (f.engine.reserveEvents (2 * waiting + 1280));
    f.driver.run();

    // Times as a host that passes wall-clock milliseconds gives them.
    for (std::size_t i = 0; i < waiting; ++i)
        f.host->scheduleEvent (ParameterEvent { 2, 1.7e12 + static_cast<double> (i / 16), 0.5, nullptr, nullptr });

    // Taken in over as many blocks as their intake takes.
    for (int block = 0; block < 1000 && f.engine.getNumPendingEvents() < waiting; ++block)
        f.driver.run();

    ASSERT_EQ (f.engine.getNumPendingEvents(), waiting);

    MidiEventList midi (16);
    std::size_t allocations = 0, frees = 0;

    for (int block = 0; block < 50; ++block)
    {
        const auto now = f.engine.getCurrentTime();
        midi.clear();

        // Control changes move p0 (the last one wins); the host sets p1.
        for (int k = 0; k < 16; ++k)
            midi.insert (MidiEvent { now + k * 0.25, 0, 3, { 0xb0, 0, static_cast<std::uint8_t> (block + k) }, nullptr });

        f.host->setParameterValue (1, block / 100.0, 0);
        countedBlock (f, allocations, frees, &midi);

        ASSERT_EQ (f.patcher().values[0], (block + 15) / 127.0);
        ASSERT_EQ (f.patcher().values[1], block / 100.0);
    }

    EXPECT_EQ (f.engine.getNumPendingEvents(), waiting);
    EXPECT_EQ (f.patcher().values[2], 0.0);

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (frees, 0u);
    }
}

TEST (AsyncInterface, EventsForLaterBeyondTheirRoomAreRefusedOnTheHostThreadWithAMessage)
{
    enum class Call { setParameterValue, scheduleEvent };

    for (const auto call : { Call::setParameterValue, Call::scheduleEvent })
    {
        SCOPED_TRACE (call == Call::setParameterValue ? "setParameterValue" : "scheduleEvent");
        AsyncFixture f;
        logged.clear();
        consoleLogger().setOutputCallback (collectLog);

        auto send = [&] (double value, double time)
        {
            if (call == Call::setParameterValue)
                f.host->setParameterValue (1, value, time);
            else
                f.host->scheduleEvent (ParameterEvent { 1, time, value, nullptr, nullptr });
        };

        // Events for later blocks may take half the 256 the engine's lists have room for.
        for (int k = 1; k <= 200; ++k)
            send (k / 1000.0, 1e9 + k);

        EXPECT_EQ (f.host->getParameterValue (1), 0.128) << "a refused set leaves the shadow value alone";
        ASSERT_EQ (logged.size(), 1u) << "a run of refusals is told once";
        EXPECT_NE (logged[0].find (call == Call::setParameterValue ? "setParameterValue" : "scheduleEvent"), std::string::npos);
        EXPECT_NE (logged[0].find ("refused"), std::string::npos);

        // What is due now is still taken.
        send (0.75, 0);
        f.driver.run();
        EXPECT_EQ (f.patcher().values[1], 0.75);
        EXPECT_EQ (f.engine.getNumPendingEvents(), 128u);

        // Their room is taken: the next one for later is refused, in the same run.
        send (0.5, 1e9);
        EXPECT_EQ (logged.size(), 1u);
        f.driver.run();
        EXPECT_EQ (f.engine.getNumPendingEvents(), 128u);

        consoleLogger().setOutputCallback (nullptr);
    }
}

TEST (AsyncInterface, ManySetsAtTheEnginesCurrentTimeAreNeverRefusedAsEventsForLater)
{
    // A host that passes the engine's current time sends times of the next block, past the
    // start of the block that last pulled.
    AsyncFixture f;
    logged.clear();
    consoleLogger().setOutputCallback (collectLog);

    for (int block = 0; block < 3; ++block)
        f.driver.run();

    for (int k = 1; k <= 1000; ++k)
        f.host->setParameterValue (1, k / 1000.0, f.engine.getCurrentTime());

    consoleLogger().setOutputCallback (nullptr);
    EXPECT_TRUE (logged.empty()) << logged.front();
    EXPECT_EQ (f.host->getParameterValue (1), 1.0);

    for (int block = 0; block < 8; ++block)
        f.driver.run();

    EXPECT_EQ (f.patcher().values[1], 1.0);
}

TEST (AsyncInterface, EventsDueNowNeitherTakeNorWaitForTheRoomForLater)
{
    AsyncFixture f;
    logged.clear();
    consoleLogger().setOutputCallback (collectLog);

    for (int k = 1; k <= 700; ++k)
        f.host->setParameterValue (0, k / 1000.0, 0);

    const auto later = f.engine.getCurrentTime() + 100;
    f.host->setParameterValue (1, 0.5, later);
    f.host->scheduleEvent (ParameterEvent { 2, later, 0.25, nullptr, nullptr });
    f.host->setParameterValue (3, 0.75, std::numeric_limits<double>::infinity());
    consoleLogger().setOutputCallback (nullptr);

    EXPECT_TRUE (logged.empty()) << logged.front();
    EXPECT_EQ (f.host->getParameterValue (1), 0.5);

    f.driver.run (10);
    EXPECT_EQ (f.patcher().values[0], 0.7);
    EXPECT_EQ (f.patcher().values[3], 0.75) << "+inf is now";
    EXPECT_EQ (f.patcher().values[1], 0.0) << "not yet";

    f.driver.run (20);
    EXPECT_EQ (f.patcher().values[1], 0.5);
    EXPECT_EQ (f.patcher().values[2], 0.25);
}

TEST (AsyncInterface, InterfacesShareTheRoomForLaterAndWhatIsDueFindsRoomBesideThem)
{
    AsyncFixture f;
    auto second = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
    f.driver.run();
    consoleLogger().setOutputCallback (collectLog);

    const auto later = f.engine.getCurrentTime() + 2000;

    for (int k = 0; k < 700; ++k)
    {
        f.host->scheduleEvent (ParameterEvent { 2, later, 0.5, nullptr, nullptr });
        second->scheduleEvent (ParameterEvent { 3, later, 0.5, nullptr, nullptr });
    }

    consoleLogger().setOutputCallback (nullptr);
    f.driver.run();
    EXPECT_EQ (f.engine.getNumPendingEvents(), 128u) << "half the 256 the lists hold, for both";

    f.host->setParameterValue (0, 0.25, 0);
    f.driver.run();
    EXPECT_EQ (f.patcher().values[0], 0.25) << "a set due now waited behind events for later";

    // A released interface gives back the room its queue held.
    second->scheduleEvent (ParameterEvent { 3, later, 0.5, nullptr, nullptr });
    second.reset();
    f.driver.run (2);
    ASSERT_TRUE (f.engine.reserveEvents (512));
    f.driver.run();
    f.host->scheduleEvent (ParameterEvent { 2, later, 0.75, nullptr, nullptr });
    EXPECT_EQ (f.host->getParameterValue (2), 0.75);
}

TEST (AsyncInterface, ARunOfRefusalsIsLoggedOnceWhateverIsAcceptedBetween)
{
    AsyncFixture f;
    logged.clear();
    consoleLogger().setOutputCallback (collectLog);

    for (int k = 0; k < 128; ++k)
        f.host->scheduleEvent (ParameterEvent { 2, 1e9, 0.5, nullptr, nullptr });

    ASSERT_TRUE (logged.empty());

    // Refused for later, accepted now, one after the other.
    for (int k = 1; k <= 1000; ++k)
    {
        f.host->setParameterValue (1, k / 1000.0, 1e9 + k);
        f.host->setParameterValue (0, k / 1000.0, 0);
    }

    EXPECT_EQ (logged.size(), 1u);
    EXPECT_EQ (f.host->getParameterValue (1), 0.0);

    // Room comes free: one for later is taken, which ends the run; the next refusal is told.
    ASSERT_TRUE (f.engine.reserveEvents (1024));
    f.driver.run();
    f.host->setParameterValue (1, 0.5, 1e9);
    EXPECT_EQ (f.host->getParameterValue (1), 0.5);

    for (int k = 1; k <= 1000; ++k)
        f.host->setParameterValue (1, 0.25, 1e9 + k);

    consoleLogger().setOutputCallback (nullptr);
    EXPECT_EQ (logged.size(), 2u);
}

TEST (AsyncInterface, TimesAtTheEdgeOfTheNextFewBlocksAreNeverRefused)
{
    // 128 frames at 48 kHz: blocks of 2.666... ms, whose times round.
    Engine engine;
    engine.setPatcher (makeTestPatcher());
    BlockDriver driver (engine, 48000.0, 128);
    driver.prepare();
    auto host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
    driver.run (2);

    for (int k = 0; k < 128; ++k)
        host->scheduleEvent (ParameterEvent { 2, 1e9, 0.5, nullptr, nullptr });

    driver.run();
    logged.clear();
    consoleLogger().setOutputCallback (collectLog);
    int refused = 0;

    // As a host passing the engine's current time three blocks ahead.
    for (int block = 1; block <= 2000; ++block)
    {
        const auto value = block / 2000.0;
        host->setParameterValue (1, value, engine.getCurrentTime() + 3 * 128 * 1000.0 / 48000.0);
        refused += host->getParameterValue (1) != value ? 1 : 0;
        driver.run();
    }

    consoleLogger().setOutputCallback (nullptr);
    EXPECT_EQ (refused, 0);
    EXPECT_TRUE (logged.empty());
    driver.run (4);
    EXPECT_EQ (installedPatcher (engine).values[1], 1.0);
}

TEST (AsyncInterface, AFloodOfSetsWithoutBlocksHoldsABoundedQueueKeepsItsOrderAgainstOtherEventsAndEndsWithTheLastValues)
{
    for (const auto kind : { ParameterEventInterface::asyncMultiWriter, ParameterEventInterface::asyncSingleWriter })
    {
        SCOPED_TRACE (kind);
        AsyncFixture f (kind);
        auto& patcher = f.patcher();
        patcher.logDeliveries = false;
        std::size_t taken = 0, outOfOrder = 0, markers = 0;

        // p1 is set by scheduled events that carry the value p0 was set to last before them: no
        // later value may reach the patch before them (an earlier one may stand in for it).
        patcher.onParameterEvent = [&] (ParameterIndex i, double v)
        {
            ++taken;

            if (i == 1)
            {
                ++markers;
                outOfOrder += patcher.values[0] > v ? 1 : 0;
            }
        };

        constexpr int numSets = 300000;
        const ParameterIndex flooded[] = { 0, 2, 3 };
        double last[4] = {};

        std::thread flood ([&]
        {
            for (int k = 1; k <= numSets; ++k)
            {
                const auto index = flooded[k % 3];
                last[index] = k / double (numSets);
                f.host->setParameterValue (index, last[index], 0);

                if (k % 5000 == 0)
                    f.host->scheduleEvent (ParameterEvent { 1, 0, last[0], nullptr, nullptr });
            }

            // One for later leaves what is carried now.
            f.host->setParameterValue (2, 0.5, 1000);
        });

        flood.join();

        for (int block = 0; block < 20000; ++block)
        {
            const auto before = taken;
            f.driver.run();

            if (taken == before)
                break;
        }

        // What the queue held: a bound, a few sets for each message, one for each parameter.
        EXPECT_LT (taken, 16384u + 4 * 60 + 4);
        EXPECT_EQ (markers, 60u);
        EXPECT_EQ (outOfOrder, 0u) << "a set moved ahead of an event queued before it";

        for (const auto index : flooded)
            EXPECT_EQ (patcher.values[index], last[index]) << index;

        f.driver.run (200);
        EXPECT_EQ (patcher.values[2], 0.5);
        f.drain();

        for (ParameterIndex i = 0; i < 4; ++i)
            EXPECT_EQ (f.host->getParameterValue (i), patcher.values[i]) << i;
    }
}

//==============================================================================
// A block's intake: bounded by what the block serves in a quarter of its length (the state
// requests' entry limit) and by the room the lists keep, shared by events, the entries of
// queued presets and data offers, and shared between the interfaces that send them.

namespace
{
/** The test patcher with a data reference; it keeps the sets of p1 and the p0 of each preset
    in the order they came, and counts the data installed. */
struct IntakePatcher : TestPatcher
{
    explicit IntakePatcher (std::size_t numParameters) : TestPatcher (numParameters)
    {
        ref.name = "table";
        ref.type.type = DataType::Float32AudioBuffer;
        logDeliveries = false;
        onParameterEvent = [this] (ParameterIndex i, double v) { if (i == 1) setsOfP1.push_back (v); };
    }

    DataRef ref;
    std::vector<double> setsOfP1, presetsP0;
    std::size_t dataEvents = 0;

    Index getNumDataRefs() const override { return 1; }
    DataRef* getDataRef (DataRefIndex i) override { return i == 0 ? &ref : nullptr; }
    void processDataRefEvent (DataRefIndex, MillisecondTime) override { ++dataEvents; }

    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
    {
        TestPatcher::setPreset (time, preset);
        presetsP0.push_back (values[0]);
    }

    std::size_t applied() const { return setsOfP1.size() + presetsP0.size() + dataEvents; }
};
} // namespace

TEST (AsyncInterface, ABlockTakesInWhatItsLengthServesAndLeavesTheRestInOrderToTheNext)
{
    // Room for 1,280 events, as the audio processor makes. At 48 kHz a block of 16 frames takes
    // 333 entries, one of 128 frames 1,280 (the room; it would serve 2,666). A set or a data
    // offer is one entry, a preset the entries it holds (two a parameter); the last one a
    // block takes may go beyond, and the next block takes that much less.
    struct Case { const char* what; Index frames; int sets; int blocksAhead; int presets; std::size_t parameters; int offers; };
    const Case cases[] = {
        { "sets due now", 16, 3000, 1, 0, 4, 0 },
        { "sets over the next 4 blocks", 16, 3000, 4, 0, 4, 0 },
        { "presets of 8 entries", 16, 0, 1, 400, 4, 0 },
        { "data offers beside sets", 16, 1000, 1, 0, 4, 200 },
        { "all of them", 16, 1000, 4, 100, 4, 100 },
        { "presets of 1,000 entries", 128, 0, 1, 300, 500, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.what) + " at " + std::to_string (c.frames) + " frames");
        Engine engine;
        engine.setPatcher (UniquePatcherInterfacePtr (new IntakePatcher (c.parameters)));
        auto& patcher = static_cast<IntakePatcher&> (*engine.getPatcher());
        BlockDriver driver (engine, 48000.0, c.frames);
        ASSERT_TRUE (driver.prepare());
        ASSERT_TRUE (engine.reserveEvents (1280));
        auto host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
        driver.run (3);

        const auto budget = std::min<std::size_t> (engine.getStateRequests().getEntryLimit(), 1280);
        const auto presetEntries = 2 * c.parameters;
        const auto beyond = c.presets > 0 ? presetEntries - 1 : 0;
        const double blockMs = c.frames * 1000.0 / 48000.0;
        std::vector<std::vector<char>> buffers (static_cast<std::size_t> (c.offers), std::vector<char> (16));
        const auto now = engine.getCurrentTime();

        for (int k = 0, set = 0, preset = 0, offer = 0; set < c.sets || preset < c.presets || offer < c.offers; ++k)
        {
            if (set < c.sets)
            {
                // Later ones for later blocks, so that time order is the order they were made in.
                host->setParameterValue (1, (set + 1) / double (c.sets + 1), now + (set * c.blocksAhead / c.sets) * blockMs);
                ++set;
            }

            if (preset < c.presets && k % 10 == 0)
            {
                std::vector<std::pair<std::string, double>> entries { { "p0", (preset + 1) / double (c.presets + 1) } };
                for (std::size_t i = 1; i < c.parameters; ++i)
                    entries.emplace_back ("p" + std::to_string (i), 0.5);

                host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (makeState (entries))));
                ++preset;
            }

            if (offer < c.offers && k % 5 == 0)
            {
                ASSERT_TRUE (engine.setExternalData ("table", buffers[static_cast<std::size_t> (offer)].data(), 16,
                                                     patcher.ref.type, [] (const char*, char*) {}));
                ++offer;
            }
        }

        const auto all = static_cast<std::size_t> (c.sets + c.presets + c.offers);
        std::size_t blocks = 0, takenIn = 0, most = 0, mostAheadOfBudget = 0;

        for (; blocks < 2000 && patcher.applied() < all; ++blocks)
        {
            const auto appliedBefore = patcher.applied();
            const auto presetsBefore = patcher.presetsP0.size();
            const auto pendingBefore = engine.getNumPendingEvents();
            driver.run();

            // Each event taken in was applied, or waits for a later block.
            const auto events = patcher.applied() - appliedBefore + engine.getNumPendingEvents() - pendingBefore;
            const auto entries = events + (patcher.presetsP0.size() - presetsBefore) * (presetEntries - 1);
            most = std::max (most, entries);
            takenIn += entries;
            mostAheadOfBudget = std::max (mostAheadOfBudget, takenIn - std::min (takenIn, (blocks + 1) * budget));
        }

        EXPECT_LE (most, budget + beyond);
        EXPECT_LE (mostAheadOfBudget, beyond) << "blocks took in more than their budgets together";
        EXPECT_GT (blocks, 1u);
        ASSERT_EQ (patcher.applied(), all) << "nothing is lost";
        EXPECT_TRUE (std::is_sorted (patcher.setsOfP1.begin(), patcher.setsOfP1.end())) << "sets came in the order made";
        EXPECT_TRUE (std::is_sorted (patcher.presetsP0.begin(), patcher.presetsP0.end())) << "presets came in the order queued";
        EXPECT_FALSE (engine.hasBlockFailures());
    }
}

TEST (AsyncInterface, AQuietInterfacesSetArrivesWithinAFewBlocksWhateverAnotherSends)
{
    // 2,000 sets a block on the host's interface, more than any block takes in (1,280 at 64
    // frames and 48 kHz), and one set a block on an editor's interface, made before or after it.
    for (const auto quietFirst : { false, true })
    {
        SCOPED_TRACE (quietFirst ? "the quiet interface made first" : "the busy interface made first");
        Engine engine;
        engine.setPatcher (makeTestPatcher());
        auto& patcher = installedPatcher (engine);
        patcher.logDeliveries = false;
        BlockDriver driver (engine, 48000.0, 64);
        ASSERT_TRUE (driver.prepare());
        ASSERT_TRUE (engine.reserveEvents (1280));

        ParameterEventInterfaceUniquePtr busy, quiet;
        (quietFirst ? quiet : busy) = engine.createParameterInterface (quietFirst ? ParameterEventInterface::asyncSingleWriter
                                                                                  : ParameterEventInterface::asyncMultiWriter, nullptr);
        (quietFirst ? busy : quiet) = engine.createParameterInterface (quietFirst ? ParameterEventInterface::asyncMultiWriter
                                                                                  : ParameterEventInterface::asyncSingleWriter, nullptr);
        driver.run();

        int block = 0;
        std::vector<int> lateBy;
        patcher.onParameterEvent = [&] (ParameterIndex i, double v) { if (i == 3) lateBy.push_back (block - (int) std::lround (v * 1000)); };

        for (; block < 202; ++block)
        {
            for (int k = 0; k < 2000; ++k)
                busy->setParameterValue (0, (k % 100) / 100.0, 0);

            if (block < 200)
                quiet->setParameterValue (3, block / 1000.0, 0);

            driver.run();
        }

        ASSERT_EQ (lateBy.size(), 200u) << "every set of the quiet interface arrived";
        EXPECT_LE (*std::max_element (lateBy.begin(), lateBy.end()), 2) << "blocks after the one it was made before";
    }
}

TEST (AsyncInterface, RoomALoadGrewForWhatWasQueuedGoesBackOnceTheListsAreEmpty)
{
    // Stopped, 20,000 sets are queued, then a state is loaded: the host thread's way takes them
    // in first, in lists it grows for them, and gives that room back. (Stopped, this thread is
    // a host thread like any other.)
    AsyncFixture f;
    f.patcher().logDeliveries = false;
    ASSERT_TRUE (f.engine.reserveEvents (1280));
    f.engine.noteDeviceStopped();

    for (int k = 1; k <= 20000; ++k)
        f.host->setParameterValue (1, k / 20000.0, 0);

    // Large blocks are mapped on their own, and counted apart.
    const auto inUse = [] { const auto m = mallinfo2(); return m.uordblks + m.hblkhd; };
    const auto before = inUse();
    f.engine.setPatcherState (makeState ({ { "p0", 0.5 } }));
    const auto after = inUse();
    const auto held = after - std::min (before, after);

    EXPECT_LT (held, 64u << 10) << "bytes still held after the load";
    EXPECT_EQ (f.patcher().values[1], 1.0);
    EXPECT_EQ (f.patcher().values[0], 0.5);
    EXPECT_EQ (f.engine.getNumPendingEvents(), 0u);
}

//==============================================================================
namespace
{
/** Records, in order, the length of each list message and p0 (times n) after each preset. */
struct PayloadRecorder : TestPatcher
{
    explicit PayloadRecorder (std::size_t n) : scale (static_cast<double> (n)) { seen.reserve (n); logDeliveries = false; }

    void processListMessage (MessageTag, MessageTag, MillisecondTime, const std::shared_ptr<list>& payload) override
    {
        record (payload != nullptr ? static_cast<double> (payload->length) : -1.0);
    }

    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
    {
        TestPatcher::setPreset (time, preset);
        record (std::round (values[0] * scale));
    }

    void record (double v) { if (seen.size() < seen.capacity()) seen.push_back (v); }

    const double scale;
    std::vector<double> seen;
};
} // namespace

TEST (AsyncInterface, WhatABlockLetsGoOfIsNeverFreedThereWhateverTheHostCallsAndWhatWaitsArrivesInOrder)
{
    // A burst of list messages, and presets queued while no block ran; then no host call.
    struct Case { const char* name; std::size_t count; bool presets; };

    for (const auto& c : { Case { "list messages", 3000, false }, Case { "presets", 2100, true } })
    {
        SCOPED_TRACE (c.name);
        Engine engine;
        auto* patcher = new PayloadRecorder (c.count);
        engine.setPatcher (UniquePatcherInterfacePtr (patcher));
        BlockDriver driver (engine);
        driver.prepare();
        auto host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
        driver.run();

        std::thread ([&]
        {
            for (std::size_t i = 1; i <= c.count; ++i)
            {
                if (c.presets)
                {
                    host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (
                                                          makeState ({ { "p0", static_cast<double> (i) / static_cast<double> (c.count) } }))));
                }
                else
                {
                    auto payload = std::make_shared<list>();
                    payload->length = i;
                    host->scheduleEvent (MessageEvent (tagHash ("set"), 0, 0, MessageEvent::List, 0, std::move (payload), nullptr));
                }
            }
        }).join();

        std::size_t allocations = 0, frees = 0;

        for (int b = 0; b < 60; ++b)
        {
            ScopedAllocationCount count;
            driver.run();
            allocations += count.count();
            frees += count.frees();
        }

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (frees, 0u) << "with " << engine.getNumRetired() << " values retired";
        }

        EXPECT_LE (engine.getNumRetired(), RetiredValues::room);

        // A host thread frees, and the rest comes, in order.
        for (int round = 0; round < 100 && patcher->seen.size() < c.count; ++round)
        {
            std::thread ([&] { engine.releaseRetired(); }).join();
            driver.run (4);
        }

        ASSERT_EQ (patcher->seen.size(), c.count);

        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ (patcher->seen[i], static_cast<double> (i + 1)) << "at " << i;
    }
}

TEST (AsyncInterface, InterfacesJoiningWhileBlocksRunFindRoomInTheEnginesList)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation hooks are off under sanitizers";

    AsyncFixture f;
    std::vector<ParameterEventInterfaceUniquePtr> editors;
    std::size_t allocations = 0, frees = 0;

    // Made on a host thread between blocks, as a host's editors open one by one.
    for (int i = 0; i < 12; ++i)
    {
        std::thread ([&] { editors.push_back (f.engine.createParameterInterface (ParameterEventInterface::asyncSingleWriter, nullptr)); }).join();
        countedBlock (f, allocations, frees);
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
    EXPECT_EQ (f.engine.getParameterInterfaces().size(), 13u);
}
