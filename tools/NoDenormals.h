#pragma once

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace vornask
{

/** Flushes denormal numbers to zero on this thread while it lives, as the
    application's audio callback does, so offline renders and measurements match
    what is heard. Restores the previous mode when it goes. */
class ScopedNoDenormals
{
public:
    ScopedNoDenormals() noexcept
    {
       #if defined(__SSE__) || defined(_M_X64)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u);   // flush-to-zero and denormals-are-zero
       #elif defined(__aarch64__)
        unsigned long fpcr;
        asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
        saved = fpcr;
        fpcr |= (1ul << 24);            // flush-to-zero
        asm volatile ("msr fpcr, %0" : : "r"(fpcr));
       #endif
    }

    ~ScopedNoDenormals() noexcept
    {
       #if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (saved);
       #elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
       #endif
    }

    ScopedNoDenormals (const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator= (const ScopedNoDenormals&) = delete;

private:
   #if defined(__aarch64__)
    unsigned long saved = 0;
   #else
    unsigned int saved = 0;
   #endif
};

} // namespace vornask
