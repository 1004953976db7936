#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Zarvo
{

/** What went wrong in blocks (an exception from the patch, a preset it refused), kept where
    the audio thread can write it without allocating, until a host thread takes it.

    One thread notes at a time (the one that runs the blocks, or holds the engine); any host
    thread takes. The text of the first failure since the last take is kept whole (cut at
    its storage); later ones are counted.
*/
class BlockFailures
{
public:
    /** The thread that runs the blocks: counts a failure and keeps what first and then what
        say of it, when no earlier one waits to be taken. */
    void note (const char* what, const char* then = nullptr) noexcept;

    /** True while failures wait to be taken. Any thread. */
    bool any() const noexcept { return noted.load() != takenUpTo.load(); }

    struct Taken
    {
        std::uint64_t count = 0;
        std::string firstText;   // of the first of them; empty when it was still being written
    };

    /** Host thread: the failures noted since the last take. */
    Taken take();

private:
    std::atomic<std::uint64_t> noted { 0 }, takenUpTo { 0 };

    // The writer holds the text from its claim until a take has copied it.
    std::atomic<bool> textClaimed { false }, textReady { false };
    std::array<char, 256> text {};

    std::mutex takeMutex;
};

} // namespace Zarvo
