#pragma once

#include <atomic>

#include <readerwriterqueue/readerwriterqueue.h>

namespace Zarvo
{

/** Where the engine gives back the sample buffers the loading thread handed it.

    While audio runs, a buffer given back (typically on the audio thread) is only queued; the
    loading thread frees it later, so nothing is freed on the audio thread. Once the processor
    is being torn down and no audio runs any more, buffers are freed as they come back, and
    whatever still waits is freed with the queue: the engine, destroyed last, may give buffers
    back after the loading thread has gone. */
class ReleasedBufferQueue
{
public:
    ReleasedBufferQueue() : queue (32) {}

    ~ReleasedBufferQueue() { freeAll(); }

    /** The engine's release callback lands here; it never frees while audio may run. */
    void release (char* buffer)
    {
        if (buffer == nullptr)
            return;

        if (freeImmediately.load (std::memory_order_acquire))
            freeBuffer (buffer);
        else
            queue.enqueue (buffer);
    }

    /** Frees everything queued; the loading thread calls this, or the owner after it stopped. */
    int freeAll()
    {
        int freed = 0;
        char* buffer = nullptr;

        while (queue.try_dequeue (buffer))
        {
            freeBuffer (buffer);
            ++freed;
        }

        return freed;
    }

    /** From now on released buffers are freed at once: call only when no audio runs. */
    void freeFromNowOn() noexcept { freeImmediately.store (true, std::memory_order_release); }

    /** How many buffers were freed so far. */
    int getNumFreed() const noexcept { return numFreed.load(); }

private:
    /** Buffers are allocated as float arrays by the loader. */
    void freeBuffer (char* buffer)
    {
        delete[] reinterpret_cast<float*> (buffer);
        numFreed.fetch_add (1);
    }

    moodycamel::ReaderWriterQueue<char*, 32> queue;
    std::atomic<bool> freeImmediately { false };
    std::atomic<int> numFreed { 0 };
};

} // namespace Zarvo
