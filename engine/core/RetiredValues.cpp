#include "engine/core/RetiredValues.h"

#include <utility>

namespace Zarvo
{

RetiredValues::RetiredValues() = default;

RetiredValues::~RetiredValues()
{
    freeAll();
}

void RetiredValues::retire (ValueHolder&& value) noexcept
{
    // try_enqueue never allocates; past the room, the value goes with this holder, here.
    if (queue.size_approx() < room)
        (void) queue.try_enqueue (std::move (value));
}

void RetiredValues::freeAll()
{
    const std::lock_guard<std::mutex> lock (freeMutex);
    ValueHolder value;

    while (queue.try_dequeue (value))
        value = ValueHolder();
}

} // namespace Zarvo
