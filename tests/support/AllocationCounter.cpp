/*
 * Replaces the process's C and C++ allocation functions with versions that forward to glibc's
 * internal __libc_* entry points and bump global atomic counters on threads that turned counting
 * on. The per-thread flag decides which calls are counted, but the totals are shared, so count()
 * and freeCount() add up every thread that is counting at the time. Under AddressSanitizer or
 * ThreadSanitizer no replacement is compiled, and isAvailable() reports false.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // Clang reports sanitizers through __has_feature and GCC through the __SANITIZE_ macros below.
  // When neither fires, the macro stays undefined and the #if tests read it as 0, so the hooks are
  // built.
  #define VORNASK_NO_ALLOC_HOOKS 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VORNASK_NO_ALLOC_HOOKS 1
#endif

namespace
{
std::atomic<std::size_t> allocations { 0 }, frees { 0 };
// Thread-local, so only threads that opted in are counted; it starts false on every new thread.
thread_local bool countingOnThisThread = false;

inline void noteAllocation() noexcept
{
    if (countingOnThisThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

inline void noteFree (void* p) noexcept
{
    // Freeing null is not counted, so free(nullptr) or deleting a null pointer leaves freeCount()
    // unchanged.
    if (countingOnThisThread && p != nullptr)
        frees.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

namespace VornaskTest
{
#if VORNASK_NO_ALLOC_HOOKS
bool AllocationCounter::isAvailable() noexcept { return false; }
#else
bool AllocationCounter::isAvailable() noexcept { return true; }
#endif
std::size_t AllocationCounter::count() noexcept { return allocations.load(); }
std::size_t AllocationCounter::freeCount() noexcept { return frees.load(); }
void AllocationCounter::reset() noexcept { allocations.store (0); frees.store (0); }
void AllocationCounter::setCountingOnThisThread (bool shouldCount) noexcept { countingOnThisThread = shouldCount; }
} // namespace VornaskTest

#if ! VORNASK_NO_ALLOC_HOOKS

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void  __libc_free (void*);

void* malloc (std::size_t size)                      { noteAllocation(); return __libc_malloc (size); }
void* calloc (std::size_t n, std::size_t size)       { noteAllocation(); return __libc_calloc (n, size); }
// A realloc counts as one allocation and never as a free, even when it moves or shrinks the block.
void* realloc (void* p, std::size_t size)            { noteAllocation(); return __libc_realloc (p, size); }
void  free (void* p)                                 { noteFree (p); __libc_free (p); }

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void* aligned_alloc (std::size_t alignment, std::size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
void* memalign (std::size_t alignment, std::size_t size)      { noteAllocation(); return __libc_memalign (alignment, size); }
}

namespace
{
void* allocateOrThrow (std::size_t size)
{
    noteAllocation();
    // A zero-byte request is raised to one byte so each operator new returns a distinct non-null
    // pointer; on failure it throws instead of returning null.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)                                   { return allocateOrThrow (size); }
void* operator new[] (std::size_t size)                                 { return allocateOrThrow (size); }
// The nothrow forms return null on failure rather than throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { noteAllocation(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a)               { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)             { return allocateAlignedOrThrow (size, a); }

// Every delete form, sized or aligned, goes to the same free, since all of these blocks come from
// glibc's malloc or memalign.
void operator delete (void* p) noexcept                                 { noteFree (p); __libc_free (p); }
void operator delete[] (void* p) noexcept                               { noteFree (p); __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept                    { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept                  { noteFree (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept               { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept             { noteFree (p); __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept  { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { noteFree (p); __libc_free (p); }

#endif
