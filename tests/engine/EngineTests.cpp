/*
 * Tests the Engine across threads. They cover patcher swaps through setPatcher and their wait
 * limit, reads made while swaps happen, parameter interfaces being released, host state requests
 * and preparation against running blocks, and failures raised inside blocks. PreparedEngine
 * installs a TestPatcher, prepares a BlockDriver and runs one block, so each test starts after the
 * start-up events. OwnTextsPatcher and OwnTextsFactory make numbered patchers whose texts are
 * overwritten when destroyed and counted in and out. Looping keeps a body running on its own
 * thread until destroyed. Threads meet through atomic flags spun on by waitFor, and letOthersRun
 * gives them time to go wrong.
 */
#include "AsyncTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/StubParameterInterface.h"

#include "engine/core/PatcherChangedHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace VornaskTest;
using namespace std::chrono_literals;

namespace
{
// Counts patcherChanged calls and runs the callback from inside it; tests use it to act on the
// swapping thread while a swap is in progress.
struct CallbackOnPatcherChange : PatcherChangedHandler
{
    std::function<void()> callback;
    int calls = 0;

    void patcherChanged() override
    {
        ++calls;

        if (callback)
            callback();
    }
};

/** Spins until flag is set (the tests' other thread always sets it). */
void waitFor (const std::atomic<bool>& flag)
{
    // No timeout: a flag that is never set hangs the test.
    while (! flag.load())
        std::this_thread::yield();
}

/** Gives other threads plenty of chances to run (on a loaded core each chance may last a
    whole time slice). */
void letOthersRun()
{
    // 2000 yields, a window in which a thread that should be waiting would get to run if it were
    // not.
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
}

/** What the engine's logger printed while f ran. */
template <typename Function>
std::string printedBy (Function&& f)
{
    // Uses googletest's internal capture, so only output written to stdout while f runs is
    // returned.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

/** An interface implementation that only records whether it was deactivated. */
struct InertInterface : StubParameterInterface
{
    std::atomic<bool> active { true };

    bool isActive() const override { return active.load(); }
    void deactivate() override { active = false; }
};

struct PreparedEngine
{
    // setPatcher comes before prepare, and the run delivers the start-up events; the engine must
    // stay declared before driver, which is built with a reference to it.
    PreparedEngine()
    {
        engine.setPatcher (makeTestPatcher());
        driver.prepare();
        driver.run();   // the start-up events
    }

    // Looks the patcher up on each call, so after a swap it returns the newly installed one.
    TestPatcher& patcher() { return installedPatcher (engine); }

    Engine engine;
    BlockDriver driver { engine };
};
} // namespace

//==============================================================================
TEST (EngineSwap, NullPatcherIsInstalledButReportedAsFailure)
{
    Engine engine;
    BlockDriver driver (engine);
    ASSERT_TRUE (engine.setPatcher (makeTestPatcher()));
    ASSERT_TRUE (driver.prepare());

    RecordingHandler handler;
    auto host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &handler);
    driver.run();
    host->drainEvents();
    // Drops the first block's reports so only what follows the null swap is checked.
    handler.clear();

    EXPECT_FALSE (engine.setPatcher (nullptr));
    EXPECT_EQ (dynamic_cast<TestPatcher*> (engine.getPatcher()), nullptr);
    // The null patcher is prepared with the predecessor's rate, which is 32000 Hz, BlockDriver's
    // rate.
    EXPECT_EQ (engine.getPatcher()->getSampleRate(), 32000.0) << "prepared like its predecessor";
    EXPECT_EQ (host->getNumParameters(), 0u);

    driver.run();
    host->drainEvents();
    // The null patcher's first block reports the start-up events again.
    EXPECT_EQ (handler.log, (std::vector<std::string> { "startup 0", "startup 1" }));
}

TEST (EngineSwap, TimeOutKeepsTheOldPatcherAndDestroysTheNewOne)
{
    PreparedEngine f;
    auto& old = f.patcher();
    std::atomic<bool> inBlock { false }, release { false };
    // Holds the audio thread inside the block until release is set, so the swap below cannot get
    // its turn.
    old.onProcess = [&] { inBlock = true; waitFor (release); };

    std::thread audio ([&] { f.driver.run(); });
    waitFor (inBlock);

    std::atomic<int> destroyed { 0 };
    // Set only after the block is held, so only the swap meets the short limit.
    f.engine.setWaitLimit (50ms);
    EXPECT_FALSE (f.engine.setPatcher (makeTestPatcher (2, &destroyed)));
    // The refused new patcher is destroyed before setPatcher returns.
    EXPECT_EQ (destroyed.load(), 1);
    EXPECT_EQ (f.engine.getPatcher(), &old);
    EXPECT_FALSE (f.engine.isSwapInProgress());

    release = true;
    audio.join();

    old.onProcess = nullptr;
    const auto calls = old.processCalls;
    f.driver.run();
    EXPECT_EQ (old.processCalls, calls + 1) << "the old patcher keeps running";
}

TEST (EngineSwap, NewPatcherGetsThePredecessorsStateAndPreparation)
{
    Engine engine;
    engine.setPatcher (makeTestPatcher());
    // Read by the next patcher when it is swapped in.
    installedPatcher (engine).handOver = "from the first";
    ASSERT_TRUE (engine.prepareToProcess (48000.0, 256));

    auto* second = new TestPatcher();
    ASSERT_TRUE (engine.setPatcher (UniquePatcherInterfacePtr (second)));
    EXPECT_EQ (second->receivedHandOver, "from the first");
    EXPECT_EQ (second->prepareCalls, 1);
    EXPECT_EQ (second->getSampleRate(), 48000.0);
    EXPECT_EQ (second->getMaxBlockSize(), 256u);
    // 48000 Hz gives 1000 / 48000 ms per sample, about 0.0208.
    EXPECT_DOUBLE_EQ (engine.getMsPerSample(), 1000.0 / 48000.0);

    Engine unprepared;
    auto* first = new TestPatcher();
    unprepared.setPatcher (UniquePatcherInterfacePtr (first));
    // An engine never prepared does not prepare the patcher it installs.
    EXPECT_EQ (first->prepareCalls, 0);
}

TEST (EngineSwap, FirstBlockAfterASwapDeliversStartUpThenWhatWasPending)
{
    for (const bool claimParkedEvents : { false, true })
    {
        SCOPED_TRACE (claimParkedEvents ? "claimed" : "not claimed");
        PreparedEngine f;
        auto* oldTarget = f.patcher().getEventTarget();

        // Waiting at 20 ms: a change for whoever is installed, and two clocks of the old patcher.
        f.engine.scheduleEvent (ParameterEvent { 1, 20.0, 0.5, nullptr, nullptr });
        // These clocks are tied to the old patcher's target; they reach the second patcher only
        // when its initialize hands them over with rescheduleEventsForTarget.
        f.engine.scheduleClockEvent (oldTarget, 3, 20.0);
        f.engine.scheduleClockEvent (oldTarget, 4, 20.0);

        RecordingHandler handler;
        auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &handler);

        std::vector<double> callbackTimes;
        f.engine.setScheduleCallback ([&] (double t) { callbackTimes.push_back (t); });

        auto* second = new TestPatcher();
        second->values = { 0.1, 0.2, 0.3, 0.4 };
        // Runs during setPatcher, when the current time is 5 ms: one 160-sample block at 32000 Hz
        // after preparing.
        second->onInitialize = [&]
        {
            f.engine.scheduleClockEvent (second->getEventTarget(), 9, f.engine.getCurrentTime());

            if (claimParkedEvents)
                f.engine.rescheduleEventsForTarget (oldTarget, second->getEventTarget());
        };
        second->onClock = [&] (ClockId id) { if (id == 9) second->setValue (2, 0.75); };

        ASSERT_TRUE (f.engine.setPatcher (UniquePatcherInterfacePtr (second)));
        // Scheduling clock 9 during the swap does not call the schedule callback.
        EXPECT_TRUE (callbackTimes.empty()) << "no schedule callback while swapping";

        // Made just before the swap: in the list and refreshed from the new patcher.
        EXPECT_EQ (f.engine.getParameterInterfaces().size(), 1u);
        // 0.4 is the second patcher's value of parameter 3, not the first's.
        EXPECT_EQ (host->getParameterValue (3), 0.4);

        f.driver.run();
        host->drainEvents();
        // Clock 9 is delivered in the first block after the swap, so its change of p2 is reported
        // between the two start-up reports.
        EXPECT_EQ (handler.log, (std::vector<std::string> { "startup 0", "p2=0.75", "startup 1" }));

        // Three more 5 ms blocks take the time from 10 to 25 ms, past the events waiting at 20 ms.
        f.driver.run (3);
        std::vector<std::string> expected { "clock9@5", "p1=0.5@20" };

        if (claimParkedEvents)
        {
            expected.push_back ("clock3@20");
            expected.push_back ("clock4@20");
        }

        EXPECT_EQ (second->deliveries, expected);
    }
}

TEST (EngineSwap, DuringASwapBlocksPreparationAndStateRequestsAreHeldOff)
{
    PreparedEngine f;
    CallbackOnPatcherChange onChange;
    f.engine.setPatcherChangedHandler (&onChange);

    // Runs on the swapping thread while the swap is in progress.
    onChange.callback = [&]
    {
        ASSERT_TRUE (f.engine.isSwapInProgress());
        auto& incoming = f.patcher();

        // The swap's own thread reads the patcher it installs, waiting for nothing.
        EXPECT_EQ (f.engine.getNumParameters(), 4u);
        EXPECT_STREQ (f.engine.getParameterName (1), "p1");

        auto state = f.engine.getPatcherState();
        // A capture during a swap returns an empty dummy state instead of waiting.
        EXPECT_TRUE (state->isDummy());
        EXPECT_TRUE (state->isEmpty());

        EXPECT_THROW (f.engine.setPatcherState (makeState ({ { "p0", 0.9 } })), StateRequestRefused);
        EXPECT_EQ (incoming.values[0], 0.0);

        // Filled with 7.0 so any write by the held-off block would show.
        std::fill (f.driver.out0.begin(), f.driver.out0.end(), 7.0);
        const auto time = f.engine.getCurrentTime();
        f.driver.run();
        EXPECT_EQ (incoming.processCalls, 0);
        EXPECT_EQ (f.driver.out0, std::vector<double> (f.driver.frames, 7.0)) << "buffers untouched";
        EXPECT_EQ (f.engine.getCurrentTime(), time);

        const auto msPerSample = f.engine.getMsPerSample();
        EXPECT_FALSE (f.engine.prepareToProcess (44100.0, 64));
        EXPECT_EQ (f.engine.getMsPerSample(), msPerSample);
        // The refused preparation leaves the incoming patcher at 160 samples, not 64.
        EXPECT_EQ (incoming.getMaxBlockSize(), 160u);
    };

    ASSERT_TRUE (f.engine.setPatcher (makeTestPatcher()));
    EXPECT_EQ (onChange.calls, 1);
    EXPECT_FALSE (f.engine.isSwapInProgress());
}

TEST (EngineSwap, HostThreadsThatSetAndDescribeParametersNeverMeetAPatcherBeingReplaced)
{
    // Describes its parameters as the generated patch does, from text that outlives it.
    struct DescribedPatcher : TestPatcher
    {
        using TestPatcher::TestPatcher;

        const char* getParameterName (ParameterIndex i) const override
        {
            // Static texts outlive every patcher, so the pointer a host thread holds stays
            // readable across swaps.
            static const char* const names[] = { "p0", "p1", "p2", "p3", "p4", "p5" };
            // A 4-parameter patcher answers "bogus" for indices 4 and 5, which the host threads
            // accept.
            return i < values.size() ? names[i] : "bogus";
        }

        const char* getParameterId (ParameterIndex i) const override { return getParameterName (i); }
        void getParameterInfo (ParameterIndex, ParameterInfo* info) const override { info->visible = true; }
    };

    auto described = [] (std::size_t n) { return UniquePatcherInterfacePtr (new DescribedPatcher (n)); };

    Engine engine;
    BlockDriver driver (engine);
    ASSERT_TRUE (engine.setPatcher (described (4)));
    ASSERT_TRUE (driver.prepare());
    auto host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, nullptr);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 }, calls { 0 }, misread { 0 };

    // As the core object asks: values set through the host interface (one a block, so that
    // the sets do not outgrow what the blocks take in), descriptions from the engine's
    // parameter side.
    auto hostThread = [&] (double value)
    {
        // i cycles through 0..5; setAt holds the block count at the last set, starting at -1 so
        // the first pass sets.
        for (auto [i, setAt] = std::pair (ParameterIndex (0), -1); ! done.load(); i = (i + 1) % 6)
        {
            // At most one set per block, going by the block counter.
            if (const auto b = blocks.load(); b != setAt)
            {
                host->setParameterValue (i, value, 0);
                setAt = b;
            }

            ParameterInfo info;
            host->getParameterInfo (i, &info);
            const std::string name = engine.getParameterName (i);
            const auto n = host->getNumParameters();
            const auto normalized = host->convertToNormalizedParameterValue (i, 0.5);

            // A read counts as wrong when the count is not 4 or 6, the info is not visible, 0.5
            // does not convert to 0.5, or the name is neither "p" plus the index nor "bogus".
            if ((n != 4 && n != 6) || ! info.visible || normalized != 0.5
                || (name != "p" + std::to_string (i) && name != "bogus"))
                misread.fetch_add (1);

            calls.fetch_add (1);
        }
    };

    std::thread audio ([&] { while (! done.load()) { driver.run(); blocks.fetch_add (1); std::this_thread::yield(); } });
    std::thread first (hostThread, 2.0), second (hostThread, -1.0);

    auto refused = 0;

    for (int swap = 0; swap < 200; ++swap)
    {
        // Each swap meets calls of both threads.
        for (const auto seen = calls.load(); calls.load() < seen + 2;)
            std::this_thread::yield();

        // Even swaps install 6 parameters and odd ones 4.
        if (! engine.setPatcher (described (swap % 2 == 0 ? 6 : 4)))
            ++refused;
    }

    done = true;
    audio.join();
    first.join();
    second.join();

    EXPECT_EQ (refused, 0);
    EXPECT_EQ (misread.load(), 0);
    // The last swap, number 199, is odd, so 4 parameters remain.
    EXPECT_EQ (host->getNumParameters(), 4u);
}

TEST (EngineSwap, APreparationThatMeetsASwapOrAStateRequestIsMadeWhenItEnds)
{
    enum class Holder { swap, stateRequest };

    for (const auto holder : { Holder::swap, Holder::stateRequest })
    {
        PreparedEngine f;
        // 200 ms limit: the device thread's calls wait for that long and then return false.
        f.engine.setWaitLimit (200ms);
        // Start true so that only calls that actually ran and refused can make them false.
        std::atomic<bool> prepared { true }, reserved { true };

        // A device's thread prepares while the engine is held.
        auto prepareFromAnotherThread = [&]
        {
            std::thread device ([&]
            {
                prepared = f.engine.prepareToProcess (44100.0, 64);
                reserved = f.engine.reserveEvents (2048);
            });
            // Joined inside the swap's handler or the preset hook, so the device thread's calls
            // run and return while the engine is held.
            device.join();
        };

        CallbackOnPatcherChange onChange;

        if (holder == Holder::swap)
        {
            onChange.callback = prepareFromAnotherThread;
            f.engine.setPatcherChangedHandler (&onChange);
            ASSERT_TRUE (f.engine.setPatcher (makeTestPatcher()));
        }
        else
        {
            f.patcher().onSetPreset = prepareFromAnotherThread;
            f.engine.setPatcherState (makeState ({ { "p0", 0.5 } }));
            f.patcher().onSetPreset = nullptr;
        }

        EXPECT_FALSE (prepared.load()) << "the engine was held";
        EXPECT_FALSE (reserved.load());
        // The refused preparation was kept and made once the swap or request ended: 44100 Hz and
        // 64 samples.
        EXPECT_FALSE (f.engine.isPreparationPending()) << "made once the engine was free";
        EXPECT_EQ (f.patcher().getSampleRate(), 44100.0);
        EXPECT_EQ (f.patcher().getMaxBlockSize(), 64u);
        EXPECT_EQ (f.engine.getMsPerSample(), 1000.0 / 44100.0);
    }
}

//==============================================================================
namespace
{
/** A patch that builds its texts and owns them, as a second patch on this runtime would: its
    names, its unit and its probing data carry the number it was made with, and are written
    over when it goes, so that a text read from a patcher already gone does not pass. */
struct OwnTextsPatcher : TestPatcher
{
    OwnTextsPatcher (std::size_t numParameters, int serial, std::atomic<int>* destroyedCounter)
        : TestPatcher (numParameters, destroyedCounter),
          unit ("dB of " + std::to_string (serial)), probe ("probe of " + std::to_string (serial))
    {
        // Appends the serial, so the first patcher made names parameter 5 "p5 of 0".
        for (auto& name : names)
            name += " of " + std::to_string (serial);
    }

    ~OwnTextsPatcher() override
    {
        for (auto* text : { &unit, &probe })
            std::fill (text->begin(), text->end(), '#');

        for (auto& name : names)
            std::fill (name.begin(), name.end(), '#');
    }

    void getParameterInfo (ParameterIndex i, ParameterInfo* info) const override
    {
        info->displayName = getParameterName (i);
        info->unit = unit.c_str();
    }

    // The hook runs before the value is read, inside the call, so a test can hold a read open.
    number getParameterValue (ParameterIndex i) const override
    {
        if (onValueRead)
            onValueRead();

        return TestPatcher::getParameterValue (i);
    }

    // Points into probe, which lives as long as the patcher.
    void* getProbingData() override { return probe.data(); }

    // Tests count these calls as the patcher's state being taken out for a swap.
    void extractState (PatcherStateInterface& state) override
    {
        if (onExtract)
            onExtract();

        TestPatcher::extractState (state);
    }

    std::string unit, probe;
    std::function<void()> onValueRead, onExtract;
};

/** Makes numbered OwnTextsPatchers and counts them in and out. */
struct OwnTextsFactory
{
    UniquePatcherInterfacePtr operator() (std::size_t numParameters = 4, std::function<void (OwnTextsPatcher&)> arm = {})
    {
        // fetch_add returns the count before adding, so serials start at 0.
        auto* patcher = new OwnTextsPatcher (numParameters, made.fetch_add (1), &destroyed);

        // Runs before the patcher is handed back, so its hooks are in place before setPatcher
        // initialises it.
        if (arm)
            arm (*patcher);

        return UniquePatcherInterfacePtr (patcher);
    }

    // Made minus destroyed, counting only patchers made by this factory.
    int alive() const { return made.load() - destroyed.load(); }

    std::atomic<int> made { 0 }, destroyed { 0 };
};

/** Runs body on a thread of its own until the returned guard goes. */
struct Looping
{
    // stop is declared before thread, so it is set up before the thread starts reading it.
    template <typename Body>
    explicit Looping (Body body) : thread ([this, body] { while (! stop.load()) body(); }) {}
    // Sets stop and then waits for the body's current run to finish.
    ~Looping() { stop = true; thread.join(); }

    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace

TEST (EngineSwap, SwapsFromTwoThreadsTakeTurnsOrAreRefusedWhole)
{
    OwnTextsFactory make;   // outlives the engine, whose patcher it counts out
    PreparedEngine f;
    std::atomic<int> inside { 0 }, overlaps { 0 }, refused { 0 };

    // Each swap initialises its patcher for a while: a second swap meanwhile would meet it.
    const auto slowToInitialise = [&] (OwnTextsPatcher& p)
    {
        p.onInitialize = [&]
        {
            // fetch_add returns the previous count: non-zero means another initialise is under
            // way.
            if (inside.fetch_add (1) != 0)
                overlaps.fetch_add (1);

            letOthersRun();
            inside.fetch_sub (1);
        };
    };

    const auto swapper = [&] { for (int i = 0; i < 20; ++i) if (! f.engine.setPatcher (make (4, slowToInitialise))) refused.fetch_add (1); };
    std::thread first (swapper), second (swapper);
    first.join();
    second.join();

    EXPECT_EQ (overlaps.load(), 0);
    EXPECT_EQ (refused.load(), 0) << "each waited its turn";
    // Forty swaps were made and all but the installed one are destroyed; the initial TestPatcher
    // is not counted by make.
    EXPECT_EQ (make.alive(), 1) << "every outgoing patcher is gone";
    // Each new patcher is prepared like the first, at 32000 Hz.
    EXPECT_EQ (f.patcher().getSampleRate(), 32000.0);

    // A swap that cannot have its turn in time is refused whole: its patcher goes, the one
    // being installed stays.
    std::atomic<bool> initialising { false }, release { false };
    auto slow = make (4, [&] (OwnTextsPatcher& p) { p.onInitialize = [&] { initialising = true; waitFor (release); }; });
    auto* const slowPatcher = slow.get();
    std::thread installer ([&] { EXPECT_TRUE (f.engine.setPatcher (std::move (slow))); });
    waitFor (initialising);

    f.engine.setWaitLimit (50ms);
    const auto aliveBefore = make.alive();
    EXPECT_FALSE (f.engine.setPatcher (make (6)));
    // One more made and one more destroyed leaves the count unchanged.
    EXPECT_EQ (make.alive(), aliveBefore) << "the refused patcher is destroyed";

    release = true;
    installer.join();
    // The swap held in initialise completes after release and its patcher is installed.
    EXPECT_EQ (f.engine.getPatcher(), slowPatcher);
    EXPECT_EQ (f.engine.getNumParameters(), 4u);
}

TEST (EngineSwap, WhatAHostThreadReadStaysValidUntilItsNextCallWhateverOthersSwap)
{
    OwnTextsFactory make;   // outlives the engine, whose patcher it counts out
    PreparedEngine f;
    std::atomic<int> swaps { 0 }, extractions { 0 }, swappedUnderARead { 0 };

    // A value read stays inside the patcher a while: no swap may take it out (extract it) meanwhile.
    const auto watchValueReads = [&] (OwnTextsPatcher& p)
    {
        p.onExtract = [&] { extractions.fetch_add (1); };
        // Fails when any extraction happens while the read is under way.
        p.onValueRead = [&]
        {
            const auto seen = extractions.load();
            letOthersRun();

            if (extractions.load() != seen)
                swappedUnderARead.fetch_add (1);
        };
    };

    ASSERT_TRUE (f.engine.setPatcher (make (4, watchValueReads)));

    struct Read
    {
        const char* what;
        std::function<const char* (Engine&)> read;
    };

    const Read reads[] = {
        { "a name",         [] (Engine& e) { return e.getParameterName (1); } },
        { "an id",          [] (Engine& e) { return e.getParameterId (2); } },
        { "a display name", [] (Engine& e) { ParameterInfo info; e.getParameterInfo (3, &info); return info.displayName; } },
        { "a unit",         [] (Engine& e) { ParameterInfo info; e.getParameterInfo (0, &info); return info.unit; } },
        { "probing data",   [] (Engine& e) { return static_cast<const char*> (e.getProbingData()); } },
    };

    {
        // Swaps for as long as the scope lasts, counting each swap that succeeds.
        const Looping swapper ([&] { if (f.engine.setPatcher (make (4, watchValueReads))) swaps.fetch_add (1); });

        std::thread host ([&]
        {
            for (int round = 0; round < 3; ++round)
            {
                for (const auto& r : reads)
                {
                    SCOPED_TRACE (r.what);
                    const auto* text = r.read (f.engine);
                    // Copied at once so the text can be compared after later swaps.
                    const std::string atOnce (text);

                    // Two swaps later, what this thread read is still there.
                    for (const auto seen = swaps.load(); swaps.load() < seen + 2;)
                        std::this_thread::yield();

                    EXPECT_EQ (std::string (text), atOnce);
                    // Each text must still start like a live patcher's: "p" for names and ids,
                    // "dB" for the unit, "probe" for probing data; overwritten text starts with
                    // '#'.
                    EXPECT_EQ (atOnce.rfind ("p", 0) == 0 || atOnce.rfind ("dB", 0) == 0 || atOnce.rfind ("probe", 0) == 0, true) << atOnce;
                }

                // Runs the value-read hook, which checks that no swap extracts the patcher
                // meanwhile.
                EXPECT_EQ (f.engine.getParameterValue (1), 0.0);
            }
        });

        host.join();
    }

    EXPECT_EQ (swappedUnderARead.load(), 0);

    // Kept patchers are those a thread may still hold: here the one this thread read last.
    f.engine.getParameterName (0);
    ASSERT_TRUE (f.engine.setPatcher (make()));
    // The patcher this thread read last is kept beside the newly installed one until this thread's
    // next call.
    EXPECT_EQ (make.alive(), 2) << "the installed patcher and the one this thread holds";
}

TEST (EngineSwap, ASwapThatCouldOnlyWaitForItselfIsRefusedAtOnceAndSaysWhy)
{
    struct Case
    {
        const char* where;
        std::function<void (PreparedEngine&, std::function<void()>)> askFrom;
        bool inBlock;   // told by a host thread, as a block's failure
    };

    const Case cases[] = {
        { "the patch's process",
          [] (PreparedEngine& f, std::function<void()> swap) { f.patcher().onProcess = swap; f.driver.run(); }, true },
        { "a preset a block applies",
          [] (PreparedEngine& f, std::function<void()> swap)
          {
              f.patcher().onSetPreset = swap;
              f.engine.scheduleEvent (PresetEvent (f.engine.getCurrentTime(), PresetEvent::Set,
                                                   std::shared_ptr<PatcherState> (makeState ({ { "p0", 0.5 } }))));
              f.driver.run();
          }, true },
        { "a state applied by the thread that holds the engine",
          [] (PreparedEngine& f, std::function<void()> swap)
          {
              f.patcher().onSetPreset = swap;
              // The host thread holds the engine while applying, so the swap in onSetPreset runs
              // on that thread.
              std::thread host ([&] { f.engine.setPatcherState (makeState ({ { "p0", 0.5 } })); });
              host.join();
          }, false },
        { "the swap's own handler",
          [] (PreparedEngine& f, std::function<void()> swap)
          {
              CallbackOnPatcherChange onChange;
              onChange.callback = swap;
              f.engine.setPatcherChangedHandler (&onChange);
              // The swap under test is the nested one in the handler; this outer swap goes
              // through.
              f.engine.setPatcher (makeTestPatcher());
              f.engine.setPatcherChangedHandler (nullptr);
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        PreparedEngine f;
        // Long enough that any real waiting would show in took.
        const auto limit = 2s;
        f.engine.setWaitLimit (limit);

        std::atomic<int> destroyed { 0 };
        PatcherInterface* before = nullptr;
        PatcherInterface* after = nullptr;
        auto result = true;
        // Starts at the largest duration, so a swap that never ran fails the timing check.
        auto took = std::chrono::steady_clock::duration::max();

        const auto swap = [&]
        {
            before = f.engine.getPatcher();
            const auto start = std::chrono::steady_clock::now();
            result = f.engine.setPatcher (makeTestPatcher (6, &destroyed));
            took = std::chrono::steady_clock::now() - start;
            after = f.engine.getPatcher();
        };

        const auto printed = printedBy ([&]
        {
            c.askFrom (f, swap);
            // The swap and reportBlockFailures both run inside the capture, so the refusal's
            // message is caught whichever prints it; only the block cases count a failure.
            EXPECT_EQ (f.engine.reportBlockFailures(), c.inBlock ? 1u : 0u);
        });

        EXPECT_FALSE (result);
        EXPECT_TRUE (took < limit) << "refused without waiting out the limit";
        EXPECT_EQ (destroyed.load(), 1);
        // For the handler case, before is the patcher being installed, read inside the swap.
        EXPECT_EQ (after, before);
        EXPECT_NE (printed.find ("a patcher swap was refused"), std::string::npos) << printed;
    }
}

TEST (EngineSwap, ReadsThatMeetSwapsAnswerAboutAPatcherInstalledMeanwhile)
{
    OwnTextsFactory make;   // outlives the engine, whose patcher it counts out
    PreparedEngine f;
    f.engine.setWaitLimit (500ms);

    // A handler that waits for a host thread's read: the read is served by the new patcher.
    CallbackOnPatcherChange onChange;
    ParameterIndex answered = 0;
    std::string name;

    onChange.callback = [&]
    {
        // The read runs on another thread while the swap is in progress and is joined inside the
        // handler, so it is served by the patcher being installed.
        std::thread reader ([&] { answered = f.engine.getNumParameters(); name = f.engine.getParameterName (5); });
        reader.join();
    };

    f.engine.setPatcherChangedHandler (&onChange);
    ASSERT_TRUE (f.engine.setPatcher (make (6)));
    f.engine.setPatcherChangedHandler (nullptr);
    EXPECT_EQ (answered, 6u);
    // "of 0" is the serial of the first patcher make produced.
    EXPECT_EQ (name, "p5 of 0");

    // Swaps one after another, each a while in the making: a read waits for one of them,
    // however many come, and never gives up for that.
    const auto slowToInitialise = [] (OwnTextsPatcher& p) { p.onInitialize = [] { std::this_thread::sleep_for (20ms); }; };
    auto unanswered = 0;

    {
        auto sixth = false;
        // sixth flips on each call: 6, 4, 6 and so on.
        const Looping swapper ([&] { f.engine.setPatcher (make ((sixth = ! sixth) ? 6 : 4, slowToInitialise)); });

        std::thread host ([&]
        {
            for (int i = 0; i < 12; ++i)
            {
                // Each read meets a swap of its own (the swapper makes a patcher, then swaps).
                for (const auto seen = make.made.load(); make.made.load() == seen || ! f.engine.isSwapInProgress();)
                    std::this_thread::yield();

                // Any count other than 4 or 6 means the read was not answered by a real patcher.
                if (const auto n = f.engine.getNumParameters(); n != 4 && n != 6)
                    ++unanswered;
            }
        });

        host.join();
    }

    EXPECT_EQ (unanswered, 0);
}

TEST (EngineWaitLimit, TheLargestLimitIsNoLimit)
{
    for (const bool blocksRun : { false, true })
    {
        SCOPED_TRACE (blocksRun ? "while blocks run" : "without blocks");
        PreparedEngine f;
        f.engine.setWaitLimit (Engine::WaitDuration::max());
        std::unique_ptr<Looping> audio;

        // Declared after f, so it is destroyed first and its loop stops before the engine goes.
        if (blocksRun)
            audio = std::make_unique<Looping> ([&] { f.driver.run(); });

        EXPECT_NO_THROW (f.engine.setPatcherState (makeState ({ { "p0", 0.5 } })));
        const auto captured = f.engine.getPatcherState();
        ASSERT_FALSE (captured->isDummy());
        EXPECT_EQ (captured->getSubState ("p0").getDouble ("value"), 0.5);
        EXPECT_TRUE (f.engine.setPatcher (makeTestPatcher (6)));
        EXPECT_EQ (f.engine.getNumParameters(), 6u);
    }
}

//==============================================================================
TEST (EngineServices, RemovalDeactivatesAlsoWhenNotInTheList)
{
    PreparedEngine f;
    InertInterface stranger;
    f.engine.postServiceNotification ({ ServiceNotification::remove, &stranger });
    // An unknown kind for the same interface is posted too; after the block the list is still
    // empty.
    f.engine.postServiceNotification ({ 99, &stranger });
    f.driver.run();
    EXPECT_FALSE (stranger.isActive());
    EXPECT_TRUE (f.engine.getParameterInterfaces().empty());
}

TEST (EngineServices, ReleasedImplementationGoesWhenTheNextInterfaceIsMade)
{
    PreparedEngine f;
    auto sentinel = std::make_shared<int> (1);
    std::weak_ptr<int> watch = sentinel;

    auto first = f.engine.createParameterInterface (ParameterEventInterface::asyncSingleWriter, nullptr);
    f.driver.run();
    // The queued request's callback holds the sentinel, so watch shows whether that request still
    // exists.
    first->scheduleEvent (PresetEvent (0, PresetEvent::Get, {}, [sentinel] (std::shared_ptr<PatcherState>) {}));
    sentinel.reset();

    // Released while another thread holds the engine: the release cannot take it out.
    {
        std::atomic<bool> held { false }, done { false };
        std::thread holder ([&]
        {
            // While this access lasts, the release below cannot take the implementation out.
            const Engine::ExclusiveAccess access (f.engine, false);
            held = true;

            while (! done.load())
                std::this_thread::yield();
        });

        while (! held.load())
            std::this_thread::yield();

        first.reset();      // the request is still in its queue
        done = true;
        holder.join();
    }

    EXPECT_FALSE (watch.expired());
    f.driver.run();     // the engine takes it out of its list before pulling anything
    EXPECT_FALSE (watch.expired()) << "the engine still holds the implementation";

    auto second = f.engine.createParameterInterface (ParameterEventInterface::asyncSingleWriter, nullptr);
    // Making the next interface drops the released one and the request its queue held.
    EXPECT_TRUE (watch.expired()) << "dropped, with what its queue held";
    f.driver.run();
    // Only the second interface is left in the list.
    EXPECT_EQ (f.engine.getParameterInterfaces().size(), 1u);
}

TEST (EngineServices, WithoutABlockAReleasedImplementationGoesAtOnce)
{
    PreparedEngine f;
    auto first = f.engine.createParameterInterface (ParameterEventInterface::asyncSingleWriter, nullptr);
    EXPECT_EQ (f.engine.getParameterInterfaces().size(), 1u) << "no block to wait for: joined at once";

    auto sentinel = std::make_shared<int> (1);
    std::weak_ptr<int> watch = sentinel;
    first->scheduleEvent (PresetEvent (0, PresetEvent::Get, {}, [sentinel] (std::shared_ptr<PatcherState>) {}));
    sentinel.reset();

    first.reset();
    // The queued request and its sentinel go with the release.
    EXPECT_TRUE (watch.expired()) << "dropped at its release, with what its queue held";
    EXPECT_TRUE (f.engine.getParameterInterfaces().empty());
}

//==============================================================================
// State requests on a host thread while the audio thread runs blocks.

TEST (EngineStateRequests, BlocksStartingDuringARequestAreNotAdmitted)
{
    PreparedEngine f;
    auto& patcher = f.patcher();
    bool blockRan = true;

    auto tryBlockFromAnotherThread = [&]
    {
        const auto calls = patcher.processCalls;
        const auto time = f.engine.getCurrentTime();
        std::fill (f.driver.out0.begin(), f.driver.out0.end(), 7.0);

        // Joined inside the preset hook, so this block starts while the request still holds the
        // engine.
        std::thread audio ([&] { f.driver.run(); });
        audio.join();

        // Any one of these shows the block ran: a process call, a moved time or a written buffer.
        blockRan = patcher.processCalls != calls || f.engine.getCurrentTime() != time || f.driver.out0[0] != 7.0;
    };

    // Runs during getPatcherState's capture.
    patcher.onGetPreset = tryBlockFromAnotherThread;
    f.engine.getPatcherState();
    EXPECT_FALSE (blockRan) << "during a capture";

    patcher.onGetPreset = nullptr;
    patcher.onSetPreset = tryBlockFromAnotherThread;
    blockRan = true;
    f.engine.setPatcherState (makeState ({ { "p1", 0.5 } }));
    EXPECT_FALSE (blockRan) << "during an application";
    // The application still completes.
    EXPECT_EQ (patcher.values[1], 0.5);

    patcher.onSetPreset = nullptr;
    const auto calls = patcher.processCalls;
    f.driver.run();
    EXPECT_EQ (patcher.processCalls, calls + 1) << "blocks run again afterwards";
}

TEST (EngineStateRequests, RequestsAndPreparationWaitForTheRunningBlock)
{
    enum class Request { capture, apply, prepare };

    for (const auto request : { Request::capture, Request::apply, Request::prepare })
    {
        PreparedEngine f;
        auto& patcher = f.patcher();
        std::atomic<bool> inBlock { false }, requestStarted { false }, requestReturned { false };
        int preparesSeenByBlock = -1;

        // The block below is held for as long as a loaded machine takes to run it: the
        // request must not give up on it meanwhile.
        f.engine.setWaitLimit (10min);

        patcher.onProcess = [&]
        {
            inBlock = true;
            waitFor (requestStarted);

            // Until the request has claimed the patcher (a request that did not wait
            // for the block returns instead), then a chance for it to go on wrongly.
            while (! f.engine.isRequestPending() && ! requestReturned.load())
                std::this_thread::yield();

            letOthersRun();

            // Would race with the request if it did not wait.
            patcher.values[3] = 0.625;
            // Records how many preparations had happened when the block ended.
            preparesSeenByBlock = patcher.prepareCalls;
        };

        const auto preparesBefore = patcher.prepareCalls;
        std::thread audio ([&] { f.driver.run(); });
        waitFor (inBlock);

        std::shared_ptr<PatcherState> captured;
        std::thread host ([&]
        {
            requestStarted = true;

            if (request == Request::capture)
                captured = f.engine.getPatcherState();
            else if (request == Request::apply)
                EXPECT_NO_THROW (f.engine.setPatcherState (makeState ({ { "p3", 0.25 } })));
            else
                EXPECT_TRUE (f.engine.prepareToProcess (48000.0, 160));

            requestReturned = true;
        });

        audio.join();
        host.join();

        // A preparation that waited for the block is not seen by it.
        EXPECT_EQ (preparesSeenByBlock, preparesBefore);

        if (request == Request::capture)
        {
            ASSERT_FALSE (captured->isDummy()) << "the capture gave up waiting";
            // The capture sees 0.625, written by the block before it ended.
            EXPECT_EQ (captured->getSubState ("p3").getDouble ("value"), 0.625);
        }
        else if (request == Request::apply)
            EXPECT_EQ (patcher.values[3], 0.25);
        else
            EXPECT_EQ (patcher.getSampleRate(), 48000.0);
    }
}

TEST (EngineStateRequests, RequestsGiveUpWhenABlockNeverEnds)
{
    PreparedEngine f;
    auto& patcher = f.patcher();
    std::atomic<bool> inBlock { false }, release { false };
    patcher.onProcess = [&] { inBlock = true; waitFor (release); };

    std::thread audio ([&] { f.driver.run(); });
    waitFor (inBlock);
    // Set after the block is held, so each request below waits 30 ms and then gives up.
    f.engine.setWaitLimit (30ms);

    // A capture that gives up returns a dummy state instead of failing.
    EXPECT_TRUE (f.engine.getPatcherState()->isDummy());
    EXPECT_THROW (f.engine.setPatcherState (makeState ({ { "p0", 0.9 } })), StateRequestRefused);
    EXPECT_FALSE (f.engine.prepareToProcess (48000.0, 64));

    release = true;
    audio.join();
    patcher.onProcess = nullptr;

    EXPECT_EQ (patcher.values[0], 0.0) << "the refused state changed nothing";
    EXPECT_EQ (patcher.getSampleRate(), 32000.0);
    // With the block finished, a capture succeeds again.
    EXPECT_FALSE (f.engine.getPatcherState()->isDummy()) << "nothing stays stuck";
}

TEST (EngineStateRequests, WhileBlocksRunLargeStatesAreServedWholeWithoutCostingABlock)
{
    // Blocks of 50 ms, run back to back: however long a busy machine holds the device off,
    // the requests still wait for the next block.
    constexpr std::size_t numParameters = 1200;
    Engine engine;
    engine.setPatcher (makeTestPatcher (numParameters));
    // 400 samples at 8000 Hz make each block 50 ms.
    BlockDriver driver (engine, 8000.0, 400);
    driver.prepare();
    auto& patcher = installedPatcher (engine);
    patcher.logDeliveries = false;

    std::atomic<bool> stop { false };
    std::atomic<int> attempts { 0 };
    std::atomic<std::size_t> allocations { 0 };
    auto runBlocks = [&]
    {
        stop = false;
        return std::thread ([&]
        {
            // Counts allocations and frees on the audio thread for the whole loop.
            ScopedAllocationCount counting;

            while (! stop.load())
            {
                driver.run();
                attempts.fetch_add (1);
            }

            allocations.fetch_add (counting.allocationsAndFrees());
        });
    };

    auto audio = runBlocks();
    // At least ten blocks run before the requests begin, so they meet blocks already under way.
    while (attempts.load() < 10)
        std::this_thread::yield();

    std::vector<std::pair<std::string, double>> entries;
    for (std::size_t i = 0; i < numParameters; ++i)
        entries.emplace_back ("p" + std::to_string (i), (double) i / (double) numParameters);

    engine.setPatcherState (makeState (entries));
    const auto captured = engine.getPatcherState();

    stop = true;
    audio.join();
    // Each driver.run reached process, so no block was given up to the requests.
    EXPECT_EQ (patcher.processCalls, attempts.load()) << "every block ran";

    ASSERT_FALSE (captured->isDummy());
    for (std::size_t i = 0; i < numParameters; ++i)
        ASSERT_EQ (captured->getSubState (entries[i].first.c_str()).getDouble ("value"), entries[i].second) << i;

    // A state the patch cannot read is refused, saying what could not be read, and changes
    // nothing.
    audio = runBlocks();
    auto bad = makeState ({ { "p0", 0.9 } });
    bad->getSubState ("p1").add ("value", "high");
    // p1's "value" is text, so the state cannot be read and is refused.
    EXPECT_THROW (engine.setPatcherState (std::move (bad)), UnreadableState);
    stop = true;
    audio.join();

    EXPECT_EQ (patcher.values[0], 0.0);
    // The last parameter keeps 1199 / 1200 from the first state.
    EXPECT_EQ (patcher.values[numParameters - 1], entries.back().second);

    if (AllocationCounter::isAvailable())
    {
        // Checked only where allocations can be counted.
        EXPECT_EQ (allocations.load(), 0u) << "the audio thread allocated";
    }
}

TEST (EngineStateRequests, MalformedStateLeavesEverythingAsItWas)
{
    PreparedEngine f;
    auto& patcher = f.patcher();
    RecordingHandler handler;
    auto host = f.engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &handler);
    f.engine.setPatcherState (makeState ({ { "p0", 0.1 }, { "p1", 0.2 }, { "p2", 0.3 }, { "p3", 0.4 } }));
    host->drainEvents();
    handler.clear();

    // p0 would be applied before the entry of p1, which has no number "value", stops the patch.
    auto bad = makeState ({ { "p0", 0.9 }, { "p2", 0.95 } });
    bad->getSubState ("p1").add ("value", "high");
    // Thrown to the caller; the patcher's values must stay as the previous state left them.
    EXPECT_THROW (f.engine.setPatcherState (std::move (bad)), UnreadableState);

    EXPECT_EQ (patcher.values, (std::vector<double> { 0.1, 0.2, 0.3, 0.4 }));
    host->drainEvents();
    EXPECT_TRUE (handler.log.empty()) << "nothing was reported";
    for (ParameterIndex i = 0; i < 4; ++i)
        EXPECT_EQ (host->getParameterValue (i), patcher.values[i]);

    // No flag stays up: state marks count again, and the next good state reports normally.
    patcher.getEngine()->markStateDirty();
    f.driver.run();
    host->drainEvents();
    // After a refused state, marking the state dirty is reported again.
    EXPECT_EQ (handler.log, std::vector<std::string> { "preset 1" });

    handler.clear();
    f.engine.setPatcherState (makeState ({ { "p0", 0.5 } }));
    host->drainEvents();
    // A good state is reported as before: "preset 3", the change of p0, then "preset 4".
    EXPECT_EQ (handler.log, (std::vector<std::string> { "preset 3", "p0=0.5", "preset 4" }));
}

//==============================================================================
namespace
{
/** A test patcher that takes a preset value by value and then refuses the preset when p0
    came out above 0.8: a refusal that leaves it half applied unless it is undone. */
struct HalfwayRefusingPatcher : TestPatcher
{
    void setPreset (MillisecondTime time, PatcherStateInterface& preset) override
    {
        // The base class applies the preset first, so the throw comes after values have changed.
        TestPatcher::setPreset (time, preset);

        if (values[0] > 0.8)
            throw std::runtime_error ("p0 too high");
    }
};
} // namespace

TEST (EngineBlocks, NoExceptionLeavesABlockWhicheverPartOfThePatchRaisedIt)
{
    struct Case
    {
        const char* name;
        std::function<void (TestPatcher&, const bool& raise)> arm;
        std::function<void (Engine&)> cause;
        bool blockPlays;   // a refused preset is undone and the block goes on
    };

    // Reads raise by reference, so setting it false later disarms every hook.
    const auto raiseIf = [] (const bool& raise, const char* what) { if (raise) throw std::runtime_error (what); };

    const Case cases[] = {
        { "processing",
          [&] (TestPatcher& p, const bool& raise) { p.onProcess = [&] { raiseIf (raise, "process failed"); }; },
          [] (Engine&) {}, false },
        { "a parameter event",
          [&] (TestPatcher& p, const bool& raise) { p.onParameterEvent = [&] (ParameterIndex, double) { raiseIf (raise, "parameter failed"); }; },
          [] (Engine& e) { e.scheduleEvent (ParameterEvent { 1, e.getCurrentTime(), 0.3, nullptr, nullptr }); }, false },
        { "a clock",
          [&] (TestPatcher& p, const bool& raise) { p.onClock = [&] (ClockId) { raiseIf (raise, "clock failed"); }; },
          [] (Engine& e) { e.scheduleClockEvent (installedPatcher (e).getPatcherEventTarget(), 7, e.getCurrentTime()); }, false },
        { "a preset queued for the block",
          [] (TestPatcher&, const bool&) {},
          [] (Engine& e) { e.scheduleEvent (PresetEvent (e.getCurrentTime(), PresetEvent::Set,
                                                         std::shared_ptr<PatcherState> (makeState ({ { "p0", 0.9 }, { "p1", 0.95 } })))); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        Engine engine;
        engine.setPatcher (UniquePatcherInterfacePtr (new HalfwayRefusingPatcher()));
        BlockDriver driver (engine);
        driver.prepare();
        RecordingHandler handler;
        auto host = engine.createParameterInterface (ParameterEventInterface::asyncMultiWriter, &handler);
        // Starting values p0 0.5 and p1 0.2 are what each case must end with.
        engine.setPatcherState (makeState ({ { "p0", 0.5 }, { "p1", 0.2 } }));
        driver.run();
        host->drainEvents();
        handler.clear();

        auto& patcher = installedPatcher (engine);
        bool raise = true;
        c.arm (patcher, raise);
        c.cause (engine);

        const auto before = engine.getCurrentTime();
        EXPECT_NO_THROW (driver.run());
        // One 160-sample block at 32000 Hz is 5 ms.
        EXPECT_EQ (engine.getCurrentTime(), before + 5.0) << "the block's time passed";
        // A failed block leaves 0.0 in the output; a block that plays gives the TestPatcher's 0.5.
        EXPECT_EQ (driver.out0[0], c.blockPlays ? 0.5 : 0.0);
        EXPECT_EQ (patcher.values[0], 0.5) << "nothing stays half applied";
        // Checked only when the preset was undone; in the other cases p1 is compared with itself.
        EXPECT_EQ (patcher.values[1], c.blockPlays ? 0.2 : patcher.values[1]);

        // Told on the handler's thread when it drains, once.
        const auto printed = printedBy ([&] { host->drainEvents(); });
        EXPECT_NE (printed.find ("[ERROR]"), std::string::npos) << printed;
        // The first and last "[ERROR]" sit at the same position, so exactly one was printed.
        EXPECT_EQ (printed.find ("[ERROR]"), printed.rfind ("[ERROR]")) << printed;
        EXPECT_FALSE (engine.hasBlockFailures());

        if (c.blockPlays)
        {
            EXPECT_TRUE (handler.log.empty()) << "an undone preset reports nothing";
        }

        raise = false;
        driver.run();
        EXPECT_EQ (driver.out0[0], 0.5) << "the next block runs";
        EXPECT_EQ (engine.reportBlockFailures(), 0u);
    }
}

TEST (EngineBlocks, FailuresNotedWhileHostThreadsTakeThemArriveWholeAndAreCountedOnce)
{
    // The thread that runs the blocks notes failures while two host threads take them.
    BlockFailures failures;
    constexpr int count = 2000;
    std::atomic<bool> done { false };
    std::atomic<std::uint64_t> taken { 0 };
    std::atomic<int> broken { 0 };

    const auto take = [&]
    {
        // Keeps taking until writing has stopped and nothing remains.
        while (! done.load() || failures.any())
        {
            const auto t = failures.take();
            taken.fetch_add (t.count);

            // Each text is one failure's, whole: "failure" and its number.
            if (t.count > 0 && ! t.firstText.empty()
                 && (t.firstText.rfind ("failure ", 0) != 0 || t.firstText.size() < 9))
                broken.fetch_add (1);
        }
    };

    std::thread first (take), second (take);

    for (int n = 0; n < count; ++n)
    {
        const auto number = std::to_string (n);
        // The text is passed in two pieces; a taker must never see only the first.
        failures.note ("failure ", number.c_str());

        if (n % 64 == 0)
            std::this_thread::yield();
    }

    done = true;
    first.join();
    second.join();

    // Every failure noted is taken exactly once across both takers.
    EXPECT_EQ (taken.load(), (std::uint64_t) count);
    EXPECT_EQ (broken.load(), 0);
    EXPECT_FALSE (failures.any());
}
