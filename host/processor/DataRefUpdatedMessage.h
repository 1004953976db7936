#pragma once

#include <juce_events/juce_events.h>

namespace Zarvo
{

/** Posted to the processor's data-reference listener after a file was loaded into a data reference. */
struct DataRefUpdatedMessage : public juce::Message
{
    DataRefUpdatedMessage (juce::String refId, juce::String name)
        : dataRefId (std::move (refId)), fileName (std::move (name)) {}

    const juce::String dataRefId;
    const juce::String fileName;
};

} // namespace Zarvo
