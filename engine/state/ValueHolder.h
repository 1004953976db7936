#pragma once

#include "engine/state/BlockRecord.h"
#include "engine/state/DataBufferRecord.h"
#include "engine/vocabulary/DataRef.h"
#include "engine/vocabulary/List.h"
#include "engine/state/PatcherStateInterface.h"
#include "engine/interfaces/ProcessInterface.h"
#include "engine/vocabulary/String.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <variant>

namespace Zarvo
{

class PatcherState;

/** Frees a block that came from malloc. */
struct FreeDeleter
{
    void operator() (void* block) const noexcept { std::free (block); }
};

/** A malloc block owned by whoever holds this. */
using OwnedBlock = std::unique_ptr<void, FreeDeleter>;

/** One typed value of a state tree.

    A holder holds exactly one of the kinds below, or no value at all after reset (which
    is not the same as the kind none). Owned payloads are freed when the holder is reset
    or destroyed; sub-states and index maps are shared. Holders are move-only.
*/
class ValueHolder
{
public:
    enum class Type
    {
        none,
        float32,
        float64,
        integer64,
        uint32,
        uint64,
        boolean,
        ownedObject,
        subState,
        word64,
        indexedSubStates,
        numberList,
        dataRefRecord,
        blockRecord,
        ownedBuffer,
        text,
        dataBuffer
    };

    /** Sub-states by index; each holder turns into a sub-state once it is read. */
    using IndexMap = std::unordered_map<std::uint64_t, std::shared_ptr<ValueHolder>>;

    /** A holder of kind none. */
    ValueHolder() noexcept = default;

    explicit ValueHolder (float value) noexcept;
    explicit ValueHolder (double value) noexcept;
    explicit ValueHolder (std::int64_t value) noexcept;
    explicit ValueHolder (std::uint32_t value) noexcept;
    explicit ValueHolder (std::uint64_t value) noexcept;
    explicit ValueHolder (bool value) noexcept;
    explicit ValueHolder (std::unique_ptr<ProcessInterface> object) noexcept;
    explicit ValueHolder (std::shared_ptr<PatcherState> subState) noexcept;
    explicit ValueHolder (Word64 word) noexcept;
    explicit ValueHolder (std::shared_ptr<IndexMap> indexedSubStates) noexcept;
    explicit ValueHolder (const list& numberList);
    explicit ValueHolder (DataRef&& dataRefRecord) noexcept;
    explicit ValueHolder (BlockRecord&& blockRecord) noexcept;
    explicit ValueHolder (OwnedBlock ownedBuffer) noexcept;
    explicit ValueHolder (const char* text);
    explicit ValueHolder (DataBufferRecord&& dataBuffer) noexcept;

    ValueHolder (ValueHolder&&) noexcept = default;
    ValueHolder& operator= (ValueHolder&&) noexcept = default;
    ValueHolder (const ValueHolder&) = delete;
    ValueHolder& operator= (const ValueHolder&) = delete;

    ~ValueHolder() = default;

    /** The kind held; raises BadVariantAccess when the holder holds no value. */
    Type getType() const;

    /** False only after reset. */
    bool hasValue() const noexcept;

    // Typed access: each raises BadVariantAccess when the holder holds another kind.
    float getFloat() const;
    double getDouble() const;
    std::int64_t getInteger64() const;
    std::uint32_t getUInt32() const;
    std::uint64_t getUInt64() const;
    bool getBool() const;
    /** Hands the object out; the holder keeps a null pointer. */
    std::unique_ptr<ProcessInterface> getOwnedObject();
    Word64 getWord64() const;
    const list& getList() const;
    DataRef& getDataRefRecord();
    BlockRecord& getBlockRecord();
    /** Hands the block out (the caller frees it); the holder keeps a null pointer. */
    void* getOwnedBuffer();
    const String& getText() const;
    DataBufferRecord& getDataBuffer();
    const DataBufferRecord& getDataBuffer() const;
    const IndexMap& getIndexedSubStates() const;

    /** The held sub-state; raises BadVariantAccess for any other kind. */
    PatcherState& getHeldSubState() const;

    /** The held sub-state; any other value is destroyed and replaced by a new, empty one. */
    PatcherState& getSubState();

    /** Creating form: makes the holder an index map (dropping any other value) and the
        entry at index a sub-state, as needed. */
    PatcherState& getSubStateAt (std::uint64_t index);

    /** Read-only form: raises BadVariantAccess unless the holder is an index map and
        std::out_of_range for a missing index. It may still turn the holder inside an
        existing index entry into a sub-state. */
    PatcherState& getSubStateAt (std::uint64_t index) const;

    /** The largest index an index map holds (0 when it holds none): the sub-states it stands
        for run from 0 to it, and an index in between that was never made counts as an empty
        sub-state (so writing, reading back and copying agree). Raises BadVariantAccess unless
        the holder is an index map. */
    std::uint64_t getLastIndex() const;

    /** The sub-state at index, or null for an index the map does not hold. Raises
        BadVariantAccess unless the holder is an index map. */
    PatcherState* findSubStateAt (std::uint64_t index) const;

    /** Destroys the payload; the holder then holds no value. */
    void reset() noexcept;

private:
    struct NoValue {};

    // Same order as Type; NoValue last, for a holder that was reset.
    using Storage = std::variant<std::monostate,
                                 float,
                                 double,
                                 std::int64_t,
                                 std::uint32_t,
                                 std::uint64_t,
                                 bool,
                                 std::unique_ptr<ProcessInterface>,
                                 std::shared_ptr<PatcherState>,
                                 Word64,
                                 std::shared_ptr<IndexMap>,
                                 list,
                                 DataRef,
                                 BlockRecord,
                                 OwnedBlock,
                                 String,
                                 DataBufferRecord,
                                 NoValue>;

    template <Type kind>
    auto& get();

    template <Type kind>
    const auto& get() const;

    Storage storage;
};

} // namespace Zarvo
