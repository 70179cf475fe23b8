// The tests' own message-loop helpers: a job run off the message thread holds the message
// manager's lock, and one whose lock does not come in time fails its caller at once.

#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace auralumen::testing;

TEST (RunOffTheMessageThread, RunsTheJobOnAnotherThreadHoldingTheMessageManagersLock)
{
    const auto messageThread = std::this_thread::get_id();
    std::thread::id jobThread;
    bool locked = false;

    ASSERT_TRUE (runOffTheMessageThread ([&]
    {
        jobThread = std::this_thread::get_id();
        locked = juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
    }));

    EXPECT_NE (jobThread, messageThread);
    EXPECT_TRUE (locked);
}

// The lock is granted through the message loop, which the caller runs only until the time is up;
// given none, it never grants it. The caller is told that the job did not run, and returns,
// instead of waiting for the job's thread, which would wait for the lock for ever.
TEST (RunOffTheMessageThread, AJobWhoseLockDoesNotComeInTimeFailsAndNeverRuns)
{
    std::atomic<bool> jobRan { false };

    EXPECT_FALSE (runOffTheMessageThread ([&jobRan] { jobRan = true; }, 0));

    // The job's request, if it was queued, finds no one when it is delivered now.
    ASSERT_TRUE (pumpQueued());
    EXPECT_FALSE (jobRan.load());

    // The loop serves later jobs as before.
    EXPECT_TRUE (runOffTheMessageThread ([&jobRan] { jobRan = true; }));
    EXPECT_TRUE (jobRan.load());
}
