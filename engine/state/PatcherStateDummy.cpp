/*
 * Implements the dummy's sub-state lookups, which return the dummy itself whatever the key or
 * index, and the four add overloads that take over a payload, which consume it and store nothing.
 */
#include "engine/state/PatcherStateDummy.h"

#include <cstdlib>

namespace Zarvo
{

PatcherStateInterface& PatcherStateDummy::getSubState (const char*) const
{
    // The const overloads must still hand out a mutable reference, so the cast drops const from
    // this dummy.
    return const_cast<PatcherStateDummy&> (*this);
}

PatcherStateInterface& PatcherStateDummy::getSubState (const char*)
{
    return *this;
}

PatcherStateInterface& PatcherStateDummy::getSubStateAt (const char*, std::uint64_t) const
{
    return const_cast<PatcherStateDummy&> (*this);
}

PatcherStateInterface& PatcherStateDummy::getSubStateAt (const char*, std::uint64_t)
{
    return *this;
}

// Taken-over payloads are consumed even though nothing is stored, so they never leak.
void PatcherStateDummy::add (const char*, DataBufferRecord&& record)
{
    DataBufferRecord consumed (std::move (record));
}

void PatcherStateDummy::add (const char*, void* ownedBuffer)
{
    // The interface says this block comes from malloc, so free releases it; free of null does
    // nothing.
    std::free (ownedBuffer);
}

void PatcherStateDummy::add (const char*, BlockRecord&& record)
{
    BlockRecord consumed (std::move (record));
}

void PatcherStateDummy::add (const char*, DataRef&& record)
{
    DataRef consumed (std::move (record));
}

} // namespace Zarvo
