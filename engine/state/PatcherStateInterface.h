#pragma once

#include "engine/state/BlockRecord.h"
#include "engine/state/DataBufferRecord.h"
#include "engine/vocabulary/DataRef.h"
#include "engine/vocabulary/List.h"
#include "engine/interfaces/ProcessInterface.h"

#include <cstdint>
#include <memory>

namespace Zarvo
{

/** A 64-bit word that a state stores and hands back unchanged, without owning anything. */
enum class Word64 : std::uint64_t {};

/** The abstract state tree a patch writes its preset into and reads it from.

    Entries are addressed by zero-terminated keys. The read-only forms of getSubState and
    getSubStateAt are the const overloads: they never create a key. add never replaces
    an existing entry; taken-over payloads are consumed either way.

    When the audio thread writes or reads a state, and how often setPreset may be called
    for one load: engine/core/README.md.
*/
class PatcherStateInterface
{
public:
    virtual ~PatcherStateInterface() = default;

    virtual PatcherStateInterface& getSubState (const char* key) const = 0;
    virtual PatcherStateInterface& getSubState (const char* key) = 0;
    virtual PatcherStateInterface& getSubStateAt (const char* key, std::uint64_t index) const = 0;
    virtual PatcherStateInterface& getSubStateAt (const char* key, std::uint64_t index) = 0;

    virtual bool isEmpty() const = 0;

    virtual void add (const char* key, DataBufferRecord&& dataBuffer) = 0;
    virtual void add (const char* key, const char* text) = 0;
    /** Takes over a block allocated with malloc. */
    virtual void add (const char* key, void* ownedBuffer) = 0;
    virtual void add (const char* key, BlockRecord&& blockRecord) = 0;
    virtual void add (const char* key, DataRef&& dataRefRecord) = 0;
    virtual void add (const char* key, const list& numberList) = 0;
    virtual void add (const char* key, Word64 word) = 0;
    virtual void add (const char* key, std::unique_ptr<ProcessInterface> ownedObject) = 0;
    virtual void add (const char* key, bool value) = 0;
    virtual void add (const char* key, std::uint64_t value) = 0;
    virtual void add (const char* key, std::uint32_t value) = 0;
    virtual void add (const char* key, std::int64_t value) = 0;
    virtual void add (const char* key, double value) = 0;
    virtual void add (const char* key, float value) = 0;

    virtual float getFloat (const char* key) = 0;
    virtual double getDouble (const char* key) = 0;
    virtual std::int64_t getInteger64 (const char* key) = 0;
    virtual std::uint32_t getUInt32 (const char* key) = 0;
    virtual std::uint64_t getUInt64 (const char* key) = 0;
    virtual bool getBool (const char* key) = 0;
    /** Takes the object out: a second call gives null. */
    virtual std::unique_ptr<ProcessInterface> getOwnedObject (const char* key) = 0;
    virtual Word64 getWord64 (const char* key) = 0;
    /** A new copy of the stored list. */
    virtual list getList (const char* key) = 0;
    virtual DataRef& getDataRefRecord (const char* key) = 0;
    virtual BlockRecord& getBlockRecord (const char* key) = 0;
    /** Takes the block out: a second call gives null. */
    virtual void* getOwnedBuffer (const char* key) = 0;
    virtual const char* getString (const char* key) = 0;
    virtual DataBufferRecord& getDataBuffer (const char* key) = 0;

    virtual bool containsValue (const char* key) const = 0;
};

} // namespace Zarvo
