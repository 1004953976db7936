#pragma once

#include "engine/state/ValueHolder.h"

#include <readerwriterqueue/readerwriterqueue.h>

#include <cstddef>
#include <mutex>

namespace Zarvo
{

/** What the thread that holds the patcher lets go of but must not free itself (the state a
    preset carried, a buffer a patch handed to a tree that does not hold it), handed through a
    lock-free queue of room made ahead to host threads, which free it.

    One thread retires at a time (the one that runs the blocks, or holds the engine); host
    threads free, one at a time. It holds room values, and blocks take in only what finds room
    (Engine::hasRoomToRetire): a value retired past it all the same is freed where it is.
*/
class RetiredValues
{
public:
    static constexpr std::size_t room = 1024;

    RetiredValues();
    ~RetiredValues();

    RetiredValues (const RetiredValues&) = delete;
    RetiredValues& operator= (const RetiredValues&) = delete;

    void retire (ValueHolder&& value) noexcept;

    /** Host thread: frees everything retired so far. */
    void freeAll();

    /** Values retired and not yet freed. Any thread. */
    std::size_t size() const noexcept { return queue.size_approx(); }

private:
    moodycamel::ReaderWriterQueue<ValueHolder> queue { room };
    std::mutex freeMutex;
};

} // namespace Zarvo
