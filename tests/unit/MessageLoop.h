#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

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

/** Delivers the messages queued so far, and those that they queue in turn (`generations` deep):
    each generation has been delivered once a marker posted behind it arrives. */
[[nodiscard]] inline bool pumpQueued (int generations = 3)
{
    for (int i = 0; i < generations; ++i)
    {
        const auto arrived = std::make_shared<std::atomic<bool>> (false);

        if (! juce::MessageManager::callAsync ([arrived] { *arrived = true; })
            || ! pumpUntil ([&arrived] { return arrived->load(); }, 60000))
            return false;
    }

    return true;
}

/** Runs the message loop for this long: only for checking that nothing happens meanwhile. */
inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

} // namespace auralumen::testing
