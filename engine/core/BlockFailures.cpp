#include "engine/core/BlockFailures.h"

namespace Zarvo
{

BlockFailures::BlockFailures() = default;

void BlockFailures::note (const char* what, const char* then) noexcept
{
    FixedText failure;
    failure.append (what).append (then);

    if (! queue.try_enqueue (failure))
        notKept.fetch_add (1);
}

bool BlockFailures::any() const noexcept
{
    return queue.size_approx() > 0 || notKept.load() > 0;
}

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
