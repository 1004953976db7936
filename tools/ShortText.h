#pragma once

#include <cstddef>
#include <string>

namespace vornask
{

/** At most the first 32 bytes of a token for an error message, control characters shown
    as '?' and "..." where it was cut: a runaway token must not flood the one-line error. */
inline std::string quotedPrefix (const std::string& token)
{
    constexpr std::size_t longest = 32;
    std::string shown;

    for (std::size_t i = 0; i < token.size() && i < longest; ++i)
    {
        const auto c = static_cast<unsigned char> (token[i]);
        shown += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char> (c);
    }

    if (token.size() > longest)
        shown += "...";

    return shown;
}

} // namespace vornask
