#include "host/app/AtomicFileWriter.h"

#include <cstdio>

namespace
{
    /** Writes everything to a fresh file and says whether it all reached the disk. */
    bool writeWholeFile (const juce::File& file, const void* data, size_t numBytes)
    {
        {
            // Unbuffered: a buffered stream writes its data only when flushed, and its
            // flush forgets whether the write was short. Here write() reports it.
            juce::FileOutputStream out (file, 0);

            if (! out.openedOk() || out.getPosition() != 0)
                return false;

            if (numBytes > 0 && ! out.write (data, numBytes))
                return false;

            out.flush(); // also syncs the file to the disk

            if (out.getStatus().failed())
                return false;
        }

        // The stream is closed now; what is on the disk is what counts.
        return file.getSize() == (juce::int64) numBytes;
    }
}

bool replaceFileContentAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    // A file the user made read-only stays as it is, although the folder would let a
    // rename replace it.
    if (target.existsAsFile() && ! target.hasWriteAccess())
        return false;

    // Lives in the target's folder so that the final move is a rename on the same file
    // system; its destructor removes the file whenever it was not moved into place.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    if (! writeWholeFile (temporary.getFile(), data, numBytes))
        return false;

   #if JUCE_WINDOWS
    return temporary.overwriteTargetFileWithTemporary();
   #else
    // One rename swaps the complete file in. JUCE's own move falls back to deleting the
    // target and copying when a rename fails, which could lose the old content.
    return ::rename (temporary.getFile().getFullPathName().toRawUTF8(),
                     target.getFullPathName().toRawUTF8()) == 0;
   #endif
}
