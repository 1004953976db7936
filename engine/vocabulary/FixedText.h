#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace Zarvo
{

/** A text in storage of its own, cut at 255 bytes, so that whoever runs the blocks can write
    what went wrong without allocating. */
class FixedText
{
public:
    const char* c_str() const noexcept { return chars.data(); }
    bool empty() const noexcept        { return used == 0; }

    FixedText& assign (const char* t) noexcept { used = 0; chars[0] = 0; return append (t); }
    FixedText& append (const char* t) noexcept { return t != nullptr ? append (t, std::strlen (t)) : *this; }

    FixedText& append (const char* t, std::size_t length) noexcept
    {
        const auto n = std::min (length, chars.size() - 1 - used);
        std::memcpy (chars.data() + used, t, n);
        chars[used += n] = 0;
        return *this;
    }

    FixedText& appendIndex (std::uint64_t index) noexcept
    {
        char digits[24];
        const auto end = std::to_chars (digits, digits + sizeof (digits), index).ptr;
        return append ("[").append (digits, static_cast<std::size_t> (end - digits)).append ("]");
    }

private:
    std::array<char, 256> chars {};
    std::size_t used = 0;
};

} // namespace Zarvo
