#pragma once

#include <cstddef>

namespace VornaskTest
{

/** Counts heap allocations (operator new and the C allocation functions) and frees made on
    the calling thread while a ScopedAllocationCount is alive on it.

    Link the `vornask_alloc_counter` library into a test binary to replace the
    global allocation functions. Under the sanitizers the replacement is left out
    (they bring their own), and isAvailable() returns false so tests can skip.
*/
struct AllocationCounter
{
    static bool isAvailable() noexcept;

    /** Allocations counted on any thread since the last reset(). */
    static std::size_t count() noexcept;

    /** Frees (of anything but null) counted likewise. */
    static std::size_t freeCount() noexcept;
    static void reset() noexcept;

    /** Counting is per thread: turn it on for the thread that runs the audio code. */
    static void setCountingOnThisThread (bool shouldCount) noexcept;
};

class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept  { AllocationCounter::reset(); AllocationCounter::setCountingOnThisThread (true); }
    ~ScopedAllocationCount() noexcept { AllocationCounter::setCountingOnThisThread (false); }

    std::size_t count() const noexcept { return AllocationCounter::count(); }
    std::size_t frees() const noexcept { return AllocationCounter::freeCount(); }

    /** Both together: what code on the audio thread keeps at 0. */
    std::size_t allocationsAndFrees() const noexcept { return count() + frees(); }

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;
};

} // namespace VornaskTest
