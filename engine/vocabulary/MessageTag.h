#pragma once

#include "engine/vocabulary/Types.h"

namespace Zarvo
{

/** The 65599 hash of a zero-terminated text, each byte taken as a signed 8-bit value,
    in 32-bit wrap-around arithmetic. The empty text (and a null pointer) gives 0. */
MessageTag tagHash (const char* text) noexcept;

} // namespace Zarvo
