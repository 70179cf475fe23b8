/*
 * Maps Win32 relative thread priorities onto the Linux scheduler for the calling thread only: each
 * level but idle is a nice value, and idle is the SCHED_IDLE class. SetThreadPriority and
 * GetThreadPriority both read the one table of levels, setting by exact match and reading back by
 * the nearest nice value. Both accept only the pseudo handle that GetCurrentThread returns.
 */
#include "platform/win32/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace auralumen
{

namespace
{

// Windows' pseudo handle of the current thread is (HANDLE) -2.
HANDLE const currentThread = reinterpret_cast<HANDLE> (static_cast<std::intptr_t> (-2));

// Relative levels and their nice values; idle stands apart as a scheduling class.
constexpr std::array<std::pair<int, int>, 6> niceOfLevel { {
    { THREAD_PRIORITY_LOWEST, 10 },
    { THREAD_PRIORITY_BELOW_NORMAL, 5 },
    { THREAD_PRIORITY_NORMAL, 0 },
    { THREAD_PRIORITY_ABOVE_NORMAL, -5 },
    { THREAD_PRIORITY_HIGHEST, -10 },
    { THREAD_PRIORITY_TIME_CRITICAL, -20 },
} };

// On Linux, setpriority and getpriority with PRIO_PROCESS and a kernel thread id act on that one
// thread, not on the whole process.
id_t callingThread() noexcept
{
    return static_cast<id_t> (::syscall (SYS_gettid));
}

bool setSchedulingClass (int policy) noexcept
{
    // Both SCHED_IDLE and SCHED_OTHER take only a static priority of 0, so a zeroed parameter
    // block serves either class.
    const sched_param parameters {};
    return ::sched_setscheduler (0, policy, &parameters) == 0;
}

} // namespace

HANDLE GetCurrentThread() noexcept
{
    return currentThread;
}

BOOL SetThreadPriority (HANDLE thread, int priority) noexcept
{
    if (thread != currentThread)
        return FALSE;

    if (priority == THREAD_PRIORITY_IDLE)
        return setSchedulingClass (SCHED_IDLE) ? TRUE : FALSE;

    for (const auto& [level, nice] : niceOfLevel)
    {
        if (level != priority)
            continue;

        // Leaving the idle class first; the nice value is kept by the normal class.
        if (::sched_getscheduler (0) == SCHED_IDLE && ! setSchedulingClass (SCHED_OTHER))
            return FALSE;

        return ::setpriority (PRIO_PROCESS, callingThread(), nice) == 0 ? TRUE : FALSE;
    }

    return FALSE;
}

int GetThreadPriority (HANDLE thread) noexcept
{
    if (thread != currentThread)
        return THREAD_PRIORITY_ERROR_RETURN;

    if (::sched_getscheduler (0) == SCHED_IDLE)
        return THREAD_PRIORITY_IDLE;

    // A nice value of -1 is a valid result, so errno is cleared first and only a set errno marks
    // failure.
    errno = 0;
    const int nice = ::getpriority (PRIO_PROCESS, callingThread());

    if (nice == -1 && errno != 0)
        return THREAD_PRIORITY_ERROR_RETURN;

    // The comparison is strict, so a tie keeps the earlier entry: nice 3 gives below normal (2
    // from 5), and nice -15 is 5 from both -10 and -20 and gives highest.
    auto nearest = niceOfLevel.front();

    for (const auto& entry : niceOfLevel)
        if (std::abs (entry.second - nice) < std::abs (nearest.second - nice))
            nearest = entry;

    return nearest.first;
}

} // namespace auralumen
