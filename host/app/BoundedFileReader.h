#pragma once

#include <juce_core/juce_core.h>

/** What readFileOfAtMost found. */
struct BoundedFileRead
{
    enum class Outcome { read, unreadable, tooLarge };

    Outcome outcome = Outcome::unreadable;

    /** read: the bytes read. tooLarge: the size the file was found with, at least
        maxBytes + 1 (when it grew past the limit while it was read, the bytes read). */
    juce::int64 size = 0;
};

/** Reads the whole of an ordinary file into data when it holds at most maxBytes.

    A larger file is refused on its size, before anything is read; one that grows past the
    limit while it is read is refused after maxBytes + 1 bytes, so no more than that is
    ever read or held. A pipe or a device (which might never end), a folder, a missing file
    or one that cannot be opened or read is unreadable. data is emptied unless the outcome
    is read.
*/
BoundedFileRead readFileOfAtMost (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);
