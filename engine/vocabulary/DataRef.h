#pragma once

#include "engine/vocabulary/DataType.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace Zarvo
{

/** A patcher's description of one data reference: a buffer whose contents may come from
    the host. The patcher owns it and returns it from PatcherInterface::getDataRef. */
struct DataRef
{
    /** The reference's id; null keeps it away from the host. */
    const char* name = nullptr;

    std::size_t sizeInBytes = 0;
    std::size_t allocatedSizeInBytes = 0;

    /** The current data, or null. */
    char* data = nullptr;

    /** True when the patcher allocated data itself with malloc; freed when replaced. */
    bool owned = false;

    /** True keeps the reference away from the host. */
    bool internal = false;

    /** What the reference accepts; the host's type is copied here when its data is installed. */
    DataType type;

    /** Position in its patcher; -1 while unset. */
    std::int64_t index = -1;

    DataRef() noexcept = default;

    DataRef (DataRef&& other) noexcept
        : name (std::exchange (other.name, nullptr)),
          sizeInBytes (std::exchange (other.sizeInBytes, 0)),
          allocatedSizeInBytes (std::exchange (other.allocatedSizeInBytes, 0)),
          data (std::exchange (other.data, nullptr)),
          owned (std::exchange (other.owned, false)),
          internal (std::exchange (other.internal, false)),
          type (std::exchange (other.type, DataType {})),
          index (std::exchange (other.index, -1))
    {
    }

    DataRef& operator= (DataRef&& other) noexcept
    {
        if (this != &other)
        {
            freeOwnedData();
            name = std::exchange (other.name, nullptr);
            sizeInBytes = std::exchange (other.sizeInBytes, 0);
            allocatedSizeInBytes = std::exchange (other.allocatedSizeInBytes, 0);
            data = std::exchange (other.data, nullptr);
            owned = std::exchange (other.owned, false);
            internal = std::exchange (other.internal, false);
            type = std::exchange (other.type, DataType {});
            index = std::exchange (other.index, -1);
        }

        return *this;
    }

    DataRef (const DataRef&) = delete;
    DataRef& operator= (const DataRef&) = delete;

    ~DataRef() { freeOwnedData(); }

private:
    void freeOwnedData() noexcept
    {
        if (owned)
            std::free (data);

        data = nullptr;
        owned = false;
    }
};

} // namespace Zarvo
