#pragma once

#include "engine/vocabulary/MessageTag.h"
#include "engine/vocabulary/Types.h"

#include <cstddef>
#include <cstdint>

namespace Zarvo
{

/** Turns one of the patch's 32-bit clock ids into a ClockId. Ids of 0x80000000 and
    above are sign-extended, as the engine's 64-bit ids have always carried them. */
constexpr ClockId clockIdFrom32 (std::uint32_t id) noexcept
{
    return static_cast<ClockId> (static_cast<std::int32_t> (id));
}

/** A start-up value of a patcher: a constant list of numbers, named by an object id
    and delivered as a clock event under its own clock id. Delivering it copies the
    list's first element (0 for an empty list) into the members it feeds; which
    members those are is up to its patcher.

    The list is a constant array, so delivering never touches the heap. */
struct LoadMessage
{
    const double* values;
    std::size_t size;
    const char* objectId;     // the name, e.g. "LPF/loadmess_obj-76"
    MessageTag objectTag;     // tagHash (objectId)
    ClockId clockId;

    constexpr double first() const noexcept  { return size > 0 ? values[0] : 0.0; }
};

/** A start-up value whose size and tag follow from its list and its name. */
template <std::size_t N>
constexpr LoadMessage loadMessage (const double (&values)[N], const char* objectId, std::uint32_t clockId) noexcept
{
    return { values, N, objectId, tagHash (objectId), clockIdFrom32 (clockId) };
}

} // namespace Zarvo
