#pragma once

#include <juce_core/juce_core.h>

#include "ScratchFolder.h"

namespace VornaskTest
{

/** The scratch folder, for tests that work with juce::File. */
inline juce::File fileOf (const ScratchFolder& folder)
{
    return juce::File (folder.getPathName());
}

} // namespace VornaskTest
