/*
 * Stores one state value in a std::variant whose alternative indices line up with the Type enum,
 * so a holder's kind is simply the variant index. Every typed getter goes through the private get,
 * which checks that index and raises BadVariantAccess on a mismatch. The sub-state getters instead
 * create what is missing, turning a holder into a sub-state or into an index map of holders that
 * are filled lazily. reset parks the variant on a trailing NoValue alternative, which is distinct
 * from the kind none.
 */
#include "engine/state/ValueHolder.h"

#include "engine/vocabulary/BadVariantAccess.h"
#include "engine/state/PatcherState.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Zarvo
{

namespace
{
    // The Type enumerator's value is used directly as the variant index; this holds only while
    // Storage lists its alternatives in the same order as Type, e.g. text (15) selects String.
    template <ValueHolder::Type kind>
    constexpr std::size_t indexOf = static_cast<std::size_t> (kind);
}

template <ValueHolder::Type kind>
auto& ValueHolder::get()
{
    // Checked first so that a mismatch raises BadVariantAccess rather than what std::get would
    // raise; after this check get_if never yields null.
    if (storage.index() != indexOf<kind>)
        throw BadVariantAccess();

    return *std::get_if<indexOf<kind>> (&storage);
}

template <ValueHolder::Type kind>
const auto& ValueHolder::get() const
{
    if (storage.index() != indexOf<kind>)
        throw BadVariantAccess();

    return *std::get_if<indexOf<kind>> (&storage);
}

// Each constructor builds its payload in place at the index of its kind, e.g. 2.0f lands at
// float32, index 1, which getType then reports.
ValueHolder::ValueHolder (float value) noexcept                  : storage (std::in_place_index<indexOf<Type::float32>>, value) {}
ValueHolder::ValueHolder (double value) noexcept                 : storage (std::in_place_index<indexOf<Type::float64>>, value) {}
ValueHolder::ValueHolder (std::int64_t value) noexcept           : storage (std::in_place_index<indexOf<Type::integer64>>, value) {}
ValueHolder::ValueHolder (std::uint32_t value) noexcept          : storage (std::in_place_index<indexOf<Type::uint32>>, value) {}
ValueHolder::ValueHolder (std::uint64_t value) noexcept          : storage (std::in_place_index<indexOf<Type::uint64>>, value) {}
ValueHolder::ValueHolder (bool value) noexcept                   : storage (std::in_place_index<indexOf<Type::boolean>>, value) {}
ValueHolder::ValueHolder (std::unique_ptr<ProcessInterface> object) noexcept
    : storage (std::in_place_index<indexOf<Type::ownedObject>>, std::move (object)) {}
ValueHolder::ValueHolder (std::shared_ptr<PatcherState> subState) noexcept
    : storage (std::in_place_index<indexOf<Type::subState>>, std::move (subState)) {}
ValueHolder::ValueHolder (Word64 word) noexcept                  : storage (std::in_place_index<indexOf<Type::word64>>, word) {}
ValueHolder::ValueHolder (std::shared_ptr<IndexMap> indexed) noexcept
    : storage (std::in_place_index<indexOf<Type::indexedSubStates>>, std::move (indexed)) {}
// Copies the list, which may allocate and raise std::bad_alloc, so this constructor is not
// noexcept.
ValueHolder::ValueHolder (const list& numberList)                : storage (std::in_place_index<indexOf<Type::numberList>>, numberList) {}
ValueHolder::ValueHolder (DataRef&& record) noexcept             : storage (std::in_place_index<indexOf<Type::dataRefRecord>>, std::move (record)) {}
ValueHolder::ValueHolder (BlockRecord&& record) noexcept         : storage (std::in_place_index<indexOf<Type::blockRecord>>, std::move (record)) {}
ValueHolder::ValueHolder (OwnedBlock block) noexcept             : storage (std::in_place_index<indexOf<Type::ownedBuffer>>, std::move (block)) {}
ValueHolder::ValueHolder (const char* text)                      : storage (std::in_place_index<indexOf<Type::text>>, text) {}
ValueHolder::ValueHolder (DataBufferRecord&& record) noexcept    : storage (std::in_place_index<indexOf<Type::dataBuffer>>, std::move (record)) {}

ValueHolder::Type ValueHolder::getType() const
{
    if (! hasValue())
        throw BadVariantAccess();

    // Any index left here runs from 0 to 16, each of them an enumerator of Type, since NoValue was
    // refused above.
    return static_cast<Type> (storage.index());
}

bool ValueHolder::hasValue() const noexcept
{
    return ! std::holds_alternative<NoValue> (storage);
}

float ValueHolder::getFloat() const                 { return get<Type::float32>(); }
double ValueHolder::getDouble() const               { return get<Type::float64>(); }
std::int64_t ValueHolder::getInteger64() const      { return get<Type::integer64>(); }
std::uint32_t ValueHolder::getUInt32() const        { return get<Type::uint32>(); }
std::uint64_t ValueHolder::getUInt64() const        { return get<Type::uint64>(); }
bool ValueHolder::getBool() const                   { return get<Type::boolean>(); }
Word64 ValueHolder::getWord64() const               { return get<Type::word64>(); }
const list& ValueHolder::getList() const            { return get<Type::numberList>(); }
DataRef& ValueHolder::getDataRefRecord()            { return get<Type::dataRefRecord>(); }
BlockRecord& ValueHolder::getBlockRecord()          { return get<Type::blockRecord>(); }
const String& ValueHolder::getText() const          { return get<Type::text>(); }
DataBufferRecord& ValueHolder::getDataBuffer()      { return get<Type::dataBuffer>(); }
const DataBufferRecord& ValueHolder::getDataBuffer() const { return get<Type::dataBuffer>(); }

std::unique_ptr<ProcessInterface> ValueHolder::getOwnedObject()
{
    // After the move the holder keeps the kind ownedObject with a null pointer, so a second call
    // hands out null.
    return std::move (get<Type::ownedObject>());
}

void* ValueHolder::getOwnedBuffer()
{
    // release gives up ownership without freeing, so the caller must free the block with free.
    return get<Type::ownedBuffer>().release();
}

const ValueHolder::IndexMap& ValueHolder::getIndexedSubStates() const
{
    return *get<Type::indexedSubStates>();
}

PatcherState& ValueHolder::getHeldSubState() const
{
    return *get<Type::subState>();
}

PatcherState& ValueHolder::getSubState()
{
    if (storage.index() != indexOf<Type::subState>)
    {
        // Made before the old value goes, so a failed allocation leaves the holder as it was.
        auto fresh = std::make_shared<PatcherState>();
        storage.emplace<indexOf<Type::subState>> (std::move (fresh));
    }

    return *std::get<indexOf<Type::subState>> (storage);
}

PatcherState& ValueHolder::getSubStateAt (std::uint64_t index)
{
    if (storage.index() != indexOf<Type::indexedSubStates>)
    {
        auto fresh = std::make_shared<IndexMap>();
        storage.emplace<indexOf<Type::indexedSubStates>> (std::move (fresh));
    }

    auto& map = *std::get<indexOf<Type::indexedSubStates>> (storage);
    // operator[] inserts a null holder for a new index; it is filled on the next line, and the
    // const overload also fills an entry it finds null.
    auto& holder = map[index];

    if (holder == nullptr)
        holder = std::make_shared<ValueHolder>();

    // An entry holding something other than a sub-state is replaced here by an empty one.
    return holder->getSubState();
}

PatcherState& ValueHolder::getSubStateAt (std::uint64_t index) const
{
    auto& map = *get<Type::indexedSubStates>();
    const auto found = map.find (index);

    // A missing index is refused rather than inserted, so this form never adds entries; it only
    // fills an existing one.
    if (found == map.end())
        throw std::out_of_range ("invalid unordered_map<K, T> key");

    // The map is reached through a shared_ptr, so const on this holder does not stop this write to
    // the entry.
    if (found->second == nullptr)
        found->second = std::make_shared<ValueHolder>();

    return found->second->getSubState();
}

std::uint64_t ValueHolder::getLastIndex() const
{
    const auto& map = *get<Type::indexedSubStates>();
    std::uint64_t last = 0;

    // The map has no order, so every key is scanned: keys {2, 7, 4} give 7, and an empty map gives
    // 0, just like a map holding only index 0.
    for (const auto& entry : map)
        last = std::max (last, entry.first);

    return last;
}

PatcherState* ValueHolder::findSubStateAt (std::uint64_t index) const
{
    const auto& map = *get<Type::indexedSubStates>();
    // Looks the index up twice, the second time through getSubStateAt, which may turn the entry it
    // finds into a sub-state.
    return map.find (index) != map.end() ? &getSubStateAt (index) : nullptr;
}

// NoValue cannot throw while it is constructed, so emplacing it destroys the old payload and never
// leaves the variant valueless.
void ValueHolder::reset() noexcept
{
    // Each payload frees what it owns (a malloc block with free) as it is destroyed.
    storage.emplace<NoValue>();
}

} // namespace Zarvo
