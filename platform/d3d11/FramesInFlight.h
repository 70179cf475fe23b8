#pragma once

#include <condition_variable>
#include <mutex>

namespace auralumen
{

/** Frames handed to another thread and not finished there yet, for a thread to wait on.
    A finish is told under the lock: once a waiter sees the count fall, the owner of the
    count may be gone, and the finishing thread touches nothing after it. */
class FramesInFlight
{
public:
    void add()
    {
        const std::lock_guard<std::mutex> hold (lock);
        ++count;
    }

    void finish()
    {
        const std::lock_guard<std::mutex> hold (lock);
        --count;
        changed.notify_all();
    }

    bool isBelow (int limit) const
    {
        const std::lock_guard<std::mutex> hold (lock);
        return count < limit;
    }

    void waitBelow (int limit)
    {
        std::unique_lock<std::mutex> hold (lock);
        changed.wait (hold, [this, limit] { return count < limit; });
    }

    /** Adds one when fewer than limit are in flight, else returns false at once. */
    bool addIfBelow (int limit)
    {
        const std::lock_guard<std::mutex> hold (lock);

        if (count >= limit)
            return false;

        ++count;
        return true;
    }

    /** Waits until fewer than limit are in flight, then adds one. */
    void waitBelowThenAdd (int limit)
    {
        std::unique_lock<std::mutex> hold (lock);
        changed.wait (hold, [this, limit] { return count < limit; });
        ++count;
    }

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

} // namespace auralumen
