#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace Zarvo
{

/** Host threads that want the patcher take turns at it, first come first served.

    A thread waits, asleep, until the threads that asked before it have had their turn, or
    until its deadline, when it gives up its place. The thread whose turn it is may take it
    again (each take is ended by one release). Only host threads use it: the thread that runs
    the blocks never waits for a turn.
*/
class RequestTurns
{
public:
    using Clock = std::chrono::steady_clock;

    /** Waits for this thread's turn until deadline; false when it did not come. */
    bool take (Clock::time_point deadline);

    /** Ends one take of this thread's turn; the next thread in line gets it. */
    void release();

    /** True while it is this thread's turn. */
    bool isHeldByThisThread() const;

    /** How many threads wait for a turn now. */
    std::size_t getNumWaiting() const;

    /** A turn for as long as it lives, when it came in time. */
    class Turn
    {
    public:
        Turn (RequestTurns& turns, Clock::time_point deadline) : owner (turns), held (turns.take (deadline)) {}
        ~Turn() { if (held) owner.release(); }

        explicit operator bool() const noexcept { return held; }

        Turn (const Turn&) = delete;
        Turn& operator= (const Turn&) = delete;

    private:
        RequestTurns& owner;
        bool held;
    };

private:
    mutable std::mutex mutex;
    std::condition_variable turnEnded;
    std::deque<std::uint64_t> waiting;    // tickets, in the order they were given out
    std::uint64_t nextTicket = 0;
    std::thread::id holder {};
    int depth = 0;
};

} // namespace Zarvo
