#pragma once

#include "engine/vocabulary/Types.h"

#include <cstdint>

namespace Zarvo
{

/** The 65599 hash of a zero-terminated text, each byte taken as a signed 8-bit value,
    in 32-bit wrap-around arithmetic. The empty text (and a null pointer) gives 0.

    Usable at compile time, so tables of tags are written as the names they hash. */
constexpr MessageTag tagHash (const char* text) noexcept
{
    std::uint32_t h = 0;

    if (text == nullptr)
        return h;

    for (auto* p = text; *p != 0; ++p)
    {
        // Bytes above 0x7f count as negative: the stored ids depend on this.
        const auto b = static_cast<std::int32_t> (static_cast<std::int8_t> (*p));
        h = h * 65599u + static_cast<std::uint32_t> (b);
    }

    return h;
}

} // namespace Zarvo
