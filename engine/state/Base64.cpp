/*
 * Encodes bytes as standard padded base64 and decodes it back strictly, raising a Base64Error of a
 * specific kind at the first fault found. Encoding packs three bytes into a 24-bit value and emits
 * four six-bit symbols. Decoding reverses this one group of four at a time, checking symbols,
 * padding and group length as it goes. The two length helpers size the text and the output buffer
 * that each direction relies on.
 */
#include "engine/state/Base64.h"

#include <cstdint>

namespace Zarvo
{

namespace
{
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    // Maps a symbol to its six-bit value by character ranges; any other byte, including "=", gives
    // -1.
    int symbolValue (unsigned char c) noexcept
    {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    }

    [[noreturn]] void throwSymbolError (unsigned char c)
    {
        std::string message = "parse error: character [" + std::to_string (static_cast<unsigned> (c));

        // Only printable ASCII goes into the text as itself, so the message stays valid text.
        if (c >= 0x20 && c < 0x7f)
            message += std::string (" '") + static_cast<char> (c) + "'";

        message += "] is not a base64 symbol";
        throw Base64Error (Base64Error::Kind::invalidSymbol, message);
    }

    [[noreturn]] void throwPaddingError()
    {
        throw Base64Error (Base64Error::Kind::invalidPadding,
                           "parse error: codec expects padded input string but padding was invalid");
    }

    [[noreturn]] void throwSingleSymbolError()
    {
        throw Base64Error (Base64Error::Kind::incompleteGroup,
                           "invalid number of symbols in last base64 block: found 1, expected 2 or 3");
    }
}

std::size_t Base64::encodedLength (std::size_t size) noexcept
{
    // Example: 4 bytes make one whole group and one partial group, (1 + 1) * 4 = 8 characters.
    return (size / 3 + (size % 3 != 0 ? 1 : 0)) * 4;
}

std::size_t Base64::maxDecodedSize (std::size_t textLength) noexcept
{
    // An upper bound: padding in the last group makes the real count one or two bytes less.
    return (textLength / 4) * 3;
}

std::string Base64::encode (const void* data, std::size_t size)
{
    const auto* in = static_cast<const unsigned char*> (data);
    std::string out;
    out.reserve (encodedLength (size));

    std::size_t i = 0;

    for (; i + 3 <= size; i += 3)
    {
        const std::uint32_t v = (std::uint32_t (in[i]) << 16) | (std::uint32_t (in[i + 1]) << 8) | in[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }

    // One leftover byte gives two symbols and two "="; two leftover bytes give three symbols and
    // one "=".
    if (const auto rest = size - i; rest > 0)
    {
        std::uint32_t v = std::uint32_t (in[i]) << 16;

        if (rest == 2)
            v |= std::uint32_t (in[i + 1]) << 8;

        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }

    return out;
}

std::size_t Base64::decode (const char* text, std::size_t length, void* out, std::size_t capacity)
{
    // Checked up front, so the loop below writes without further bounds checks.
    if (capacity < maxDecodedSize (length))
        throw std::length_error ("base64 decode buffer too small");

    auto* dest = static_cast<unsigned char*> (out);
    std::size_t written = 0;

    for (std::size_t i = 0; i < length; i += 4)
    {
        const std::size_t groupLength = length - i < 4 ? length - i : 4;
        // Padding is accepted only in the group that reaches the end of the text.
        const bool lastGroup = i + 4 >= length;
        int values[4] = {};
        int symbols = 0;
        int pads = 0;

        // Left to right, so the first bad character decides which error is raised.
        for (std::size_t k = 0; k < groupLength; ++k)
        {
            const auto c = static_cast<unsigned char> (text[i + k]);

            if (c == '=')
            {
                ++pads;
                continue;
            }

            // A symbol after an "=" in the same group is a padding error, not a symbol error.
            if (pads > 0)
                throwPaddingError();

            const int v = symbolValue (c);

            if (v < 0)
                throwSymbolError (c);

            values[symbols++] = v;
        }

        // A short tail, padding in an inner group, or a group made only of "=" are all padding
        // errors.
        if (groupLength < 4 || (pads > 0 && ! lastGroup) || symbols == 0)
            throwPaddingError();

        if (symbols == 1)
            throwSingleSymbolError();

        // Symbols that are missing keep the 0 they were initialised with, so unused low bits are
        // zero.
        const std::uint32_t v = (std::uint32_t (values[0]) << 18) | (std::uint32_t (values[1]) << 12)
                              | (std::uint32_t (values[2]) << 6) | std::uint32_t (values[3]);

        // Two symbols carry one byte, three carry two and four carry three.
        dest[written++] = static_cast<unsigned char> (v >> 16);

        if (symbols >= 3)
            dest[written++] = static_cast<unsigned char> (v >> 8);

        if (symbols == 4)
            dest[written++] = static_cast<unsigned char> (v);
    }

    return written;
}

std::vector<unsigned char> Base64::decode (const std::string& text)
{
    std::vector<unsigned char> bytes (maxDecodedSize (text.size()));
    // Shrinks the vector to the bytes actually written.
    bytes.resize (decode (text.data(), text.size(), bytes.data(), bytes.size()));
    return bytes;
}

} // namespace Zarvo
