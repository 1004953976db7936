#pragma once

#include "engine/vocabulary/MessageTag.h"

#include <cstddef>
#include <cstdint>

namespace Zarvo
{

/** The runtime's owned, growable character string; also the key of its hash maps.

    The buffer starts at 16 bytes on the first append and doubles from then on; the
    text is always zero-terminated once anything was appended.
*/
class String
{
public:
    String() noexcept = default;
    String (const char* text);
    String (const String& other);
    String (String&& other) noexcept;
    ~String();

    String& operator= (const String& other);
    String& operator= (String&& other) noexcept;

    void append (const char* text);
    void append (char c);

    /** The text; "" for a string that never had any. */
    const char* c_str() const noexcept   { return data != nullptr ? data : ""; }
    std::uint64_t size() const noexcept  { return length; }
    std::uint64_t getCapacity() const noexcept { return capacity; }
    bool empty() const noexcept          { return length == 0; }

    bool operator== (const String& other) const noexcept;
    bool operator!= (const String& other) const noexcept { return ! (*this == other); }

private:
    void appendBytes (const char* bytes, std::uint64_t n);

    char* data = nullptr;
    std::uint64_t length = 0;
    std::uint64_t capacity = 0;
};

/** Hash functor for maps keyed by String: the message-tag hash of the text. */
struct StringHash
{
    std::size_t operator() (const String& s) const noexcept { return tagHash (s.c_str()); }
};

} // namespace Zarvo
