/*
 * Keeps one process-wide atomic flag so the out-of-range message prints at most once; exchange
 * lets only the first caller, on any thread, see false and print.
 */
#include "engine/vocabulary/List.h"

#include "engine/vocabulary/Logger.h"

#include <atomic>

namespace Zarvo
{

namespace
{
    std::atomic<bool> listIndexOutOfRangeReported { false };
}

void reportListIndexOutOfRange() noexcept
{
    if (! listIndexOutOfRangeReported.exchange (true))
        consolePrintf ("%s\n", "list index out of range");
}

bool hasReportedListIndexOutOfRange() noexcept
{
    return listIndexOutOfRangeReported.load();
}

} // namespace Zarvo
