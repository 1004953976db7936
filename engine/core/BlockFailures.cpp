/*
 * Drains the queued failures under a lock, counting each and keeping the first's text, then adds
 * those the full queue dropped.
 */
#include "engine/core/BlockFailures.h"

namespace Zarvo
{

BlockFailures::Taken BlockFailures::take()
{
    const std::lock_guard<std::mutex> lock (takeMutex);

    Taken taken;
    FixedText failure;

    while (queue.try_dequeue (failure))
    {
        if (taken.count++ == 0)
            taken.firstText = failure.c_str();
    }

    taken.count += notKept.exchange (0);
    return taken;
}

} // namespace Zarvo
