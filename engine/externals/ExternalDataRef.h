#pragma once

#include "engine/vocabulary/DataRef.h"
#include "engine/externals/ExternalDataEvent.h"

#include <cstddef>
#include <string>

namespace Zarvo
{

/** The engine's side of one data reference of the installed patcher: the patcher's
    description, and the host buffer it currently holds with the callback that gives it back.

    A host buffer is given back exactly once: after any give-back the reference forgets
    both the buffer and its callback, so neither a later change nor the engine's end can
    return it again, and the patcher's own data never reaches a host callback.
*/
class ExternalDataRef
{
public:
    ExternalDataRef (std::size_t index, DataRef* description, const char* id);

    /** Installs data in the description, giving the previous host buffer back first
        through its own callback, which the reference keeps. Throws std::runtime_error
        when the reference is detached. */
    void setData (char* newData, std::size_t size);

    /** Gives the held host buffer back through its callback and forgets both. */
    void releaseHostData();

    /** True while the reference holds a buffer that belongs to the host. */
    bool holdsHostData() const noexcept { return data != nullptr && static_cast<bool> (release); }

    void attach (std::size_t newIndex, DataRef* newDescription) noexcept;
    void detach() noexcept { _dataRef = nullptr; }
    bool isAttached() const noexcept { return _dataRef != nullptr; }

    std::size_t index;
    DataRef* _dataRef;
    std::string id;
    char* data;
    ExternalDataReleaseCallback release;

    /** The kind of data the description accepted when it was attached. Host threads compare
        against this copy: the description's own type is rewritten on the audio thread. */
    DataType::Type acceptedType = DataType::Untyped;

    /** True when the reference is attached and takes host data of this type (never untyped). */
    bool accepts (const DataType& type) const noexcept
    {
        return isAttached() && acceptedType != DataType::Untyped && acceptedType == type.type;
    }

private:
    friend class ExternalDataRefs;

    /** Installs data, giving the previous host buffer back through the callback held
        now; returns a block the patcher owned, for the caller to free. */
    char* replaceData (char* newData, std::size_t size);

    /** setData without freeing: a block the patcher owned is handed back to the caller
        (to be freed off the audio thread), and the replaced callback is moved into spent. */
    char* installData (char* newData, std::size_t size, ExternalDataReleaseCallback newRelease,
                       ExternalDataReleaseCallback& spent);
};

} // namespace Zarvo
