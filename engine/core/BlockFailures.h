#pragma once

#include "engine/vocabulary/FixedText.h"

#include <readerwriterqueue/readerwriterqueue.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Zarvo
{

/** What went wrong in blocks (an exception from the patch, a preset it refused), handed to
    host threads through a lock-free queue of room made ahead, so that the audio thread can
    tell it without allocating.

    One thread notes at a time (the one that runs the blocks, or holds the engine); host
    threads take, one at a time. A failure that finds the queue full is counted, not kept.
*/
class BlockFailures
{
public:
    /** Keeps a failure: what, then more of it, cut at 255 bytes. */
    void note (const char* what, const char* then = nullptr) noexcept
    {
        FixedText failure;

        if (! queue.try_enqueue (failure.append (what).append (then)))
            notKept.fetch_add (1);
    }

    /** True while failures wait to be taken. Any thread. */
    bool any() const noexcept { return queue.size_approx() > 0 || notKept.load() > 0; }

    struct Taken
    {
        std::uint64_t count = 0;
        std::string firstText;   // of the first failure kept since the last take
    };

    /** Host thread: the failures noted since the last take. */
    Taken take();

private:
    static constexpr std::size_t room = 32;

    moodycamel::ReaderWriterQueue<FixedText> queue { room };
    std::atomic<std::uint64_t> notKept { 0 };
    std::mutex takeMutex;
};

} // namespace Zarvo
