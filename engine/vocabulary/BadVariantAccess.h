#pragma once

#include <variant>

namespace Zarvo
{

/** Raised when an event or a state value is read as a kind it does not hold. */
class BadVariantAccess : public std::bad_variant_access
{
public:
    const char* what() const noexcept override { return "bad_variant_access"; }
};

} // namespace Zarvo
