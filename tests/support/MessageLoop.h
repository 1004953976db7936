#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace VornaskTest
{

/** Runs the message loop on this thread until the condition holds or the time is up;
    false when it did not hold in time. */
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMilliseconds = 30000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    return true;
}

/** Runs the message loop on this thread for a while. */
inline void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

} // namespace VornaskTest
