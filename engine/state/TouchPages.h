#pragma once

#include <cstddef>

namespace Zarvo
{

/** Writes each page of the range once, keeping what it holds, so that the page is mapped on
    the calling thread rather than on the first thread to use it. Stores of zeros into memory
    known to be zero (fresh from calloc, say) may be left out by the compiler, and the page
    with them: hence the volatile read and write. */
inline void touchPages (void* start, std::size_t bytes) noexcept
{
    auto* p = static_cast<volatile char*> (start);

    for (std::size_t i = 0; i < bytes; i += 4096)
        p[i] = p[i];
}

} // namespace Zarvo
