#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
    // One step of the Linux message loop (this build has no modal loops to run it).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace VornaskTest
{

// Runs the message loop until the condition holds or the time is up.
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMilliseconds = 30000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

inline void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}

} // namespace VornaskTest
