/*
 * Declares a state whose adds are discarded and whose reads return fixed empty values, so code can
 * write or read a preset through it without checking whether a real state exists. Because every
 * sub-state lookup returns the dummy itself, a walk of any depth stays on one object and never
 * allocates. The record getters hand out references to three members rather than stored entries,
 * so those members are shared by every key.
 */
#pragma once

#include "engine/state/PatcherStateInterface.h"

namespace Zarvo
{

/** A state that stores nothing: what a patcher installed without a state of its own is
    initialised with. Its sub-states are itself; reads give zero, false, null or "". */
class PatcherStateDummy : public PatcherStateInterface
{
public:
    PatcherStateDummy() = default;
    ~PatcherStateDummy() override = default;

    PatcherStateInterface& getSubState (const char*) const override;
    PatcherStateInterface& getSubState (const char*) override;
    PatcherStateInterface& getSubStateAt (const char*, std::uint64_t) const override;
    PatcherStateInterface& getSubStateAt (const char*, std::uint64_t) override;

    bool isEmpty() const override { return true; }

    void add (const char*, DataBufferRecord&&) override;
    void add (const char*, const char*) override {}
    void add (const char*, void*) override;
    void add (const char*, BlockRecord&&) override;
    void add (const char*, DataRef&&) override;
    void add (const char*, const list&) override {}
    void add (const char*, Word64) override {}
    // The object arrives by value, so it is destroyed when this empty body returns, and nothing
    // more is needed for it not to leak.
    void add (const char*, std::unique_ptr<ProcessInterface>) override {}
    void add (const char*, bool) override {}
    void add (const char*, std::uint64_t) override {}
    void add (const char*, std::uint32_t) override {}
    void add (const char*, std::int64_t) override {}
    void add (const char*, double) override {}
    void add (const char*, float) override {}

    float getFloat (const char*) override { return 0; }
    double getDouble (const char*) override { return 0; }
    std::int64_t getInteger64 (const char*) override { return 0; }
    std::uint32_t getUInt32 (const char*) override { return 0; }
    std::uint64_t getUInt64 (const char*) override { return 0; }
    bool getBool (const char*) override { return false; }
    std::unique_ptr<ProcessInterface> getOwnedObject (const char*) override { return nullptr; }
    Word64 getWord64 (const char*) override { return Word64 {}; }
    list getList (const char*) override { return {}; }
    // Every key returns the same member, so a record a caller writes through one key is what any
    // other key then reads.
    DataRef& getDataRefRecord (const char*) override { return dataRefRecord; }
    BlockRecord& getBlockRecord (const char*) override { return blockRecord; }
    void* getOwnedBuffer (const char*) override { return nullptr; }
    // A literal has static storage, so the pointer stays valid even after the dummy is gone.
    const char* getString (const char*) override { return ""; }
    DataBufferRecord& getDataBuffer (const char*) override { return dataBuffer; }

    bool containsValue (const char*) const override { return false; }

private:
    // Handed out by reference; whatever a caller leaves in them is freed with the dummy.
    DataRef dataRefRecord;
    BlockRecord blockRecord;
    DataBufferRecord dataBuffer;
};

} // namespace Zarvo
