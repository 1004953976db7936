#pragma once

#include <utility>

namespace Zarvo
{

/** Runs a cleanup on every way out of a scope, exceptions included; the cleanup must not throw. */
template <typename Cleanup>
class ScopeExit
{
public:
    explicit ScopeExit (Cleanup c) noexcept : cleanup (std::move (c)) {}
    ~ScopeExit() { cleanup(); }

    ScopeExit (const ScopeExit&) = delete;
    ScopeExit& operator= (const ScopeExit&) = delete;

private:
    Cleanup cleanup;
};

template <typename Cleanup>
ScopeExit<Cleanup> onScopeExit (Cleanup c) noexcept { return ScopeExit<Cleanup> (std::move (c)); }

} // namespace Zarvo
