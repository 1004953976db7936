#pragma once

#include "engine/vocabulary/DataType.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace Zarvo
{

/** A block of sizeInBytes bytes allocated with malloc, owned by the record and freed with free.
    Moving a record out leaves the source with a zeroed type, size 0 and no data. */
struct DataBufferRecord
{
    DataType type;
    std::uint64_t sizeInBytes = 0;
    char* data = nullptr;

    DataBufferRecord() noexcept = default;

    /** Takes over data, which must come from malloc (or be null with size 0). */
    DataBufferRecord (DataType t, std::uint64_t size, char* block) noexcept
        : type (t), sizeInBytes (size), data (block) {}

    DataBufferRecord (DataBufferRecord&& other) noexcept
        : type (std::exchange (other.type, DataType {})),
          sizeInBytes (std::exchange (other.sizeInBytes, 0)),
          data (std::exchange (other.data, nullptr))
    {
    }

    DataBufferRecord& operator= (DataBufferRecord&& other) noexcept
    {
        if (this != &other)
        {
            std::free (data);
            type = std::exchange (other.type, DataType {});
            sizeInBytes = std::exchange (other.sizeInBytes, 0);
            data = std::exchange (other.data, nullptr);
        }

        return *this;
    }

    DataBufferRecord (const DataBufferRecord&) = delete;
    DataBufferRecord& operator= (const DataBufferRecord&) = delete;

    ~DataBufferRecord() { std::free (data); }
};

} // namespace Zarvo
