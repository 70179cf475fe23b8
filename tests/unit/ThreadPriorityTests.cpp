#include "platform/win32/ThreadPriority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

using namespace auralumen;

namespace
{

struct Scheduling
{
    int policy = -1;
    int nice = 0;
};

Scheduling callingThreadsScheduling()
{
    return { ::sched_getscheduler (0), ::getpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid)) };
}

/** Runs the check on a thread of its own, so the test's thread keeps its priority. */
template <typename Check>
void onAFreshThread (Check&& check)
{
    std::thread thread (std::forward<Check> (check));
    thread.join();
}

} // namespace

// Lowering only: a process without the right to raise priorities can still run these.
TEST (ThreadPriority, EachLevelLowersTheCallingThreadAndThreadsItStartsFollow)
{
    if (callingThreadsScheduling().policy != SCHED_OTHER || callingThreadsScheduling().nice != 0)
        GTEST_SKIP() << "needs a test process at normal priority";

    onAFreshThread ([]
    {
        EXPECT_EQ (GetThreadPriority (GetCurrentThread()), THREAD_PRIORITY_NORMAL);

        struct Case
        {
            int level, policy, nice;
        };

        for (const auto& c : { Case { THREAD_PRIORITY_BELOW_NORMAL, SCHED_OTHER, 5 },
                               Case { THREAD_PRIORITY_LOWEST, SCHED_OTHER, 10 } })
        {
            SCOPED_TRACE (c.level);
            ASSERT_TRUE (SetThreadPriority (GetCurrentThread(), c.level));
            EXPECT_EQ (callingThreadsScheduling().policy, c.policy);
            EXPECT_EQ (callingThreadsScheduling().nice, c.nice);
            EXPECT_EQ (GetThreadPriority (GetCurrentThread()), c.level);

            // A thread started now, by this one or by a library it calls, starts at the same priority.
            Scheduling child;
            onAFreshThread ([&child] { child = callingThreadsScheduling(); });
            EXPECT_EQ (child.policy, c.policy);
            EXPECT_EQ (child.nice, c.nice);
        }

        ASSERT_TRUE (SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_IDLE));
        EXPECT_EQ (callingThreadsScheduling().policy, SCHED_IDLE);
        EXPECT_EQ (GetThreadPriority (GetCurrentThread()), THREAD_PRIORITY_IDLE);
    });

    // The test's own thread is untouched.
    EXPECT_EQ (callingThreadsScheduling().policy, SCHED_OTHER);
    EXPECT_EQ (callingThreadsScheduling().nice, 0);
}

TEST (ThreadPriority, RefusesOtherThreadsAndUnknownLevels)
{
    onAFreshThread ([]
    {
        const auto before = callingThreadsScheduling().nice;
        const auto otherThread = reinterpret_cast<HANDLE> (static_cast<std::intptr_t> (1234));
        EXPECT_FALSE (SetThreadPriority (otherThread, THREAD_PRIORITY_LOWEST));
        EXPECT_EQ (GetThreadPriority (otherThread), THREAD_PRIORITY_ERROR_RETURN);

        for (const int level : { -3, 3, 7, -16 })
            EXPECT_FALSE (SetThreadPriority (GetCurrentThread(), level)) << level;

        EXPECT_EQ (callingThreadsScheduling().nice, before);
    });
}
