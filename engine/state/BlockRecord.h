#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace Zarvo
{

/** Four 64-bit words of which the third points to a heap block (from malloc) that the
    record owns and frees. Nothing in this program stores one; states can carry it. */
struct BlockRecord
{
    std::uint64_t word0 = 0;
    std::uint64_t word1 = 0;
    void* block = nullptr;
    std::uint64_t word3 = 0;

    BlockRecord() noexcept = default;

    BlockRecord (std::uint64_t w0, std::uint64_t w1, void* ownedBlock, std::uint64_t w3) noexcept
        : word0 (w0), word1 (w1), block (ownedBlock), word3 (w3) {}

    BlockRecord (BlockRecord&& other) noexcept
        : word0 (std::exchange (other.word0, 0)),
          word1 (std::exchange (other.word1, 0)),
          block (std::exchange (other.block, nullptr)),
          word3 (std::exchange (other.word3, 0))
    {
    }

    BlockRecord& operator= (BlockRecord&& other) noexcept
    {
        if (this != &other)
        {
            std::free (block);
            word0 = std::exchange (other.word0, 0);
            word1 = std::exchange (other.word1, 0);
            block = std::exchange (other.block, nullptr);
            word3 = std::exchange (other.word3, 0);
        }

        return *this;
    }

    BlockRecord (const BlockRecord&) = delete;
    BlockRecord& operator= (const BlockRecord&) = delete;

    ~BlockRecord() { std::free (block); }
};

} // namespace Zarvo
