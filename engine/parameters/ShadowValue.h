#pragma once

#include "engine/vocabulary/Types.h"

#include <atomic>
#include <cstring>

namespace Zarvo
{

/** A parameter interface's own copy of a parameter value, for an interface whose shadow
    values are only ever touched by one thread. */
class ShadowValue
{
public:
    number load() const noexcept           { return value; }
    void store (number newValue) noexcept  { value = newValue; }

    /** Stores desired when the value still has the bits of expected (so NaN matches NaN). */
    bool compareExchange (number expected, number desired) noexcept
    {
        if (std::memcmp (&value, &expected, sizeof (number)) != 0)
            return false;

        value = desired;
        return true;
    }

private:
    number value = 0;
};

/** The same for shadow values that several threads write: every write is an atomic
    exchange, every read one atomic load. */
class AtomicShadowValue
{
public:
    number load() const noexcept           { return value.load(); }
    void store (number newValue) noexcept  { (void) value.exchange (newValue); }

    bool compareExchange (number expected, number desired) noexcept
    {
        return value.compare_exchange_strong (expected, desired);
    }

private:
    std::atomic<number> value { 0.0 };
};

} // namespace Zarvo
