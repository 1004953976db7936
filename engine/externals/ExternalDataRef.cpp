/*
 * Binds a data reference to host-supplied buffers. replaceData swaps the buffer in the described
 * DataRef, hands the previous host buffer to its release callback, and returns any block the
 * patcher owned so that the caller decides where it is freed. installData also swaps callbacks,
 * passing the old one out through spent, while setData frees the owned block at once.
 */
#include "engine/externals/ExternalDataRef.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace Zarvo
{

ExternalDataRef::ExternalDataRef (std::size_t i, DataRef* description, const char* referenceId)
    : index (i),
      _dataRef (description),
      id (referenceId != nullptr ? referenceId : ""),
      data (description != nullptr ? description->data : nullptr)
{
    if (description != nullptr)
        acceptedType = description->type.type;
}

void ExternalDataRef::attach (std::size_t newIndex, DataRef* newDescription) noexcept
{
    index = newIndex;
    _dataRef = newDescription;
    acceptedType = newDescription != nullptr ? newDescription->type.type : DataType::Untyped;
}

void ExternalDataRef::releaseHostData()
{
    // Callback and buffer are cleared before the call, so a second call finds nothing to give
    // back.
    auto callback = std::move (release);
    release = nullptr;
    auto* hostData = std::exchange (data, nullptr);

    if (callback && hostData != nullptr)
        callback (id.c_str(), hostData);
}

char* ExternalDataRef::replaceData (char* newData, std::size_t size)
{
    if (_dataRef == nullptr)
        throw std::runtime_error ("_dataRef must be non null");

    // The previous host buffer goes back to its giver, unless the same buffer comes again.
    if (holdsHostData() && data != newData)
        release (id.c_str(), data);

    char* ownedBlock = nullptr;

    // A block is returned only when the patcher owned it and it is not the incoming buffer;
    // installing the same pointer again, for example, returns null.
    if (_dataRef->owned && _dataRef->data != nullptr && _dataRef->data != newData)
        ownedBlock = _dataRef->data;

    _dataRef->data = newData;
    _dataRef->sizeInBytes = size;
    _dataRef->allocatedSizeInBytes = size;
    _dataRef->owned = false;
    data = newData;
    return ownedBlock;
}

char* ExternalDataRef::installData (char* newData, std::size_t size, ExternalDataReleaseCallback newRelease,
                                    ExternalDataReleaseCallback& spent)
{
    auto* ownedBlock = replaceData (newData, size);
    spent = std::move (release);
    release = std::move (newRelease);
    return ownedBlock;
}

void ExternalDataRef::setData (char* newData, std::size_t size)
{
    // The callback stays: the one that gave the old buffer back must still be there when
    // the old buffer is handed back.
    std::free (replaceData (newData, size));
}

} // namespace Zarvo
