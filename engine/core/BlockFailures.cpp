#include "engine/core/BlockFailures.h"

#include <algorithm>
#include <cstring>

namespace Zarvo
{

BlockFailures::BlockFailures() = default;

void BlockFailures::note (const char* what, const char* then) noexcept
{
    Failure failure;
    std::size_t used = 0;

    for (const char* part : { what, then })
    {
        if (part == nullptr)
            continue;

        const auto n = std::min (std::strlen (part), failure.text.size() - 1 - used);
        std::memcpy (failure.text.data() + used, part, n);
        used += n;
    }

    failure.text[used] = 0;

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
    Failure failure;

    while (queue.try_dequeue (failure))
    {
        if (taken.count++ == 0)
            taken.firstText = failure.text.data();
    }

    taken.count += notKept.exchange (0);
    return taken;
}

} // namespace Zarvo
