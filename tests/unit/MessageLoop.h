#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace auralumen::testing
{

/** Runs the message loop until the condition holds or the time is up. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 15000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

} // namespace auralumen::testing
