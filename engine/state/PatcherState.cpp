/*
 * Keeps a patch's state as a map from key to ValueHolder and can replay one state into any
 * PatcherStateInterface. Writes go through store, which keeps only the first value under a key.
 * Non-const reads and sub-state requests go through entry, which inserts an empty holder for a
 * missing key. The const sub-state forms go through existingEntry and throw std::out_of_range
 * instead. copyPatcherState walks the tree recursively from depth 1 and replays the held values of
 * the kinds it copies as adds on the destination.
 */
#include "engine/state/PatcherState.h"

#include <cstring>
#include <new>
#include <utility>

namespace Zarvo
{

// try_emplace inserts a default-constructed holder when the key is missing, so even a read on a
// new key leaves an entry behind; that entry then counts for isEmpty and containsValue although it
// holds no value.
ValueHolder& PatcherState::entry (const char* key)
{
    return entries.try_emplace (String (key)).first->second;
}

// Never inserts: the const sub-state forms use this, so a missing key throws std::out_of_range
// rather than growing the map.
const ValueHolder& PatcherState::existingEntry (const char* key) const
{
    const auto found = entries.find (String (key));

    if (found == entries.end())
        throw std::out_of_range ("invalid unordered_map<K, T> key");

    return found->second;
}

void PatcherState::store (const char* key, ValueHolder&& value)
{
    // The payload is already inside value: when the key exists, try_emplace leaves value
    // untouched and it is destroyed (freed) on return; the stored entry stays as it was.
    entries.try_emplace (String (key), std::move (value));
}

// Read-only form: the entry must already exist, and its holder is asked for the sub-state it
// already holds rather than to make one.
PatcherStateInterface& PatcherState::getSubState (const char* key) const
{
    return existingEntry (key).getHeldSubState();
}

// Writable form: it may create both the entry and, through the holder, its sub-state, so a writer
// can descend into a key it has not added yet.
PatcherStateInterface& PatcherState::getSubState (const char* key)
{
    return entry (key).getSubState();
}

PatcherStateInterface& PatcherState::getSubStateAt (const char* key, std::uint64_t index) const
{
    return existingEntry (key).getSubStateAt (index);
}

PatcherStateInterface& PatcherState::getSubStateAt (const char* key, std::uint64_t index)
{
    return entry (key).getSubStateAt (index);
}

bool PatcherState::isEmpty() const
{
    return entries.empty();
}

// Every add builds its ValueHolder before calling store, so an add under a key already present
// builds a holder and then discards it. The raw block overload wraps the pointer in an OwnedBlock
// on the way.
void PatcherState::add (const char* key, DataBufferRecord&& record)     { store (key, ValueHolder (std::move (record))); }
void PatcherState::add (const char* key, const char* text)              { store (key, ValueHolder (text)); }
void PatcherState::add (const char* key, void* block)                   { store (key, ValueHolder (OwnedBlock (block))); }
void PatcherState::add (const char* key, BlockRecord&& record)          { store (key, ValueHolder (std::move (record))); }
void PatcherState::add (const char* key, DataRef&& record)              { store (key, ValueHolder (std::move (record))); }
void PatcherState::add (const char* key, const list& numberList)        { store (key, ValueHolder (numberList)); }
void PatcherState::add (const char* key, Word64 word)                   { store (key, ValueHolder (word)); }
void PatcherState::add (const char* key, std::unique_ptr<ProcessInterface> object) { store (key, ValueHolder (std::move (object))); }
void PatcherState::add (const char* key, bool value)                    { store (key, ValueHolder (value)); }
void PatcherState::add (const char* key, std::uint64_t value)           { store (key, ValueHolder (value)); }
void PatcherState::add (const char* key, std::uint32_t value)           { store (key, ValueHolder (value)); }
void PatcherState::add (const char* key, std::int64_t value)            { store (key, ValueHolder (value)); }
void PatcherState::add (const char* key, double value)                  { store (key, ValueHolder (value)); }
void PatcherState::add (const char* key, float value)                   { store (key, ValueHolder (value)); }

// Each getter goes through entry, so reading a missing key first inserts an empty holder and then
// asks that holder for the value; what an empty holder answers is left to ValueHolder.
float PatcherState::getFloat (const char* key)                          { return entry (key).getFloat(); }
double PatcherState::getDouble (const char* key)                        { return entry (key).getDouble(); }
std::int64_t PatcherState::getInteger64 (const char* key)               { return entry (key).getInteger64(); }
std::uint32_t PatcherState::getUInt32 (const char* key)                 { return entry (key).getUInt32(); }
std::uint64_t PatcherState::getUInt64 (const char* key)                 { return entry (key).getUInt64(); }
bool PatcherState::getBool (const char* key)                            { return entry (key).getBool(); }
std::unique_ptr<ProcessInterface> PatcherState::getOwnedObject (const char* key) { return entry (key).getOwnedObject(); }
Word64 PatcherState::getWord64 (const char* key)                        { return entry (key).getWord64(); }
list PatcherState::getList (const char* key)                            { return entry (key).getList(); }
DataRef& PatcherState::getDataRefRecord (const char* key)               { return entry (key).getDataRefRecord(); }
BlockRecord& PatcherState::getBlockRecord (const char* key)             { return entry (key).getBlockRecord(); }
void* PatcherState::getOwnedBuffer (const char* key)                    { return entry (key).getOwnedBuffer(); }
const char* PatcherState::getString (const char* key)                   { return entry (key).getText().c_str(); }
DataBufferRecord& PatcherState::getDataBuffer (const char* key)         { return entry (key).getDataBuffer(); }

// True for any key present, including one inserted by a read that never stored a value.
bool PatcherState::containsValue (const char* key) const
{
    return entries.find (String (key)) != entries.end();
}

//==============================================================================
namespace
{
    // depth counts the state being copied, with the root at 1. For example, were maxStateDepth 3,
    // the root, a child and a grandchild would copy, and a great-grandchild would throw
    // StateDepthError before any of its own entries are added.
    void copyState (const PatcherState& source, PatcherStateInterface& destination, int depth)
    {
        if (depth > maxStateDepth)
            throw StateDepthError();

        for (const auto& [key, holder] : source.getEntries())
        {
            // Skips holders left empty, such as those a read inserted through entry.
            if (! holder.hasValue())
                continue;

            const char* name = key.c_str();

            switch (holder.getType())
            {
                case ValueHolder::Type::float32:   destination.add (name, holder.getFloat()); break;
                case ValueHolder::Type::float64:   destination.add (name, holder.getDouble()); break;
                case ValueHolder::Type::uint32:    destination.add (name, holder.getUInt32()); break;
                case ValueHolder::Type::uint64:    destination.add (name, holder.getUInt64()); break;
                case ValueHolder::Type::numberList: destination.add (name, list (holder.getList())); break;

                case ValueHolder::Type::subState:
                    // The destination's sub-state is requested through the writable form, so it is
                    // made there when absent before the copy recurses one level deeper.
                    copyState (holder.getHeldSubState(), destination.getSubState (name), depth + 1);
                    break;

                case ValueHolder::Type::indexedSubStates:
                    // Only what is held: a gap reads as an empty sub-state in the copy too, and
                    // filled, a patch using ids as indices would have billions made.
                    for (const auto& held : holder.getIndexedSubStates())
                        copyState (*holder.findSubStateAt (held.first), destination.getSubStateAt (name, held.first), depth + 1);

                    break;

                case ValueHolder::Type::dataBuffer:
                {
                    const auto& buffer = holder.getDataBuffer();
                    OwnedBlock block;

                    // A zero-size buffer is passed on with a null data pointer. Otherwise its
                    // bytes are duplicated into a fresh malloc block, so the copy never shares the
                    // source's memory.
                    if (buffer.sizeInBytes > 0)
                    {
                        block.reset (std::malloc (buffer.sizeInBytes));

                        // Throwing here leaves the entries already added to the destination in
                        // place.
                        if (block == nullptr)
                            throw std::bad_alloc();

                        std::memcpy (block.get(), buffer.data, buffer.sizeInBytes);
                    }

                    // The block is released into the new record, which is then the only holder of
                    // the pointer.
                    destination.add (name, DataBufferRecord (buffer.type, buffer.sizeInBytes,
                                                             static_cast<char*> (block.release())));
                    break;
                }

                // These kinds are not replayed, so a copy omits 64-bit integers, booleans, words,
                // texts, owned objects, data references, block records and owned buffers.
                case ValueHolder::Type::none:
                case ValueHolder::Type::integer64:
                case ValueHolder::Type::boolean:
                case ValueHolder::Type::ownedObject:
                case ValueHolder::Type::word64:
                case ValueHolder::Type::dataRefRecord:
                case ValueHolder::Type::blockRecord:
                case ValueHolder::Type::ownedBuffer:
                case ValueHolder::Type::text:
                    break;
            }
        }
    }
}

// Starts the walk with the root at depth 1. A StateDepthError or std::bad_alloc thrown partway
// leaves the destination partly written.
void copyPatcherState (const PatcherState& source, PatcherStateInterface& destination)
{
    copyState (source, destination, 1);
}

} // namespace Zarvo
