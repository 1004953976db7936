#pragma once

#include "engine/state/PatcherStateInterface.h"
#include "engine/vocabulary/String.h"
#include "engine/state/ValueHolder.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace Zarvo
{

/** How deep sub-states may nest before reading, writing or copying a state gives up.
    Far beyond any real patch, and low enough that the recursion stays well inside the
    stack whatever a hostile file holds. */
constexpr int maxStateDepth = 512;

/** Raised when a state or its JSON form nests deeper than maxStateDepth. */
class StateDepthError : public std::runtime_error
{
public:
    StateDepthError() : std::runtime_error ("state nesting deeper than 512 levels") {}

    /** The same, saying where in the document the limit was passed. */
    explicit StateDepthError (const std::string& where)
        : std::runtime_error ("state nesting deeper than 512 levels (at " + where + ")") {}
};

/** The map-backed state tree: keyed, typed values, sub-states and indexed sub-states.

    add never replaces an entry that is already there; a getter that finds no entry of
    its kind raises BadVariantAccess and leaves a none entry behind for a missing key.
    The order of the entries is unspecified; the JSON form sorts the keys.
*/
class PatcherState : public PatcherStateInterface
{
public:
    using Entries = std::unordered_map<String, ValueHolder, StringHash>;

    PatcherState() = default;
    ~PatcherState() override = default;

    PatcherState (const PatcherState&) = delete;
    PatcherState& operator= (const PatcherState&) = delete;

    PatcherStateInterface& getSubState (const char* key) const override;
    PatcherStateInterface& getSubState (const char* key) override;
    PatcherStateInterface& getSubStateAt (const char* key, std::uint64_t index) const override;
    PatcherStateInterface& getSubStateAt (const char* key, std::uint64_t index) override;

    bool isEmpty() const override;

    void add (const char* key, DataBufferRecord&& dataBuffer) override;
    void add (const char* key, const char* text) override;
    void add (const char* key, void* ownedBuffer) override;
    void add (const char* key, BlockRecord&& blockRecord) override;
    void add (const char* key, DataRef&& dataRefRecord) override;
    void add (const char* key, const list& numberList) override;
    void add (const char* key, Word64 word) override;
    void add (const char* key, std::unique_ptr<ProcessInterface> ownedObject) override;
    void add (const char* key, bool value) override;
    void add (const char* key, std::uint64_t value) override;
    void add (const char* key, std::uint32_t value) override;
    void add (const char* key, std::int64_t value) override;
    void add (const char* key, double value) override;
    void add (const char* key, float value) override;

    float getFloat (const char* key) override;
    double getDouble (const char* key) override;
    std::int64_t getInteger64 (const char* key) override;
    std::uint32_t getUInt32 (const char* key) override;
    std::uint64_t getUInt64 (const char* key) override;
    bool getBool (const char* key) override;
    std::unique_ptr<ProcessInterface> getOwnedObject (const char* key) override;
    Word64 getWord64 (const char* key) override;
    list getList (const char* key) override;
    DataRef& getDataRefRecord (const char* key) override;
    BlockRecord& getBlockRecord (const char* key) override;
    void* getOwnedBuffer (const char* key) override;
    const char* getString (const char* key) override;
    DataBufferRecord& getDataBuffer (const char* key) override;

    bool containsValue (const char* key) const override;

    virtual bool isDummy() const { return false; }

    /** The entries, for the conversions that walk a whole state. */
    const Entries& getEntries() const noexcept { return entries; }

private:
    /** The entry under key, made as kind none when absent. */
    ValueHolder& entry (const char* key);

    /** The entry under key; std::out_of_range when absent. */
    const ValueHolder& existingEntry (const char* key) const;

    void store (const char* key, ValueHolder&& value);

    Entries entries;
};

/** The state the engine hands out when a patcher swap keeps it from capturing one. */
class DummyPreset : public PatcherState
{
public:
    bool isDummy() const override { return true; }
};

/** Copies the numbers, number lists, data buffers and (recursively) the sub-states of
    source into destination; other kinds are not carried. Keys the destination already
    holds keep their values; indexed sub-states are copied at their indices, so an index
    missing between them reads as an empty sub-state there too. Stops at the first
    exception, keeping what was copied. */
void copyPatcherState (const PatcherState& source, PatcherStateInterface& destination);

} // namespace Zarvo
