#pragma once

#include <juce_core/juce_core.h>

/** Replaces the whole content of a file, or leaves it exactly as it was.

    The bytes go to a hidden temporary file beside the target first; only when every byte
    is on disk does that file take the target's place. Any failure (unwritable folder,
    full disk, a write cut short by a file-size limit, a target that is a folder) removes
    the temporary file and keeps the old content. The folder is not created.

    Returns true when the target now holds exactly the given bytes.
*/
bool replaceFileContentAtomically (const juce::File& target, const void* data, size_t numBytes);
