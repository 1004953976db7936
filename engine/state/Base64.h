#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zarvo
{

/** Raised for base64 text that the strict decoder refuses; what() says what was wrong. */
class Base64Error : public std::runtime_error
{
public:
    enum class Kind
    {
        invalidSymbol,     ///< a character outside the standard alphabet
        invalidPadding,    ///< a last group without its "=", or "=" where it cannot stand
        incompleteGroup    ///< a last group of a single symbol
    };

    Base64Error (Kind k, const std::string& message) : std::runtime_error (message), kind (k) {}

    Kind getKind() const noexcept { return kind; }

private:
    Kind kind;
};

/** Base64 in the standard alphabet ("+" and "/") with "=" padding, strict on input:
    text must come in whole groups of four, padded, with nothing outside the alphabet
    (no whitespace, no line breaks). The data blocks of saved states go through this.
*/
struct Base64
{
    /** 4 * ceil (size / 3): the length of the padded text for size bytes. */
    static std::size_t encodedLength (std::size_t size) noexcept;

    /** (textLength / 4) * 3: enough room for whatever a text of that length decodes to. */
    static std::size_t maxDecodedSize (std::size_t textLength) noexcept;

    static std::string encode (const void* data, std::size_t size);

    /** Decodes length characters into out, which must hold maxDecodedSize (length)
        bytes, and returns the number of bytes written. Raises Base64Error. */
    static std::size_t decode (const char* text, std::size_t length, void* out, std::size_t capacity);

    /** The same into a new vector. */
    static std::vector<unsigned char> decode (const std::string& text);
};

} // namespace Zarvo
