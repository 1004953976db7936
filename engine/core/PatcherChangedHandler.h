#pragma once

namespace Zarvo
{

/** Told at the end of every patcher swap, on the swapping thread. */
class PatcherChangedHandler
{
public:
    virtual ~PatcherChangedHandler() = default;
    virtual void patcherChanged() = 0;
};

} // namespace Zarvo
