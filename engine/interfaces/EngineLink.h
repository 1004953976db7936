#pragma once

namespace Zarvo
{

class EngineInterface;
class PatcherEventTarget;

/** How a patcher or one of its objects reaches its engine and its parent. Set by whoever
    installs it: the engine for the top patcher (no parent), a patcher for its subpatchers. */
class EngineLink
{
public:
    virtual EngineInterface* getEngine() const { return engine; }

    PatcherEventTarget* getParentEventTarget() const noexcept { return parentEventTarget; }

    void setEngineAndParent (EngineInterface* newEngine, PatcherEventTarget* newParent) noexcept
    {
        engine = newEngine;
        parentEventTarget = newParent;
    }

protected:
    ~EngineLink() = default;

    EngineInterface* engine = nullptr;
    PatcherEventTarget* parentEventTarget = nullptr;
};

} // namespace Zarvo
