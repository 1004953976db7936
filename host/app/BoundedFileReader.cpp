#include "host/app/BoundedFileReader.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
    /** Only ordinary files are read: a pipe or a device would never end, or never answer. */
    bool isRegularFile (const juce::File& file)
    {
       #if JUCE_WINDOWS
        return file.existsAsFile();
       #else
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
       #endif
    }
}

BoundedFileRead readFileOfAtMost (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    data.reset();

    if (! isRegularFile (file))
        return {};

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        return {};

    const auto size = stream.getTotalLength();

    if (size > maxBytes)
        return { BoundedFileRead::Outcome::tooLarge, size };

    // The size may be out of date by now: the reading itself stops one byte past the limit.
    data.ensureSize ((size_t) juce::jmax ((juce::int64) 0, size) + 1);

    juce::int64 numRead = 0;

    for (;;)
    {
        if ((juce::int64) data.getSize() <= numRead)
            data.ensureSize ((size_t) juce::jmin (2 * numRead, maxBytes + 1));

        const auto room = juce::jmin ((juce::int64) data.getSize(), maxBytes + 1) - numRead;
        if (room <= 0)
            break;

        const auto n = stream.read (static_cast<char*> (data.getData()) + numRead, (int) juce::jmin (room, (juce::int64) (1 << 20)));
        if (n <= 0)
            break;

        numRead += n;
    }

    if (numRead > maxBytes)
    {
        data.reset();
        return { BoundedFileRead::Outcome::tooLarge, numRead };
    }

    if (! stream.getStatus().wasOk())
    {
        data.reset();
        return {};
    }

    data.setSize ((size_t) numRead);
    return { BoundedFileRead::Outcome::read, numRead };
}
