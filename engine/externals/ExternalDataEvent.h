#pragma once

#include "engine/vocabulary/DataType.h"
#include "engine/vocabulary/String.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Zarvo
{

/** Gives a host buffer back to whoever handed it in. It may be called on the audio thread,
    so it must only hand the pointer on (e.g. onto a lock-free queue), never free or block. */
using ExternalDataReleaseCallback = std::function<void (const char* id, char* data)>;

/** A host buffer on its way to a data reference, or (kind spent) what the audio thread
    leaves for a host thread to dispose of. */
struct ExternalDataEvent
{
    enum Kind : std::int32_t
    {
        /** Left behind by the audio thread: a callback that was replaced, the id, and (in
            data) a block the patcher had allocated itself, to be freed off the audio thread. */
        Spent = 0,
        /** Install data in the reference named id. */
        SetData = 1
    };

    std::shared_ptr<String> id;
    char* data = nullptr;
    std::size_t size = 0;
    DataType type;
    std::int32_t kind = SetData;
    ExternalDataReleaseCallback release;
};

} // namespace Zarvo
