// The turns host threads take at the patcher: in the order they asked, a thread that gives
// up at its deadline leaving no gap, and the thread whose turn it is taking it again.
#include "engine/core/RequestTurns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zarvo;
using namespace std::chrono_literals;

namespace
{
    // Turns a wait into the absolute deadline that take expects, measured on the class's own
    // clock.
    RequestTurns::Clock::time_point in (std::chrono::milliseconds wait) { return RequestTurns::Clock::now() + wait; }

    // Spins until at least n threads are blocked in take, so each thread asks only after the ones
    // before it have queued; this makes the asking order, and so the expected turn order, certain.
    void waitUntilWaiting (const RequestTurns& turns, std::size_t n)
    {
        while (turns.getNumWaiting() < n)
            std::this_thread::yield();
    }
}

TEST (RequestTurns, ThreadsHaveTheirTurnsInTheOrderTheyAsked)
{
    RequestTurns turns;
    // The main thread holds the turn first, so every thread started below must queue behind it.
    ASSERT_TRUE (turns.take (in (1s)));

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back ([&, t]
        {
            ASSERT_TRUE (turns.take (in (60s)));
            { const std::lock_guard<std::mutex> lock (mutex); order.push_back (t); }
            turns.release();
        });

        // Each asks once the one before waits.
        waitUntilWaiting (turns, (std::size_t) t + 1);
    }

    // Ending the main thread's turn lets the queue run; each thread releases in turn, handing it
    // on to the next.
    turns.release();

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3 }));
}

TEST (RequestTurns, AThreadPastItsDeadlineGivesUpItsPlaceAndTheNextOneStillComesIn)
{
    RequestTurns turns;
    ASSERT_TRUE (turns.take (in (1s)));

    // impatientGotIt starts true, so the check below passes only if take really returns false.
    std::atomic<bool> impatientGotIt { true }, patientGotIt { false };
    std::chrono::steady_clock::duration impatientWaited {};

    std::thread impatient ([&]
    {
        const auto start = std::chrono::steady_clock::now();
        impatientGotIt = turns.take (in (50ms));
        impatientWaited = std::chrono::steady_clock::now() - start;
    });
    waitUntilWaiting (turns, 1);

    std::thread patient ([&]
    {
        patientGotIt = turns.take (in (60s));

        if (patientGotIt)
            turns.release();
    });
    // Both threads now wait, the impatient one ahead of the patient one, so its giving up must not
    // leave the patient one stuck behind an empty place.
    waitUntilWaiting (turns, 2);

    impatient.join();
    EXPECT_FALSE (impatientGotIt.load());
    // take must wait out its whole deadline before it gives up.
    EXPECT_GE (impatientWaited, 50ms);

    turns.release();
    patient.join();
    EXPECT_TRUE (patientGotIt.load());
    // Once all threads are done, none is left counted as waiting.
    EXPECT_EQ (turns.getNumWaiting(), 0u);
}

TEST (RequestTurns, TheThreadWhoseTurnItIsTakesItAgainAndEndsItWithAsManyReleases)
{
    RequestTurns turns;
    ASSERT_TRUE (turns.take (in (1s)));
    // A second take by the holder succeeds at once, even with no time to wait, and needs a release
    // of its own.
    ASSERT_TRUE (turns.take (in (0ms))) << "its own turn, at once";
    EXPECT_TRUE (turns.isHeldByThisThread());

    std::atomic<bool> otherGotIt { false };
    std::thread other ([&] { otherGotIt = turns.take (in (60s)); if (otherGotIt) turns.release(); });
    waitUntilWaiting (turns, 1);

    turns.release();
    // The pause gives the other thread time to take the turn if one release were enough to end it.
    std::this_thread::sleep_for (20ms);
    EXPECT_FALSE (otherGotIt.load()) << "one take is still open";
    EXPECT_TRUE (turns.isHeldByThisThread());

    turns.release();
    other.join();
    EXPECT_TRUE (otherGotIt.load());
    EXPECT_FALSE (turns.isHeldByThisThread());
}
