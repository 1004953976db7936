// The engine's state requests from host threads: when blocks count as running, how long a
// request waits for them, and what reaches the patch and the host on each way.

#include "AsyncTestSupport.h"

#include "tests/support/AllocationCounter.h"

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
    std::size_t allocations = 0;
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
TEST (StateRequests, BlocksCountAsRunningByThePreparedBlockLengthNotByTheirPast)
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
        SCOPED_TRACE ("a device said to have stopped");
        DrivenEngine f;
        f.runBlocksElsewhere();
        f.engine.noteDeviceStopped();
        EXPECT_FALSE (f.blocksAreRunning());
        f.runBlocksElsewhere();
        EXPECT_TRUE (f.blocksAreRunning()) << "until the next block";
    }

    {
        SCOPED_TRACE ("blocks of 256 ms that come in pairs, two block lengths apart");
        DrivenEngine f (8000.0, 2048);
        f.runBlocksElsewhere (2);
        std::this_thread::sleep_for (300ms);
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
                  if (e.isStateRequestWaiting())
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
        DrivenEngine fast;   // blocks of 5 ms; the first ran on this thread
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
    while (! f.engine.isStateRequestWaiting())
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
        DrivenEngine f;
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
    // A patch that reads an optional key the usual way, and one list three times.
    struct CarefulPatcher : TestPatcher
    {
        double gain = 0;
        std::uint64_t length = 0;
        double sum = 0;
        std::vector<list> kept;

        CarefulPatcher() { kept.reserve (64); }

        void getPreset (PatcherStateInterface& preset) override
        {
            TestPatcher::getPreset (preset);
            preset.add ("table", list { 1.0, 2.0 });
        }

        void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
        {
            TestPatcher::setPreset (time, preset);

            try { gain = preset.getDouble ("gain"); }
            catch (...) { gain = 1.0; }

            kept.push_back (preset.getList ("table"));
            length = kept.back().size();
            kept.push_back (preset.getList ("table"));
            kept.push_back (preset.getList ("table"));
            sum = 0;

            for (std::uint64_t i = 0; i < kept.back().size(); ++i)
                sum += kept.back()[i];
        }
    };

    const list table { 1.0, 2.0, 4.0 };
    const auto load = [&] { return makeState ({ { "p0", 0.25 } }, &table); };

    for (const bool blocksRun : { false, true })
    {
        SCOPED_TRACE (blocksRun ? "blocks running" : "no blocks running");
        DrivenEngine f (UniquePatcherInterfacePtr (new CarefulPatcher()));
        auto& patcher = static_cast<CarefulPatcher&> (*f.engine.getPatcher());
        patcher.logDeliveries = false;

        std::optional<RunningDevice> device;

        if (blocksRun)
        {
            device.emplace (f);
            while (device->callbacks.load() < 3)
                std::this_thread::yield();
        }

        for (int n = 0; n < 3; ++n)
            EXPECT_NO_THROW (f.engine.setPatcherState (load()));

        if (device)
            device->halt();

        EXPECT_EQ (patcher.values[0], 0.25);
        EXPECT_EQ (patcher.gain, 1.0);
        EXPECT_EQ (patcher.length, 3u);
        EXPECT_EQ (patcher.sum, 7.0);
    }
}

TEST (StateRequests, StatesHoldingTablesOrBuffersNeverTouchTheHeapOnTheAudioThread)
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
        }

        // Tables go the audio thread's way; a patcher whose state holds buffers never has
        // its state taken or given there.
        EXPECT_EQ (presetsOn.countOf (deviceThread), kind == Table::numberList ? (std::ptrdiff_t) presetsOn.ids.size() : 0);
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

        const auto blocksBefore = device.callbacks.load();
        host->scheduleEvent (PresetEvent (0, PresetEvent::Set,
                                          std::shared_ptr<PatcherState> (makeState ({ { "p0", 0.95 } }, &shortTable))));
        while (device.callbacks.load() < blocksBefore + 3)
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

TEST (StateRequests, TheTreesTakeTheRoomAStateNeedsAndGiveItBackWhenItIsGone)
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

    // A table of 64 Ki numbers and a text that grows from 100 B to 200 KB, on the blocks'
    // way: each tree takes what the state was measured to need, not a multiple of its room.
    phase (65536, 200 * 1024, 3);
    const auto grown = inUse() - base;
    EXPECT_LT (grown, 8e6) << "the trees hold " << grown / 1e6 << " MB for a state of 0.7 MB";

    phase (100, 100, 8);
    EXPECT_LT (inUse() - base, 1e6) << "room the small states do not need is given back";

    // A table of a million numbers goes the host thread's way: the trees never grow for it.
    phase (1 << 20, 100, 1);
    phase (100, 100, 8);
    EXPECT_LT (inUse() - base, 1e6);
}

TEST (StateRequests, TheBlockThatServesARequestFindsItsStorageWrittenAlready)
{
    // Pages reserved but never written fault on first touch: a table of 64 Ki numbers takes
    // 128 of them in each tree, and the first serving block would take every fault.
    DrivenEngine f (UniquePatcherInterfacePtr (new TableKeepingPatcher (100)));
    auto& patcher = static_cast<TableKeepingPatcher&> (*f.engine.getPatcher());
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

    const auto table = numbersUpTo (65536, 0.5);
    f.engine.setPatcherState (makeState ({ { "p0", 0.25 } }, &table));
    EXPECT_EQ (f.engine.getPatcherState()->getList ("table").size(), 65536u);

    // The last serving block is measured before the next one starts.
    const auto after = device.callbacks.load();
    while (device.callbacks.load() < after + 2)
        std::this_thread::yield();

    device.halt();
    EXPECT_GE (servingBlocks.load(), 2);
    EXPECT_LT (mostFaults.load(), 32) << "page faults in one serving block";
}

TEST (StateRequests, WhatIsLearnedOfThePatchersStateFollowsEveryLoad)
{
    // A patch that keeps the data buffer of the state it is given, and hands a copy of it out
    // with its own state.
    struct BufferKeepingPatcher : TestPatcher
    {
        std::vector<char> kept;

        void getPreset (PatcherStateInterface& preset) override
        {
            TestPatcher::getPreset (preset);

            if (! kept.empty())
            {
                auto* copy = static_cast<char*> (std::malloc (kept.size()));
                std::memcpy (copy, kept.data(), kept.size());
                preset.add ("buffer", DataBufferRecord (DataType {}, kept.size(), copy));
            }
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

    DrivenEngine f (UniquePatcherInterfacePtr (new BufferKeepingPatcher()));
    auto& patcher = f.patcher();
    patcher.logDeliveries = false;
    ThreadsSeen capturedOn (16);
    patcher.onGetPreset = [&] { capturedOn.note(); };

    RunningDevice device (f);
    while (device.callbacks.load() < 3)
        std::this_thread::yield();

    // Served on the host thread (the tree holds no data buffer): afterwards the patch's own
    // state holds one, and is never taken on the audio thread.
    constexpr std::size_t bytes = 1 << 20;
    auto state = makeState ({ { "p0", 0.5 } });
    state->add ("buffer", DataBufferRecord (DataType {}, bytes, static_cast<char*> (std::calloc (bytes, 1))));
    f.engine.setPatcherState (std::move (state));
    capturedOn.ids.clear();

    const auto captured = f.engine.getPatcherState();
    const auto deviceThread = device.thread.get_id();
    device.halt();

    EXPECT_EQ (captured->getDataBuffer ("buffer").sizeInBytes, bytes);
    EXPECT_EQ (capturedOn.countOf (deviceThread), 0);

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (device.allocations, 0u) << "the audio thread allocated";
    }
}

TEST (StateRequests, BlocksTakeStatesUpToTheirLimitAndTheHostThreadTheRest)
{
    struct Case { std::size_t parameters; std::uint64_t tableLength; bool onBlocks; };

    // 4,000 parameters kept as {"value": v} and a table of 64 Ki numbers are served by a
    // block; more parameters than the blocks take, or a table of a million, by the host thread.
    for (const auto c : { Case { 4000, 0, true }, Case { 4, 65536, true }, Case { 4200, 0, false }, Case { 4, 1 << 20, false } })
    {
        SCOPED_TRACE (std::to_string (c.parameters) + " parameters, a table of " + std::to_string (c.tableLength));
        DrivenEngine f (makeTestPatcher (c.parameters));
        auto& patcher = f.patcher();
        patcher.logDeliveries = false;
        ThreadsSeen appliedOn (4);
        patcher.onSetPreset = [&] { appliedOn.note(); };

        RunningDevice device (f);
        while (device.callbacks.load() < 3)
            std::this_thread::yield();

        std::vector<std::pair<std::string, double>> entries;
        for (std::size_t i = 0; i < c.parameters; ++i)
            entries.emplace_back ("p" + std::to_string (i), 0.5);

        const auto table = numbersUpTo (c.tableLength, 1.0);
        f.engine.setPatcherState (makeState (entries, c.tableLength > 0 ? &table : nullptr));
        const auto deviceThread = device.thread.get_id();
        device.halt();

        ASSERT_EQ (appliedOn.ids.size(), 1u);
        EXPECT_EQ (appliedOn.ids[0], c.onBlocks ? deviceThread : std::this_thread::get_id());
        EXPECT_EQ (patcher.values.back(), 0.5);
    }
}
