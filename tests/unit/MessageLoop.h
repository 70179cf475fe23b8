#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace auralumen::testing
{

/** Runs the message loop until the condition holds or the time is up (with no time, only
    looks at the condition). */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 15000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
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

/** Runs the message loop until a framework timer of this interval has ticked this often: a span
    counted in the framework's own timer ticks, which a loaded machine stretches as it stretches
    every other timer's. False when the ticks do not come within the time. */
[[nodiscard]] inline bool pumpForTimerTicks (int ticks, int intervalMs = 33, int timeoutMs = 60000)
{
    struct Counter : public juce::Timer
    {
        void timerCallback() override   { ++count; }
        int count = 0;
    };

    Counter counter;
    counter.startTimer (intervalMs);
    return pumpUntil ([&counter, ticks] { return counter.count >= ticks; }, timeoutMs);
}

/** How many times a second a count grows while the message loop runs for this many ticks of a
    framework timer of this interval (at least this many intervals of real time); negative when
    the ticks do not come within a minute. A loaded machine lowers every timer's rate, so it can
    only lower this rate too. */
[[nodiscard]] inline double countPerSecond (const std::function<int()>& count, int ticks = 30, int intervalMs = 33)
{
    const auto before = count();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    if (! pumpForTimerTicks (ticks, intervalMs))
        return -1.0;

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return (count() - before) / seconds;
}

/** Runs the message loop for this long: only for checking that nothing happens meanwhile. */
inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs a job on a thread of its own holding the message manager's lock while this thread runs
    the message loop, as the VST3 wrapper on Linux builds and deletes its window on the host's
    thread before the host's run loop has become the framework's message thread. False when the
    job did not run: the lock did not come within the time. */
[[nodiscard]] inline bool runOffTheMessageThread (std::function<void()> job, int timeoutMs = 60000)
{
    // The lock is granted by a message that this thread's loop delivers, so once this thread stops
    // running the loop the worker would wait for it for ever: it is told to give up instead, and
    // ends at once, whether or not its request is still queued (a late delivery finds no one).
    const juce::MessageManager::Lock lock;
    std::atomic<bool> ran { false }, finished { false };

    std::thread worker ([&]
    {
        if (lock.tryEnter())
        {
            job();
            ran = true;
            lock.exit();
        }

        finished = true;
    });

    pumpUntil ([&finished] { return finished.load(); }, timeoutMs);

    // Granted only while this thread delivers messages, which it no longer does.
    lock.abort();
    worker.join();
    return ran;
}

} // namespace auralumen::testing
