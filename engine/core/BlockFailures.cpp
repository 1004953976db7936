#include "engine/core/BlockFailures.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace Zarvo
{

void BlockFailures::note (const char* what, const char* then) noexcept
{
    if (! textClaimed.exchange (true))
    {
        std::size_t used = 0;

        for (const char* part : { what, then })
        {
            if (part == nullptr)
                continue;

            const auto n = std::min (std::strlen (part), text.size() - 1 - used);
            std::memcpy (text.data() + used, part, n);
            used += n;
        }

        text[used] = 0;
        textReady.store (true);
    }

    noted.fetch_add (1);
}

BlockFailures::Taken BlockFailures::take()
{
    const std::lock_guard<std::mutex> lock (takeMutex);

    Taken taken;
    const auto ready = textReady.load();
    auto n = noted.load();

    // The writer counts a failure right after its text: a text seen without its count is
    // one whose count is a moment away.
    while (ready && n == takenUpTo.load())
    {
        std::this_thread::yield();
        n = noted.load();
    }

    taken.count = n - takenUpTo.load();
    takenUpTo.store (n);

    if (ready)
    {
        taken.firstText = text.data();
        textReady.store (false);
        textClaimed.store (false);
    }

    return taken;
}

} // namespace Zarvo
