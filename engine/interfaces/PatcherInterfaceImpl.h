/*
 * Supplies the defaults a patcher can keep: destroy deletes the object, no state is handed over,
 * and there are no data references or extra signals, and any block size is accepted.
 */
#pragma once

#include "engine/interfaces/PatcherInterface.h"

namespace Zarvo
{

/** The defaults that every patcher keeps. */
class PatcherInterfaceImpl : public PatcherInterface
{
public:
    void destroy() override { delete this; }

    void extractState (PatcherStateInterface&) override {}

    // Calls initialize, so the incoming state is ignored unless a patcher overrides this.
    void initializeWithState (PatcherStateInterface&) override { initialize(); }

    Index getNumDataRefs() const override { return 0; }
    DataRef* getDataRef (DataRefIndex) override { return nullptr; }

    Index getNumExtraInputSignals() const override { return 0; }
    Index getNumExtraOutputSignals() const override { return 0; }

    bool requiresExactBlockSize() const override { return false; }
};

} // namespace Zarvo
