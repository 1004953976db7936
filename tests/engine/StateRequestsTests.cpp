// The engine's state requests from threads other than the blocks' own: which way each goes,
// how long a request waits for blocks, what reaches the patch and the host on either way, and
// that the audio thread allocates and frees nothing for them.

#include "AsyncTestSupport.h"

#include "tests/support/AllocationCounter.h"
#include "engine/vocabulary/ScopeExit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <mutex>
#include <optional>
#include <thread>

using namespace VornaskTest;
using namespace std::chrono_literals;

namespace
{
/** Spins until flag is set (the tests' other thread always sets it). */
void waitFor (const std::atomic<bool>& flag)
{
    while (! flag.load())
        std::this_thread::yield();
}

/** The threads a patch's hook ran on, in room made ahead, so that noting one on the audio
    thread allocates nothing. Read once the device has halted. */
struct ThreadsSeen
{
    explicit ThreadsSeen (std::size_t room) { ids.reserve (room); }

    void note()
    {
        if (ids.size() < ids.capacity())
            ids.push_back (std::this_thread::get_id());
    }

    std::ptrdiff_t countOf (std::thread::id thread) const { return std::count (ids.begin(), ids.end(), thread); }

    std::vector<std::thread::id> ids;
};

/** An engine with a test patcher, prepared for the driver's blocks, start-up delivered. */
struct DrivenEngine
{
    explicit DrivenEngine (double rate = 32000.0, Index frames = 160, std::size_t numParameters = 4)
        : DrivenEngine (makeTestPatcher (numParameters), rate, frames)
    {
    }

    explicit DrivenEngine (UniquePatcherInterfacePtr patcher, double rate = 32000.0, Index frames = 160)
        : driver (engine, rate, frames)
    {
        engine.setPatcher (std::move (patcher));
        driver.prepare();
        driver.run();
    }

    TestPatcher& patcher() { return installedPatcher (engine); }

    /** Blocks run on a thread of their own, as a device's callback does. */
    void runBlocksElsewhere (int blocks = 1)
    {
        std::thread device ([&] { driver.run (blocks); });
        device.join();
    }

    bool blocksAreRunning() const { return engine.getStateRequests().blocksAreRunning(); }

    Engine engine;
    BlockDriver driver;
};

/** A device that runs blocks on its own thread until stopped, counting its callbacks. */
struct RunningDevice
{
    explicit RunningDevice (DrivenEngine& e, std::function<void()> beforeEachBlock = {})
        : f (e), thread ([this, before = std::move (beforeEachBlock)]
          {
              ScopedAllocationCount counting;

              while (! stop.load())
              {
                  if (before)
                      before();

                  f.driver.run();
                  callbacks.fetch_add (1);
              }

              allocations = counting.count();
              frees = counting.frees();
          })
    {
    }

    ~RunningDevice() { halt(); }

    void halt()
    {
        stop = true;

        if (thread.joinable())
            thread.join();
    }

    DrivenEngine& f;
    std::atomic<bool> stop { false };
    std::atomic<int> callbacks { 0 };
    std::size_t allocations = 0, frees = 0;
    std::thread thread;
};

TablePatcher& tablePatcherOf (Engine& engine)
{
    return *static_cast<TablePatcher*> (engine.getPatcher());
}

UniquePatcherInterfacePtr makeTablePatcher (TablePatcher::Table kind)
{
    return UniquePatcherInterfacePtr (new TablePatcher (kind));
}
} // namespace

//==============================================================================
TEST (StateRequests, BlocksCountAsRunningUntilTwoBlockLengthsPastTheTimeTheNextWasDue)
{
    {
        SCOPED_TRACE ("a pause between two blocks stretches nothing");
        DrivenEngine f;     // blocks of 5 ms
        f.runBlocksElsewhere();
        std::this_thread::sleep_for (300ms);
        f.runBlocksElsewhere();
        std::this_thread::sleep_for (300ms);
        EXPECT_FALSE (f.blocksAreRunning());
    }

    {
        SCOPED_TRACE ("a next block more than two block lengths late");
        DrivenEngine f;
        f.runBlocksElsewhere();
        std::this_thread::sleep_for (16ms);
        EXPECT_FALSE (f.blocksAreRunning());
    }

    {
        SCOPED_TRACE ("a device said to have stopped");
        DrivenEngine f (8000.0, 2048);   // blocks of 256 ms: a busy machine still asks in time
        f.runBlocksElsewhere();
        f.engine.noteDeviceStopped();
        EXPECT_FALSE (f.blocksAreRunning());
        f.runBlocksElsewhere();
        EXPECT_TRUE (f.blocksAreRunning()) << "until the next block";
    }

    {
        SCOPED_TRACE ("blocks of 256 ms, the next one due");
        DrivenEngine f (8000.0, 2048);
        f.runBlocksElsewhere();
        std::this_thread::sleep_for (100ms);
        EXPECT_TRUE (f.blocksAreRunning());
    }

    {
        SCOPED_TRACE ("from inside a block, the blocks' own thread");
        DrivenEngine f;
        bool runningSeenInBlock = true;
        f.patcher().onProcess = [&] { runningSeenInBlock = f.blocksAreRunning(); };
        f.runBlocksElsewhere();
        EXPECT_FALSE (runningSeenInBlock);
    }
}

TEST (StateRequests, AWaitForBlocksEndsAtTheWaitLimitAndTheRequestIsServedOnItsOwnThread)
{
    // Blocks of about a second, with a long pause between the last two; then the device
    // stops without saying so. The request gives up on the blocks at the limit.
    DrivenEngine f (8000.0, 8192);
    f.runBlocksElsewhere();
    std::this_thread::sleep_for (1200ms);
    f.runBlocksElsewhere();
    f.engine.setWaitLimit (20ms);

    std::thread::id appliedOn;
    f.patcher().onSetPreset = [&] { appliedOn = std::this_thread::get_id(); };

    // A watch beside the request: generous, far beyond the limit and far short of waiting
    // on blocks that never come.
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false, keptWaiting = false;

    std::thread watch ([&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        keptWaiting = ! returned.wait_for (lock, 3s, [&] { return done; });
    });

    f.engine.setPatcherState (makeState ({ { "p0", 0.75 } }));

    {
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
        returned.notify_all();
    }

    watch.join();
    EXPECT_FALSE (keptWaiting) << "the request kept waiting for blocks";
    EXPECT_EQ (appliedOn, std::this_thread::get_id());
    EXPECT_EQ (f.patcher().values[0], 0.75);
}

/** Watches, on a thread of its own, whether a request ever waits for a block. */
struct WaitWatch
{
    explicit WaitWatch (const Engine& e)
        : thread ([this, &e]
          {
              while (! stop.load())
              {
                  if (e.getStateRequests().isWaiting())
                      sawWait = true;

                  std::this_thread::yield();
              }
          })
    {
    }

    ~WaitWatch() { stop = true; thread.join(); }

    std::atomic<bool> stop { false }, sawWait { false };
    std::thread thread;
};

TEST (StateRequests, OnTheThreadThatRanTheLastBlockRequestsAreServedAtOnceThere)
{
    // The offline host, the audio callback that asks for the state between two blocks, and
    // a patch asked for it inside one: each would wait for a block only it could run.
    DrivenEngine f (8000.0, 2048);   // blocks of 256 ms: a wait for one would be long
    auto& patcher = f.patcher();
    patcher.logDeliveries = false;
    std::vector<std::thread::id> appliedOn;
    patcher.onSetPreset = [&] { appliedOn.push_back (std::this_thread::get_id()); };

    {
        SCOPED_TRACE ("blocks and requests on one thread");
        const WaitWatch watch (f.engine);

        for (int n = 0; n < 3; ++n)
        {
            f.driver.run();
            EXPECT_FALSE (f.blocksAreRunning());
            f.engine.setPatcherState (makeState ({ { "p1", (n + 1) / 10.0 } }));
            EXPECT_FALSE (f.engine.getPatcherState()->isDummy());
        }

        EXPECT_FALSE (watch.sawWait.load());
        EXPECT_EQ (appliedOn, std::vector<std::thread::id> (3, std::this_thread::get_id()));
        EXPECT_EQ (patcher.values[1], 0.3);
    }

    {
        SCOPED_TRACE ("between blocks and inside one, on the device's thread");
        const WaitWatch watch (f.engine);
        bool capturedInside = false, capturedBetween = false;
        patcher.onProcess = [&] { capturedInside = ! f.engine.getPatcherState()->isDummy(); };

        std::thread device ([&]
        {
            f.driver.run();
            capturedBetween = ! f.engine.getPatcherState()->isDummy();
            f.driver.run();
        });
        device.join();
        patcher.onProcess = nullptr;

        EXPECT_TRUE (capturedInside);
        EXPECT_TRUE (capturedBetween);
        EXPECT_FALSE (watch.sawWait.load());
    }

    {
        SCOPED_TRACE ("then a device runs the blocks: requests go to it, and no block is refused");
        // The first block ran on this thread. A request goes the blocks' way while the next block
        // is at most two lengths late: blocks of a second each keep a device that a busy machine
        // holds off for a while running, and the driver runs them back to back.
        DrivenEngine fast (8000.0, 8000);
        auto& p = fast.patcher();
        p.logDeliveries = false;
        std::vector<std::thread::id> on;
        p.onSetPreset = [&] { on.push_back (std::this_thread::get_id()); };
        const auto callsBefore = p.processCalls;

        RunningDevice device (fast);
        while (device.callbacks.load() < 1)
            std::this_thread::yield();

        for (int n = 0; n < 6; ++n)
        {
            fast.engine.setPatcherState (makeState ({ { "p1", (n + 1) / 10.0 } }));
            EXPECT_FALSE (fast.engine.getPatcherState()->isDummy());
        }

        const auto deviceThread = device.thread.get_id();
        device.halt();

        EXPECT_EQ (on, std::vector<std::thread::id> (6, deviceThread));
        EXPECT_EQ (p.processCalls - callsBefore, device.callbacks.load()) << "no block was refused";
        EXPECT_EQ (p.values[1], 0.6);
    }
}

TEST (StateRequests, TheBlocksOwnThreadIsServedAtOnceWhileAHostThreadsRequestWaitsForABlock)
{
    // Blocks of 256 ms; the host thread's load waits for the second one. Meanwhile the patch
    // loads from inside the first block, and the device's thread loads and captures between
    // the two: neither may wait for the host thread, which holds its turn.
    DrivenEngine f (8000.0, 2048);
    f.engine.setWaitLimit (3s);
    auto& patcher = f.patcher();
    patcher.logDeliveries = false;

    std::atomic<int> blocks { 0 };
    std::string insideError, betweenError;
    bool hostStillWaitingInside = false, hostStillWaitingBetween = false, capturedBetween = false;

    patcher.onProcess = [&]
    {
        if (blocks.fetch_add (1) != 0)
            return;

        while (! f.engine.getStateRequests().isWaiting())
            std::this_thread::yield();

        try { f.engine.setPatcherState (makeState ({ { "p1", 0.25 } })); }
        catch (const std::exception& e) { insideError = e.what(); }

        hostStillWaitingInside = f.engine.getStateRequests().isWaiting();
    };

    std::thread device ([&]
    {
        f.driver.run();

        try
        {
            f.engine.setPatcherState (makeState ({ { "p2", 0.5 } }));
            capturedBetween = ! f.engine.getPatcherState()->isDummy();
        }
        catch (const std::exception& e)
        {
            betweenError = e.what();
        }

        hostStillWaitingBetween = f.engine.getStateRequests().isWaiting();
        f.driver.run();
    });

    while (blocks.load() == 0)
        std::this_thread::yield();

    EXPECT_NO_THROW (f.engine.setPatcherState (makeState ({ { "p0", 0.75 } })));
    device.join();

    EXPECT_EQ (insideError, "");
    EXPECT_EQ (betweenError, "");
    EXPECT_TRUE (hostStillWaitingInside) << "the load from inside the block waited for the host thread";
    EXPECT_TRUE (hostStillWaitingBetween) << "the requests between the blocks waited for the host thread";
    EXPECT_TRUE (capturedBetween);
    EXPECT_EQ (patcher.values, (std::vector<double> { 0.75, 0.25, 0.5, 0.0 }));
}

TEST (StateRequests, AHostThatRunsEachBlockOnANewThreadWaitsAtMostAFewBlockLengths)
{
    // An offline host that hands each block to a new worker thread and asks for the state
    // from its own thread between blocks: each request waits for a block that only comes
    // once it returns, and gives up on it about two block lengths after it was due.
    struct Case { double rate; Index frames; };

    for (const auto c : { Case { 48000.0, 128 }, Case { 44100.0, 4096 } })
    {
        SCOPED_TRACE (std::to_string (c.frames) + " frames at " + std::to_string ((int) c.rate) + " Hz");
        DrivenEngine f (c.rate, c.frames);
        f.patcher().logDeliveries = false;

        const auto blockLength = std::chrono::duration<double> (c.frames / c.rate);
        auto fastest = std::chrono::duration<double> (1e9);

        // The fastest of a few: a busy machine may delay any one of them, never all.
        for (int n = 0; n < 4; ++n)
        {
            f.runBlocksElsewhere();
            const auto start = std::chrono::steady_clock::now();

            if (n % 2 == 0)
                f.engine.setPatcherState (makeState ({ { "p0", n / 10.0 } }));
            else
                EXPECT_FALSE (f.engine.getPatcherState()->isDummy());

            fastest = std::min (fastest, std::chrono::duration<double> (std::chrono::steady_clock::now() - start));
        }

        EXPECT_LT (fastest, 3 * blockLength + 150ms);
        EXPECT_EQ (f.patcher().values[0], 0.2);
    }
}

TEST (StateRequests, ASwapBeforeTheServingBlockStartsTheRequestAgainAndLosesNoReport)
{
    // A load made ready for a patcher of 4 parameters, served after a swap to one of 100.
    constexpr std::size_t incomingParameters = 100;

    // Long blocks: the request waits for them through the swap, however slow this machine.
    DrivenEngine f (8000.0, 2048);
    RecordingHandler handler;
    auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &handler);
    f.driver.run();
    host->drainEvents();

    std::atomic<bool> inBlock { false }, release { false };
    f.patcher().onProcess = [&] { inBlock = true; waitFor (release); };
    std::thread device ([&] { f.driver.run(); });
    waitFor (inBlock);

    std::vector<std::pair<std::string, double>> entries;
    for (std::size_t i = 0; i < incomingParameters; ++i)
        entries.emplace_back ("p" + std::to_string (i), (i + 1) / 1000.0);

    std::thread loader ([&] { EXPECT_NO_THROW (f.engine.setPatcherState (makeState (entries))); });
    while (! f.engine.getStateRequests().isWaiting())
        std::this_thread::yield();

    std::thread swapper ([&] { EXPECT_TRUE (f.engine.setPatcher (makeTestPatcher (incomingParameters))); });
    while (! f.engine.isSwapInProgress())
        std::this_thread::yield();

    release = true;
    device.join();
    swapper.join();

    RunningDevice blocks (f);
    loader.join();
    blocks.halt();

    auto& incoming = f.patcher();
    host->drainEvents();

    for (std::size_t i = 0; i < incomingParameters; ++i)
    {
        ASSERT_EQ (incoming.values[i], entries[i].second) << i;
        EXPECT_EQ (host->getParameterValue (i), incoming.values[i]) << i;
    }

    std::size_t reported = 0;
    for (std::size_t i = 0; i < incomingParameters; ++i)
        reported += handler.valuesOf (i).empty() ? 0 : 1;
    EXPECT_EQ (reported, incomingParameters);
}

TEST (StateRequests, ARefusedStateChangesNothingAndSaysWhy)
{
    struct Case
    {
        const char* name;
        bool patchRefusesByItself;   // else: a value of another kind, which a PatcherState raises on
        const char* said;
    };

    // A read the audio thread's tree cannot answer as a PatcherState would is undone there,
    // and the state is tried again where the patch gets the exception it may handle; a state
    // the patch refuses by itself is refused by the block that tried it, at no cost.
    for (const auto& c : { Case { "unreadable", false, "p1/value" }, Case { "refused by the patch", true, "p0 too high" } })
    {
        SCOPED_TRACE (c.name);

        // Blocks of 50 ms, run back to back: however long a busy machine holds the device off,
        // the request still waits for its next block.
        DrivenEngine f (8000.0, 400);
        auto& patcher = f.patcher();
        patcher.logDeliveries = false;
        f.engine.setPatcherState (makeState ({ { "p0", 0.1 }, { "p1", 0.2 } }));

        std::vector<std::thread::id> setPresetOn;
        patcher.onSetPreset = [&]
        {
            setPresetOn.push_back (std::this_thread::get_id());

            if (c.patchRefusesByItself && setPresetOn.size() == 1)
                throw std::runtime_error ("p0 too high");
        };

        const auto callsBefore = patcher.processCalls;
        RunningDevice device (f);
        while (device.callbacks.load() < 3)
            std::this_thread::yield();

        auto bad = makeState ({ { "p0", 0.9 } });

        if (c.patchRefusesByItself)
            bad->getSubState ("p1").add ("value", 0.95);
        else
            bad->getSubState ("p1").add ("value", "high");

        std::string error;
        try { f.engine.setPatcherState (std::move (bad)); }
        catch (const std::exception& e) { error = e.what(); }

        const auto deviceThread = device.thread.get_id();
        device.halt();

        EXPECT_NE (error.find (c.said), std::string::npos) << error;
        EXPECT_EQ (patcher.values[0], 0.1) << "the settings stay as they were";
        EXPECT_EQ (patcher.values[1], 0.2);

        const auto host = std::this_thread::get_id();

        if (c.patchRefusesByItself)
        {
            EXPECT_EQ (setPresetOn, (std::vector<std::thread::id> { deviceThread, deviceThread }));
            EXPECT_EQ (patcher.processCalls - callsBefore, device.callbacks.load()) << "no block was refused";
        }
        else
        {
            EXPECT_EQ (setPresetOn, (std::vector<std::thread::id> { deviceThread, deviceThread, host, host }));
        }
    }
}

TEST (StateRequests, AStateThatLoadsWithoutBlocksLoadsTheSameWhileBlocksRun)
{
    // A patch that reads an optional key the usual way, a table three times (its length, its
    // numbers, a checksum) into a table of its own that it writes back, and tries the steps of
    // a sequence, which may have gaps, with the read-only form.
    struct CarefulPatcher : TestPatcher
    {
        double gain = 0;
        list table;
        std::uint64_t length = 0;
        double sum = 0, checksum = 0;
        std::string steps;
        std::vector<list> kept;

        CarefulPatcher() { kept.reserve (64); }

        void getPreset (PatcherStateInterface& preset) override
        {
            TestPatcher::getPreset (preset);

            if (table.size() > 0)
                preset.add ("table", table);
        }

        void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
        {
            TestPatcher::setPreset (time, preset);

            try { gain = preset.getDouble ("gain"); }
            catch (...) { gain = 1.0; }

            // A patch that holds a table reads one from every state; the others only where
            // one is given.
            if (table.size() > 0 || preset.containsValue ("table"))
            {
                length = preset.getList ("table").size();
                auto numbers = preset.getList ("table");
                sum = 0;

                for (std::uint64_t i = 0; i < numbers.size(); ++i)
                    sum += numbers[i];

                const auto again = preset.getList ("table");
                checksum = again.size() > 0 ? again[again.size() - 1] : 0.0;
                std::swap (table, numbers);
                kept.push_back (std::move (numbers));
            }

            steps.clear();

            for (std::uint64_t i = 0; i < 4; ++i)
            {
                try { steps += std::as_const (preset).getSubStateAt ("step", i).isEmpty() ? "0" : "1"; }
                catch (...) { steps += "-"; }
            }
        }
    };

    struct Case
    {
        const char* name;
        bool patchHoldsTable;   // which sends every request the host thread's way
        std::function<std::unique_ptr<PatcherState>()> load;
        std::function<std::string (const CarefulPatcher&)> heard;
        const char* expected;
    };

    list ten;
    for (int i = 1; i <= 10; ++i)
        ten.push (i);

    const Case cases[] = {
        { "an optional key left out", false,
          [] { return makeState ({ { "p0", 0.25 } }); },
          [] (const CarefulPatcher& p) { return fmt (p.values[0]) + " " + fmt (p.gain); }, "0.25 1" },
        { "an optional key given", false,
          [] { auto s = makeState ({ { "p0", 0.25 } }); s->add ("gain", 0.5); return s; },
          [] (const CarefulPatcher& p) { return fmt (p.values[0]) + " " + fmt (p.gain); }, "0.25 0.5" },
        { "a table read three times, replacing one", true,
          [&] { auto s = makeState ({ { "p0", 0.25 } }, &ten); s->add ("gain", 0.5); return s; },
          [] (const CarefulPatcher& p) { return std::to_string (p.length) + " " + fmt (p.sum) + " " + fmt (p.checksum)
                                                 + " " + std::to_string (p.table.size()); }, "10 55 10 10" },
        { "indexed sub-states with a gap", false,
          [] { auto s = makeState ({ { "p0", 0.25 } });
               s->add ("gain", 0.5);
               for (const std::uint64_t i : { 0u, 2u, 3u })
                   s->getSubStateAt ("step", i).add ("on", 1.0);
               return s; },
          [] (const CarefulPatcher& p) { return p.steps; }, "1-11" },
    };

    for (const auto& c : cases)
    {
        for (const bool blocksRun : { false, true })
        {
            SCOPED_TRACE (std::string (c.name) + (blocksRun ? ", blocks running" : ", no blocks running"));
            auto* careful = new CarefulPatcher();

            if (c.patchHoldsTable)
                careful->table = list { 7.0, 8.0 };

            DrivenEngine f ((UniquePatcherInterfacePtr (careful)));
            careful->logDeliveries = false;

            std::optional<RunningDevice> device;

            if (blocksRun)
            {
                device.emplace (f);
                while (device->callbacks.load() < 3)
                    std::this_thread::yield();
            }

            for (int n = 0; n < 3; ++n)
                EXPECT_NO_THROW (f.engine.setPatcherState (c.load()));

            if (device)
                device->halt();

            EXPECT_EQ (c.heard (*careful), c.expected);
        }
    }
}

TEST (StateRequests, StatesHoldingListsOrBuffersGoTheHostThreadsWayAndNeverTouchTheHeapOnTheAudioThread)
{
    using Table = TablePatcher::Table;

    for (const auto kind : { Table::numberList, Table::ownedBuffer, Table::dataBuffer })
    {
        SCOPED_TRACE ((int) kind);
        DrivenEngine f (makeTablePatcher (kind));
        auto& patcher = tablePatcherOf (f.engine);
        patcher.logDeliveries = false;

        ThreadsSeen presetsOn (256);
        patcher.onGetPreset = [&] { presetsOn.note(); };
        patcher.onSetPreset = patcher.onGetPreset;

        RunningDevice device (f);
        while (device.callbacks.load() < 3)
            std::this_thread::yield();

        const list table { 1.0, 2.0, 3.0 };
        bool capturedWhole = true;

        for (int n = 0; n < 10; ++n)
        {
            f.engine.setPatcherState (makeState ({ { "p0", n / 10.0 } }, kind == Table::numberList ? &table : nullptr));
            const auto captured = f.engine.getPatcherState();
            capturedWhole = capturedWhole && ! captured->isDummy() && captured->containsValue ("table");
        }

        const auto deviceThread = device.thread.get_id();
        device.halt();

        EXPECT_TRUE (capturedWhole);
        EXPECT_EQ (patcher.values[0], 0.9);

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (device.allocations, 0u) << "the audio thread allocated";
            EXPECT_EQ (device.frees, 0u) << "the audio thread freed";
        }

        // A list is handed to the patch as its own, which the audio thread could not do
        // without allocating: a patcher whose state holds one never has its state taken or
        // given there, nor one whose state holds a buffer.
        EXPECT_EQ (presetsOn.countOf (deviceThread), 0);
    }
}

TEST (StateRequests, EachLoadIsAppliedOnceWholeWithEveryValueItHolds)
{
    using Heard = TablePatcher::Heard;
    DrivenEngine f (makeTablePatcher (TablePatcher::Table::numberList));
    auto& patcher = tablePatcherOf (f.engine);
    patcher.logDeliveries = false;
    patcher.presetHoldsTable = false;

    RunningDevice device (f);
    while (device.callbacks.load() < 3)
        std::this_thread::yield();

    const list table { 1.0, 2.0, 3.0 };
    f.engine.setPatcherState (makeState ({ { "p0", 0.75 } }, &table));
    EXPECT_EQ (patcher.heard, (std::vector<Heard> { { 0.75, 3 } }));

    // A state holding what the audio thread's storage cannot: applied on the host thread,
    // once as well.
    auto withBlob = makeState ({ { "p0", 0.5 } }, &table);
    withBlob->add ("blob", std::calloc (8, 1));
    f.engine.setPatcherState (std::move (withBlob));
    device.halt();

    EXPECT_EQ (patcher.heard, (std::vector<Heard> { { 0.75, 3 }, { 0.5, 3 } }));
    ASSERT_EQ (patcher.received.size(), 2u);
    EXPECT_EQ (patcher.received[0][2], 3.0);
}

namespace
{
/** A test patcher that keeps the number list of the state it was given under "table" and
    writes it back into its own state. The lists it lets go of are kept, so that none is freed
    on the audio thread. It refuses a state whose p0 came out above 0.8 once applied. */
struct TableKeepingPatcher : TestPatcher
{
    explicit TableKeepingPatcher (std::uint64_t length)
    {
        table.length = length;

        for (std::uint64_t i = 0; i < length; ++i)
            table[i] = (double) i;

        letGo.reserve (64);
        text.clear();
    }

    list table;
    std::vector<list> letGo;
    std::string text = std::string (256 * 1024, ' ');   // taken in within its capacity

    void getPreset (PatcherStateInterface& preset) override
    {
        TestPatcher::getPreset (preset);
        preset.add ("table", table);
        preset.add ("text", text.c_str());
    }

    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
    {
        TestPatcher::setPreset (time, preset);

        if (preset.containsValue ("text"))
            text.assign (preset.getString ("text"));

        if (preset.containsValue ("table"))
        {
            auto given = preset.getList ("table");
            std::swap (table, given);

            if (letGo.size() < letGo.capacity())
                letGo.push_back (std::move (given));
        }

        if (values[0] > 0.8)
            throw std::runtime_error ("p0 too high");
    }
};

list numbersUpTo (std::uint64_t length, double scale)
{
    list l;
    l.length = length;

    for (std::uint64_t i = 0; i < length; ++i)
        l[i] = (double) i * scale;

    return l;
}
} // namespace

TEST (StateRequests, ARefusedLoadOrPresetPutsTheTableItReplacedBackWhole)
{
    struct Case { std::uint64_t before, after; };

    for (const auto c : { Case { 10, 10 }, Case { 10, 16 }, Case { 10, 50 }, Case { 1000, 5000 } })
    {
        SCOPED_TRACE (std::to_string (c.before) + " -> " + std::to_string (c.after));
        DrivenEngine f (UniquePatcherInterfacePtr (new TableKeepingPatcher (c.before)));
        auto& patcher = static_cast<TableKeepingPatcher&> (*f.engine.getPatcher());
        patcher.logDeliveries = false;

        auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
        RunningDevice device (f);
        while (device.callbacks.load() < 3)
            std::this_thread::yield();

        // A, served by a block, changes the table's length.
        const auto tableA = numbersUpTo (c.after, 0.5);
        f.engine.setPatcherState (makeState ({ { "p0", 0.25 } }, &tableA));

        // B holds a text where a number belongs (refused where a PatcherState raises); C is
        // refused by the patch itself, on the audio thread; D is a preset queued for a block
        // that the patch refuses there.
        auto unreadable = makeState ({ { "p0", 0.5 } }, &tableA);
        unreadable->getSubState ("p1").add ("value", "high");
        EXPECT_THROW (f.engine.setPatcherState (std::move (unreadable)), UnreadableState);

        const auto shortTable = numbersUpTo (3, 1.0);
        EXPECT_THROW (f.engine.setPatcherState (makeState ({ { "p0", 0.9 } }, &shortTable)), UnreadableState);

        host->scheduleEvent (PresetEvent (0, PresetEvent::Set,
                                          std::shared_ptr<PatcherState> (makeState ({ { "p0", 0.95 } }, &shortTable))));
        const auto blocksAfter = device.callbacks.load();
        while (device.callbacks.load() < blocksAfter + 2)
            std::this_thread::yield();

        const auto captured = f.engine.getPatcherState();
        device.halt();

        EXPECT_EQ (patcher.values[0], 0.25);
        ASSERT_EQ (patcher.table.size(), c.after);
        for (std::uint64_t i = 0; i < c.after; ++i)
            ASSERT_EQ (patcher.table[i], tableA[i]) << i;

        EXPECT_EQ (captured->getList ("table").size(), c.after);
        EXPECT_TRUE (f.engine.hasBlockFailures()) << "the refused preset is reported";
    }
}

TEST (StateRequests, TheEnginesMemoryStaysFlatAsStatesGrowAndShrinkFromLoadToLoad)
{
    DrivenEngine f (UniquePatcherInterfacePtr (new TableKeepingPatcher (100)));
    auto& patcher = static_cast<TableKeepingPatcher&> (*f.engine.getPatcher());
    patcher.logDeliveries = false;

    // Bytes taken from the heap, mapped pages included whether touched or not.
    const auto inUse = [] { const auto m = mallinfo2(); return (double) (m.uordblks + m.hblkhd); };

    // Each phase loads and captures while a device runs, then lets go of what the patch kept.
    const auto phase = [&] (std::uint64_t tableLength, std::size_t textBytes, int rounds)
    {
        RunningDevice device (f);
        while (device.callbacks.load() < 2)
            std::this_thread::yield();

        const auto table = numbersUpTo (tableLength, 0.25);
        const std::string text (textBytes, 'x');

        for (int n = 0; n < rounds; ++n)
        {
            auto state = makeState ({ { "p0", 0.25 } }, &table);
            state->add ("text", text.c_str());
            f.engine.setPatcherState (std::move (state));
            EXPECT_FALSE (f.engine.getPatcherState()->isDummy());
        }

        device.halt();
        patcher.letGo.clear();
        EXPECT_EQ (patcher.table.size(), tableLength);
        EXPECT_EQ (patcher.text.size(), textBytes);
    };

    phase (100, 100, 4);
    const auto base = inUse();

    // A table of 64 Ki numbers and a text of 200 KB, then a million numbers, then small
    // states again: the trees are made once, and nothing grows for any of them.
    phase (65536, 200 * 1024, 3);
    phase (1 << 20, 100, 1);
    phase (100, 100, 8);
    EXPECT_LT (inUse() - base, 1e6);
}

TEST (StateRequests, TheBlockThatServesARequestFindsItsStorageWrittenAlready)
{
    // Pages reserved but never written fault on first touch: a state near the trees' size
    // spans well over a hundred of them in each tree, and the first serving block would take
    // every fault.
    constexpr std::size_t numParameters = 1200;
    DrivenEngine f (makeTestPatcher (numParameters), 8000.0, 400);
    auto& patcher = f.patcher();
    patcher.logDeliveries = false;

    std::atomic<bool> served { false };
    patcher.onSetPreset = [&] { served = true; };
    patcher.onGetPreset = [&] { served = true; };

    std::atomic<long> mostFaults { 0 };
    std::atomic<int> servingBlocks { 0 };

    const auto faultsSoFar = []
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };

    RunningDevice device (f, [&]
    {
        // Each block is measured on its own: the faults since the last one are the last block's.
        static thread_local long before = 0;
        const auto now = faultsSoFar();

        if (served.exchange (false))
        {
            mostFaults = std::max (mostFaults.load(), now - before);
            servingBlocks.fetch_add (1);
        }

        before = faultsSoFar();
    });

    while (device.callbacks.load() < 3)
        std::this_thread::yield();

    std::vector<std::pair<std::string, double>> entries;
    for (std::size_t i = 0; i < numParameters; ++i)
        entries.emplace_back ("p" + std::to_string (i), 0.25);

    auto state = makeState (entries);
    const std::string text (30000, 'x');
    state->add ("text", text.c_str());
    f.engine.setPatcherState (std::move (state));
    EXPECT_EQ (f.engine.getPatcherState()->getEntries().size(), numParameters);

    // The last serving block is measured before the next one starts.
    const auto after = device.callbacks.load();
    while (device.callbacks.load() < after + 2)
        std::this_thread::yield();

    device.halt();
    EXPECT_GE (servingBlocks.load(), 2);

    // Under the sanitizers (which bring their own allocator) their shadow memory and
    // histories fault pages in wherever the block goes: the count says nothing of the trees.
    if (AllocationCounter::isAvailable())
    {
        EXPECT_LT (mostFaults.load(), 32) << "page faults in one serving block";
    }
}

TEST (StateRequests, AStateSeenToHoldWhatTheTreesDoNotTakeIsNeverTakenOnTheAudioThreadAgain)
{
    // A patch that keeps the data buffer of the state it is given, or makes one of a size a
    // plain state gives, or a text as long, and hands a copy out with its own state.
    struct KeepingPatcher : TestPatcher
    {
        std::vector<char> kept;
        std::string text;

        void getPreset (PatcherStateInterface& preset) override
        {
            TestPatcher::getPreset (preset);

            if (! kept.empty())
            {
                auto* copy = static_cast<char*> (std::malloc (kept.size()));
                std::memcpy (copy, kept.data(), kept.size());
                preset.add ("buffer", DataBufferRecord (DataType {}, kept.size(), copy));
            }

            if (! text.empty())
                preset.add ("text", text.c_str());
        }

        void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
        {
            TestPatcher::setPreset (time, preset);

            if (preset.containsValue ("buffer"))
            {
                auto& record = preset.getDataBuffer ("buffer");
                kept.assign (record.data, record.data + record.sizeInBytes);
            }
        }
    };

    constexpr std::size_t bytes = 1 << 20;

    struct Case
    {
        const char* name;
        std::function<void (Engine&, KeepingPatcher&)> make;
        const char* key;
    };

    const Case cases[] = {
        // Served on the host thread (the trees hold no data buffer).
        { "a load that gave the state a data buffer", [] (Engine& e, KeepingPatcher&)
          {
              auto state = makeState ({ { "p0", 0.5 } });
              state->add ("buffer", DataBufferRecord (DataType {}, bytes, static_cast<char*> (std::calloc (bytes, 1))));
              e.setPatcherState (std::move (state));
          }, "buffer" },
        // The first capture on the audio thread is abandoned there: the copy the patch handed
        // over is freed on a host thread.
        { "a data buffer the patch made by itself", [] (Engine&, KeepingPatcher& p) { p.kept.assign (bytes, 1); }, "buffer" },
        { "a text longer than the trees hold", [] (Engine&, KeepingPatcher& p) { p.text.assign (100000, 't'); }, "text" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrivenEngine f (UniquePatcherInterfacePtr (new KeepingPatcher()));
        auto& patcher = static_cast<KeepingPatcher&> (*f.engine.getPatcher());
        patcher.logDeliveries = false;
        ThreadsSeen capturedOn (16);

        RunningDevice device (f);
        while (device.callbacks.load() < 3)
            std::this_thread::yield();

        c.make (f.engine, patcher);
        const auto first = f.engine.getPatcherState();
        patcher.onGetPreset = [&] { capturedOn.note(); };
        const auto second = f.engine.getPatcherState();
        f.engine.setPatcherState (makeState ({ { "p1", 0.5 } }));
        const auto deviceThread = device.thread.get_id();
        device.halt();

        EXPECT_TRUE (first->containsValue (c.key));
        EXPECT_TRUE (second->containsValue (c.key));
        EXPECT_EQ (patcher.values[1], 0.5);
        EXPECT_EQ (capturedOn.countOf (deviceThread), 0) << "the audio thread was asked for the state again";

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (device.frees, 0u) << "the audio thread freed";
        }
    }
}

TEST (StateRequests, BlocksTakeStatesUpToWhatTheyServeInAQuarterOfABlockAndTheHostThreadTheRest)
{
    struct Case { double rate; Index frames; std::size_t parameters; std::uint64_t tableLength; bool onBlocks; };

    // Each parameter is kept as {"value": v}: two entries. Blocks of 128 frames at 48 kHz
    // take 2,666 entries, blocks of 16 frames 333, and blocks of 512 frames what the trees
    // hold, 4,096.
    const Case cases[] = {
        { 48000.0, 128, 1000, 0, true },
        { 48000.0, 128, 1400, 0, false },
        { 48000.0, 16, 200, 0, false },
        { 48000.0, 512, 2000, 0, true },
        { 48000.0, 512, 2100, 0, false },
        { 32000.0, 160, 4, 64, false },   // a list, however short
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.parameters) + " parameters, a table of " + std::to_string (c.tableLength) + ", "
                      + std::to_string (c.frames) + " frames at " + std::to_string ((int) c.rate) + " Hz");
        DrivenEngine f (makeTestPatcher (c.parameters), c.rate, c.frames);
        auto& patcher = f.patcher();
        patcher.logDeliveries = false;
        std::vector<bool> appliedInBlock;
        patcher.onSetPreset = [&] { appliedInBlock.push_back (f.engine.getStateRequests().isInsideBlockOnThisThread()); };
        auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);

        std::vector<std::pair<std::string, double>> entries;
        for (std::size_t i = 0; i < c.parameters; ++i)
            entries.emplace_back ("p" + std::to_string (i), 0.5);

        // A queued preset asks the question a load asks, as it is queued: a block applies it,
        // or this thread does at once. No device's timing decides it.
        const auto table = numbersUpTo (c.tableLength, 1.0);
        host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (
                                              makeState (entries, c.tableLength > 0 ? &table : nullptr))));
        f.driver.run();

        EXPECT_EQ (appliedInBlock, std::vector<bool> { c.onBlocks });
        EXPECT_EQ (patcher.values.back(), 0.5);
    }
}

//==============================================================================
// Whatever happens to a state, on either way: the host shows what the patch holds, the caller
// is told exactly when the patch does not hold what it asked for (or, refused, the state
// before), and only a state taken whole is heard, once.

namespace
{
/** The values the host interface shows, after a drain. */
std::vector<double> shownBy (ParameterEventInterface& host, std::size_t n)
{
    host.drainEvents();
    std::vector<double> shown;

    for (std::size_t i = 0; i < n; ++i)
        shown.push_back (host.getParameterValue ((ParameterIndex) i));

    return shown;
}

std::vector<std::pair<std::string, double>> everyParameterAt (std::size_t n, double value)
{
    std::vector<std::pair<std::string, double>> entries;

    for (std::size_t i = 0; i < n; ++i)
        entries.emplace_back ("p" + std::to_string (i), value);

    return entries;
}

/** The spans a handler heard, each as the values reported in it. */
std::vector<std::string> spansIn (const std::vector<std::string>& log)
{
    std::vector<std::string> spans;
    bool open = false;

    for (const auto& line : log)
    {
        if (line == "preset 3")
        {
            spans.emplace_back();
            open = true;
        }
        else if (line == "preset 4")
        {
            open = false;
        }
        else if (open)
        {
            spans.back() += (spans.back().empty() ? "" : " ") + line;
        }
    }

    return spans;
}
} // namespace

TEST (StateRequests, ARefusedProgramChangeIsUndoneWhereItCanBeAndTheHostShownWhatThePatchHolds)
{
    // A patch that takes a preset's values (0.9 for each) and then refuses it; it keeps the
    // table a state gives it, and may hold a data buffer.
    struct RefusingPatcher : TablePatcher
    {
        RefusingPatcher (std::size_t n, bool buffer) : TablePatcher (Table::numberList, n), holdsBuffer (buffer)
        {
            presetHoldsTable = false;
        }

        bool holdsBuffer;
        list kept;

        void getPreset (PatcherStateInterface& preset) override
        {
            TestPatcher::getPreset (preset);

            if (kept.size() > 0)
                preset.add ("table", kept);

            if (holdsBuffer)
                preset.add ("buffer", DataBufferRecord (DataType {}, 16, static_cast<char*> (std::calloc (16, 1))));
        }

        void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
        {
            TablePatcher::setPreset (time, preset);

            if (! received.empty())
                kept = received.back();

            if (values[0] > 0.85)
                throw std::runtime_error ("too much");
        }
    };

    struct Case
    {
        const char* name;
        std::size_t parameters;
        bool patchHoldsBuffer;
        std::uint64_t earlierTable;   // a table an earlier program change gave the patch
        bool undone;
    };

    const Case cases[] = {
        { "4,100 parameters", 4100, false, 0, true },
        { "a table an earlier program change grew to 5,000 numbers", 4, false, 5000, true },
        { "a data buffer in the patch's state, which no tree holds", 4, true, 0, false },
        { "a plain state", 4, false, 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* refusing = new RefusingPatcher (c.parameters, c.patchHoldsBuffer);
        DrivenEngine f ((UniquePatcherInterfacePtr (refusing)));
        refusing->logDeliveries = false;
        auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);

        RunningDevice device (f);
        while (device.callbacks.load() < 3)
            std::this_thread::yield();

        // Two whole blocks after the preset was queued: the second has taken it.
        const auto queue = [&] (std::unique_ptr<PatcherState> state)
        {
            host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (std::move (state))));
            const auto blocksAfter = device.callbacks.load();
            while (device.callbacks.load() < blocksAfter + 2)
                std::this_thread::yield();
        };

        const auto table = numbersUpTo (c.earlierTable, 0.5);
        queue (makeState (everyParameterAt (c.parameters, 0.25), c.earlierTable > 0 ? &table : nullptr));
        ASSERT_EQ (refusing->values.back(), 0.25);

        const auto shortTable = numbersUpTo (3, 1.0);
        queue (makeState (everyParameterAt (c.parameters, 0.9), c.earlierTable > 0 ? &shortTable : nullptr));
        device.halt();

        EXPECT_TRUE (f.engine.hasBlockFailures()) << "the refusal is told";
        EXPECT_EQ (shownBy (*host, c.parameters), refusing->values) << "the host shows what the patch holds";
        EXPECT_EQ (refusing->values.back(), c.undone ? 0.25 : 0.9);

        if (c.earlierTable > 0)
        {
            EXPECT_EQ (refusing->kept.size(), c.earlierTable) << "the table came back whole";
        }
    }
}

TEST (StateRequests, WhenTheStateBeforeCannotBePutBackTheCallerAndTheHostAreToldWhatThePatchHolds)
{
    // A patch that refuses its next few presets: the first one after taking its values, the
    // others before taking anything.
    struct ThrowingPatcher : TestPatcher
    {
        int throwsLeft = 0, throwsAtStart = 0;

        void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
        {
            if (throwsLeft == 0)
            {
                TestPatcher::setPreset (time, preset);
                return;
            }

            if (throwsLeft-- == throwsAtStart)
                TestPatcher::setPreset (time, preset);

            throw std::runtime_error ("not now");
        }
    };

    for (const bool blocksRun : { false, true })
    {
        for (const int throws : { 1, 2, 3 })
        {
            SCOPED_TRACE (std::string (blocksRun ? "blocks running, " : "no blocks running, ") + std::to_string (throws) + " refusals");
            auto* throwing = new ThrowingPatcher();
            DrivenEngine f ((UniquePatcherInterfacePtr (throwing)));
            throwing->logDeliveries = false;
            RecordingHandler handler;
            auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &handler);
            f.engine.setPatcherState (makeState (everyParameterAt (4, 0.2)));
            ASSERT_EQ (shownBy (*host, 4), std::vector<double> (4, 0.2));

            std::optional<RunningDevice> device;

            if (blocksRun)
            {
                device.emplace (f);
                while (device->callbacks.load() < 3)
                    std::this_thread::yield();
            }

            throwing->throwsLeft = throwing->throwsAtStart = throws;
            std::string error;
            try { f.engine.setPatcherState (makeState (everyParameterAt (4, 0.55))); }
            catch (const std::exception& e) { error = e.what(); }

            if (device)
                device->halt();

            EXPECT_NE (error, "");
            EXPECT_EQ (shownBy (*host, 4), throwing->values) << "the host shows what the patch holds";

            const auto putBack = throwing->values == std::vector<double> (4, 0.2);
            EXPECT_EQ (error.find ("could not be put back") == std::string::npos, putBack) << error;
        }
    }
}

TEST (StateRequests, ALoadThatWasAppliedSucceedsAlsoWhenTheNewStateCannotBeCaptured)
{
    struct UncapturablePatcher : TestPatcher
    {
        void getPreset (PatcherStateInterface& preset) override
        {
            if (values[0] > 0.5)
                throw std::runtime_error ("too loud to capture");

            TestPatcher::getPreset (preset);
        }
    };

    for (const bool blocksRun : { false, true })
    {
        SCOPED_TRACE (blocksRun ? "blocks running" : "no blocks running");
        DrivenEngine f (UniquePatcherInterfacePtr (new UncapturablePatcher()));
        f.patcher().logDeliveries = false;
        auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
        std::optional<RunningDevice> device;

        if (blocksRun)
        {
            device.emplace (f);
            while (device->callbacks.load() < 3)
                std::this_thread::yield();
        }

        EXPECT_NO_THROW (f.engine.setPatcherState (makeState ({ { "p0", 0.75 } })));

        if (device)
            device->halt();

        EXPECT_EQ (f.patcher().values[0], 0.75);
        EXPECT_EQ (shownBy (*host, 1), std::vector<double> { 0.75 });
    }
}

TEST (StateRequests, EachLoadIsHeardOnceInOneSpanAndAnUndoneOneNotAtAll)
{
    // A patch that reads an optional gain in try/catch and does not write it into its own
    // state, and refuses a p0 above 0.8. The tree cannot answer the read of a missing gain as a
    // PatcherState would, so a load without one, and putting back a state before, take the
    // host thread's way, calling setPreset several times: the host hears none of that.
    struct OptionalGainPatcher : TestPatcher
    {
        double gain = 1.0;

        void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
        {
            TestPatcher::setPreset (time, preset);

            try { gain = preset.getDouble ("gain"); }
            catch (...) { gain = 1.0; }

            if (values[0] > 0.8)
                throw std::runtime_error ("too much");
        }
    };

    DrivenEngine f (UniquePatcherInterfacePtr (new OptionalGainPatcher()));
    auto& patcher = static_cast<OptionalGainPatcher&> (*f.engine.getPatcher());
    patcher.logDeliveries = false;
    RecordingHandler handler;
    auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &handler);

    RunningDevice device (f);
    while (device.callbacks.load() < 3)
        std::this_thread::yield();

    for (int n = 1; n <= 6; ++n)
    {
        SCOPED_TRACE (n);
        const auto value = n / 10.0;
        auto state = makeState ({ { "p0", value } });

        if (n % 2 == 0)
            state->add ("gain", 0.5);

        handler.clear();
        f.engine.setPatcherState (std::move (state));
        host->drainEvents();

        EXPECT_EQ (spansIn (handler.log), std::vector<std::string> { "p0=" + fmt (value) });
        EXPECT_EQ (patcher.gain, n % 2 == 0 ? 0.5 : 1.0);
    }

    // Refused by the patch, on the blocks' way, and put back on the host thread's way (or,
    // should a busy machine hold the device off, refused on the host thread's way).
    handler.clear();
    auto refused = makeState ({ { "p0", 0.9 } });
    refused->add ("gain", 0.5);
    EXPECT_THROW (f.engine.setPatcherState (std::move (refused)), UnreadableState);
    device.halt();

    host->drainEvents();
    EXPECT_EQ (spansIn (handler.log), std::vector<std::string> {});
    EXPECT_EQ (patcher.values[0], 0.6);
}

TEST (StateRequests, EveryInterfaceHearsItsWholeSpanWhateverAnEarlierOneRaises)
{
    // A synchronous interface before the host's, whose handler raises at every report.
    struct RaisingHandler : EventHandler
    {
        std::atomic<int> calls { 0 };

        void eventsAvailable() override {}
        void handleParameterEvent (const ParameterEvent&) override { raise(); }
        void handlePresetEvent (const PresetEvent&) override { raise(); }
        void raise() { calls.fetch_add (1); throw std::runtime_error ("cannot take it"); }
    };

    struct Case { const char* way; bool blocksRun, queuedAndNotPutBack; };

    for (const auto& c : { Case { "loaded between blocks, on their own thread", false, false },
                           Case { "loaded by a block", true, false },
                           Case { "a queued preset refused and not put back, every value told", true, true } })
    {
        SCOPED_TRACE (c.way);
        DrivenEngine f;
        f.patcher().logDeliveries = false;
        RaisingHandler raising;
        auto sync = f.engine.createParameterInterface (ParameterEventInterface::sync, &raising);
        RecordingHandler handler;
        auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &handler);
        f.driver.run();

        std::optional<RunningDevice> device;

        if (c.blocksRun)
        {
            device.emplace (f);
            while (device->callbacks.load() < 3)
                std::this_thread::yield();
        }

        host->drainEvents();
        handler.clear();
        std::vector<std::string> heard { "preset 3", "p0=" + fmt (0.3), "p1=" + fmt (0.4), "preset 4" };

        if (c.queuedAndNotPutBack)
        {
            f.patcher().onSetPreset = [] { throw std::runtime_error ("not now"); };
            host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (makeState ({ { "p0", 0.3 } }))));
            const auto blocksAfter = device->callbacks.load();
            while (device->callbacks.load() < blocksAfter + 3)
                std::this_thread::yield();

            heard = { "preset 3", "p0=" + fmt (0.0), "p1=" + fmt (0.0), "p2=" + fmt (0.0), "p3=" + fmt (0.0), "preset 4" };
        }
        else
        {
            EXPECT_NO_THROW (f.engine.setPatcherState (makeState ({ { "p0", 0.3 }, { "p1", 0.4 } })));
        }

        if (device)
            device->halt();

        host->drainEvents();
        EXPECT_GT (raising.calls.load(), 0);
        EXPECT_EQ (handler.log, heard);
    }
}

TEST (StateRequests, ARefusedStateIsAnUnreadableStateWithThePatchsMessageWhicheverThreadAppliedIt)
{
    struct PatchRefusal : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    enum class Way { blocksOwnThread, hostThreadBlocksHeldOff, block };
    const std::pair<Way, const char*> ways[] = { { Way::blocksOwnThread, "on the blocks' own thread" },
                                                 { Way::hostThreadBlocksHeldOff, "on a host thread, blocks held off" },
                                                 { Way::block, "by a block" } };

    for (const auto& [way, name] : ways)
    {
        SCOPED_TRACE (name);
        DrivenEngine f;
        auto& patcher = f.patcher();
        patcher.logDeliveries = false;

        // Refused once; the state before is put back.
        int calls = 0;
        patcher.onSetPreset = [&] { if (++calls == 1) throw PatchRefusal ("p0 too high"); };

        std::optional<RunningDevice> device;

        if (way == Way::hostThreadBlocksHeldOff)
            f.engine.noteDeviceStopped();

        if (way == Way::block)
        {
            device.emplace (f);
            while (device->callbacks.load() < 3)
                std::this_thread::yield();
        }

        try
        {
            f.engine.setPatcherState (makeState ({ { "p0", 0.9 } }));
            ADD_FAILURE() << "the state was taken";
        }
        catch (const UnreadableState& e)
        {
            EXPECT_NE (std::string (e.what()).find ("p0 too high"), std::string::npos) << e.what();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "not an UnreadableState: " << e.what();
        }

        if (device)
            device->halt();

        EXPECT_EQ (calls, 2);
        EXPECT_EQ (patcher.values[0], 0.0);
    }
}

TEST (StateRequests, QueuedPresetsAllocateAndFreeNothingOnTheAudioThread)
{
    for (const std::size_t numParameters : { 4u, 500u })
    {
        SCOPED_TRACE (numParameters);
        DrivenEngine f (makeTestPatcher (numParameters));
        auto& patcher = f.patcher();
        patcher.logDeliveries = false;
        auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
        ThreadsSeen appliedOn (16);
        patcher.onSetPreset = [&] { appliedOn.note(); };

        RunningDevice device (f);
        while (device.callbacks.load() < 3)
            std::this_thread::yield();

        for (int n = 1; n <= 10; ++n)
        {
            host->scheduleEvent (PresetEvent (0, PresetEvent::Set,
                                              std::shared_ptr<PatcherState> (makeState (everyParameterAt (numParameters, n / 10.0)))));
            const auto blocksAfter = device.callbacks.load();
            while (device.callbacks.load() < blocksAfter + 2)
                std::this_thread::yield();
        }

        const auto deviceThread = device.thread.get_id();
        device.halt();

        EXPECT_EQ (patcher.values.back(), 1.0);
        EXPECT_EQ (appliedOn.countOf (deviceThread), 10) << "applied by the blocks";

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (device.allocations, 0u) << "the audio thread allocated";
            EXPECT_EQ (device.frees, 0u) << "the audio thread freed";
        }

        // What the presets carried is freed on a host thread, by the next one to come by.
        host->drainEvents();
        EXPECT_EQ (f.engine.getNumRetired(), 0u);
    }
}

TEST (StateRequests, HostThreadsTakeTurnsFairly)
{
    // A loader and a capturer back to back while blocks of 5 ms come in real time: neither
    // starves the other. Each goes on until both have had their turns, so the two keep
    // asking side by side; the order of turns itself is RequestTurns' own test. A busy machine
    // may keep one thread from asking for a while, so no ratio of turns is asked for.
    DrivenEngine f;
    f.patcher().logDeliveries = false;
    RunningDevice device (f, [] { std::this_thread::sleep_for (5ms); });
    while (device.callbacks.load() < 3)
        std::this_thread::yield();

    constexpr int turnsEach = 25;
    std::atomic<int> loads { 0 }, captures { 0 };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    const auto bothDone = [&]
    {
        return (loads.load() >= turnsEach && captures.load() >= turnsEach) || std::chrono::steady_clock::now() > deadline;
    };

    std::thread loader ([&]
    {
        while (! bothDone())
        {
            f.engine.setPatcherState (makeState ({ { "p0", 0.5 } }));
            loads.fetch_add (1);
        }
    });

    std::thread capturer ([&]
    {
        while (! bothDone())
        {
            EXPECT_FALSE (f.engine.getPatcherState()->isDummy());
            captures.fetch_add (1);
        }
    });

    loader.join();
    capturer.join();
    device.halt();

    EXPECT_GE (loads.load(), turnsEach) << loads.load() << " loads, " << captures.load() << " captures";
    EXPECT_GE (captures.load(), turnsEach) << loads.load() << " loads, " << captures.load() << " captures";
}

TEST (StateRequests, AQueuedPresetIsAppliedWholeWhateverPreparationComesBeforeTheBlock)
{
    // 500 parameters of {"value": v}: 1,000 entries, more than blocks of 32 frames serve in
    // their share, queued before the first preparation or at blocks of 512 frames.
    constexpr std::size_t n = 500;

    for (const Index queuedAt : { Index (0), Index (512) })
    {
        SCOPED_TRACE ("queued at " + std::to_string (queuedAt) + " frames");
        Engine engine;
        engine.setPatcher (makeTestPatcher (n));
        installedPatcher (engine).logDeliveries = false;
        BlockDriver driver (engine, 48000.0, 32);
        auto host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);

        if (queuedAt > 0)
        {
            ASSERT_TRUE (engine.prepareToProcess (48000.0, queuedAt));
        }

        host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (makeState (everyParameterAt (n, 0.75)))));
        ASSERT_TRUE (driver.prepare());
        ASSERT_LT (engine.getStateRequests().getEntryLimit(), 2 * n);
        driver.run();

        EXPECT_FALSE (engine.hasBlockFailures());
        EXPECT_EQ (installedPatcher (engine).values, std::vector<double> (n, 0.75));
        EXPECT_EQ (shownBy (*host, n), installedPatcher (engine).values) << "the host shows what the patch holds";
    }
}

TEST (StateRequests, APresetQueuedForLongerBlocksTakesTheHostThreadsWayWhenTheBlocksShorten)
{
    // 2,000 parameters of {"value": v}: 4,000 entries, which blocks of 512 frames at 48 kHz
    // take (as many as the trees hold) and blocks of 16 frames (333) do not.
    struct Case { double queuedRate; Index queuedFrames; double rate; Index frames; };
    constexpr std::size_t n = 2000;

    for (const auto c : { Case { 48000.0, 512, 48000.0, 16 }, Case { 44100.0, 4096, 96000.0, 16 } })
    {
        SCOPED_TRACE ("queued at " + std::to_string (c.queuedFrames) + " frames, served at " + std::to_string (c.frames));
        Engine engine;
        engine.setPatcher (makeTestPatcher (n));
        auto& patcher = installedPatcher (engine);
        patcher.logDeliveries = false;
        BlockDriver driver (engine, c.rate, c.frames);
        auto host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);
        std::vector<bool> appliedInBlock;
        patcher.onSetPreset = [&] { appliedInBlock.push_back (engine.getStateRequests().isInsideBlockOnThisThread()); };

        ASSERT_TRUE (engine.prepareToProcess (c.queuedRate, c.queuedFrames));
        host->scheduleEvent (PresetEvent (0, PresetEvent::Set, std::shared_ptr<PatcherState> (makeState (everyParameterAt (n, 0.75)))));
        ASSERT_TRUE (appliedInBlock.empty()) << "queued for the blocks";

        ASSERT_TRUE (driver.prepare());
        driver.run (2);

        EXPECT_EQ (appliedInBlock, std::vector<bool> { false }) << "applied once, by no block";
        EXPECT_FALSE (engine.hasBlockFailures());
        EXPECT_EQ (patcher.values, std::vector<double> (n, 0.75));
        EXPECT_EQ (shownBy (*host, n), patcher.values) << "the host shows what the patch holds";
    }
}

TEST (StateRequests, ABlockServingALoadTakesInNoMoreThanAnyBlock)
{
    // Blocks of 128 frames at 48 kHz, with the room for 256 events the engine starts with: a
    // block takes in 256, also the one a load waits for, which takes in what came before it.
    DrivenEngine f (48000.0, 128);
    auto& patcher = f.patcher();
    patcher.logDeliveries = false;
    auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);

    std::vector<std::size_t> setsPerBlock;
    setsPerBlock.reserve (100000);
    std::size_t inThisBlock = 0;
    patcher.onParameterEvent = [&] (ParameterIndex, double)
    {
        if (f.engine.getStateRequests().isInsideBlockOnThisThread())
            ++inThisBlock;
    };
    patcher.onProcess = [&]
    {
        if (setsPerBlock.size() < setsPerBlock.capacity())
            setsPerBlock.push_back (std::exchange (inThisBlock, 0));
    };

    // Blocks a tenth of a millisecond apart: many sets still wait when the load comes.
    RunningDevice device (f, [] { std::this_thread::sleep_for (std::chrono::microseconds (100)); });
    while (device.callbacks.load() < 3)
        std::this_thread::yield();

    constexpr int numSets = 100000;

    for (int k = 1; k <= numSets; ++k)
        host->setParameterValue (1, k / double (numSets), 0);

    f.engine.setPatcherState (makeState ({ { "p0", 0.5 } }));
    device.halt();

    EXPECT_LE (*std::max_element (setsPerBlock.begin(), setsPerBlock.end()), 256u);
    EXPECT_EQ (patcher.values[1], 1.0) << "every set came before the load";
    EXPECT_EQ (patcher.values[0], 0.5);
}

TEST (StateRequests, AHostThreadGivenTheIdOfAnEndedBlockThreadTakesItsTurn)
{
    // Blocks ran on a thread that ended without a word of the device stopping, as an offline
    // render's does; a host thread made later may be given the same id.
    DrivenEngine f;
    f.patcher().logDeliveries = false;
    std::atomic<bool> holdNow { false }, held { false }, requestsDone { false };

    // Another host thread holds the patcher until a request waits for its turn.
    std::thread holder ([&]
    {
        waitFor (holdNow);
        const Engine::ExclusiveAccess access (f.engine, false);
        held = true;

        while (f.engine.getRequestTurns().getNumWaiting() == 0 && ! requestsDone.load())
            std::this_thread::yield();
    });

    std::thread::id ended;
    {
        std::thread device ([&] { f.driver.run (4); });
        ended = device.get_id();
        device.join();
    }

    holdNow = true;
    waitFor (held);

    auto found = false, loaded = false, captured = false;

    for (int attempt = 0; attempt < 1000 && ! found; ++attempt)
    {
        std::thread host ([&]
        {
            if (std::this_thread::get_id() != ended)
                return;

            found = true;
            auto finish = onScopeExit ([&] { requestsDone = true; });

            try
            {
                f.engine.setPatcherState (makeState ({ { "p1", 0.5 } }));
                loaded = true;
            }
            catch (const std::exception&) {}

            captured = ! f.engine.getPatcherState()->isDummy();
        });
        host.join();
    }

    requestsDone = true;
    holder.join();

    if (! found)
        GTEST_SKIP() << "no thread was given the ended thread's id";

    EXPECT_TRUE (loaded) << "the load waited its turn";
    EXPECT_TRUE (captured);
    EXPECT_EQ (f.patcher().values[1], 0.5);
}
