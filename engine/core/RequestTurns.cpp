/*
 * Host threads get turns in ticket order under one mutex: take queues a ticket and sleeps until
 * nobody holds the turn and its ticket is first; release frees the turn once every nested take has
 * ended.
 */
#include "engine/core/RequestTurns.h"

#include <algorithm>

namespace Zarvo
{

bool RequestTurns::take (Clock::time_point deadline)
{
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock (mutex);

    // A nested take only deepens the count, so release must be called as often.
    if (holder == me)
    {
        ++depth;
        return true;
    }

    const auto ticket = nextTicket++;
    waiting.push_back (ticket);

    const auto myTurn = [&] { return holder == std::thread::id() && waiting.front() == ticket; };

    if (! turnEnded.wait_until (lock, deadline, myTurn))
    {
        // A timed-out ticket is still queued, since only a successful take pops one.
        waiting.erase (std::find (waiting.begin(), waiting.end(), ticket));

        // The thread behind may now be first in line.
        turnEnded.notify_all();
        return false;
    }

    waiting.pop_front();
    holder = me;
    depth = 1;
    return true;
}

void RequestTurns::release()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (holder != std::this_thread::get_id() || --depth > 0)
            return;

        holder = std::thread::id();
    }

    turnEnded.notify_all();
}

bool RequestTurns::isHeldByThisThread() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return holder == std::this_thread::get_id();
}

std::size_t RequestTurns::getNumWaiting() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return waiting.size();
}

} // namespace Zarvo
