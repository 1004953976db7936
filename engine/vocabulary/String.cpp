/*
 * Implements String's owned buffer. Constructors and appends all funnel into appendBytes, the one
 * place that grows the buffer and writes the terminating zero. Moves hand the pointer over and
 * leave the source with a null buffer, which c_str reports as an empty text.
 */
#include "engine/vocabulary/String.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Zarvo
{

String::String (const char* text)
{
    if (text != nullptr)
        append (text);
}

String::String (const String& other)
{
    // Copying a default-constructed string allocates nothing, so the copy keeps a null buffer as
    // well.
    if (other.data != nullptr)
        appendBytes (other.data, other.length);
}

String::String (String&& other) noexcept
    : data (std::exchange (other.data, nullptr)),
      length (std::exchange (other.length, 0)),
      capacity (std::exchange (other.capacity, 0))
{
}

String::~String()
{
    delete[] data;
}

String& String::operator= (const String& other)
{
    if (this != &other)
    {
        // The copy is built first and then moved in, so if its allocation throws, *this keeps its
        // old text.
        String copy (other);
        *this = std::move (copy);
    }

    return *this;
}

String& String::operator= (String&& other) noexcept
{
    if (this != &other)
    {
        delete[] data;
        data = std::exchange (other.data, nullptr);
        length = std::exchange (other.length, 0);
        capacity = std::exchange (other.capacity, 0);
    }

    return *this;
}

void String::append (const char* text)
{
    if (text == nullptr)
        return;

    appendBytes (text, std::strlen (text));
}

void String::append (char c)
{
    appendBytes (&c, 1);
}

void String::appendBytes (const char* bytes, std::uint64_t n)
{
    const auto newLength = length + n;

    // Using >= keeps one byte for the terminator. Appending 16 bytes to an empty string gives
    // newLength 16, so the starting capacity of 16 doubles to 32.
    if (newLength >= capacity)
    {
        auto newCapacity = std::max<std::uint64_t> (capacity, 16);

        while (newLength >= newCapacity)
            newCapacity *= 2;

        auto* newData = new char[newCapacity];

        if (data != nullptr)
            std::memcpy (newData, data, length);

        // The old buffer goes only after the copy: the text appended may be our own.
        std::memcpy (newData + length, bytes, n);
        delete[] data;
        data = newData;
        capacity = newCapacity;
    }
    else
    {
        // memmove, because the bytes may lie inside this string's own buffer, as when a string
        // appends its own c_str.
        std::memmove (data + length, bytes, n);
    }

    data[newLength] = 0;
    length = newLength;
}

bool String::operator== (const String& other) const noexcept
{
    // Comparing through c_str makes an empty string equal a default or moved-from one; any text
    // after an embedded zero is not compared.
    return std::strcmp (c_str(), other.c_str()) == 0;
}

} // namespace Zarvo
