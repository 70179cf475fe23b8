#pragma once

#include "platform/com/ComTypes.h"

// The Win32 thread-priority calls that the exporter makes for its own threads, over the
// Linux scheduler: each relative priority is a nice value of the calling thread, and idle
// is the idle scheduling class. Threads that a thread creates afterwards start at its
// priority on Linux (on Windows they start at normal), so libraries' own threads follow.
namespace auralumen
{

/** A thread handle; only the pseudo handle of the calling thread exists here. */
struct ThreadHandle__;
using HANDLE = ThreadHandle__*;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7fffffff;

/** The pseudo handle that stands for the calling thread. */
HANDLE GetCurrentThread() noexcept;

/** Sets the calling thread's priority relative to normal: idle is the idle class, lowest a
    nice value of 10, below normal 5, normal 0, above normal -5, highest -10 and time
    critical -20. FALSE for another handle, an unknown level, or a rise that the process
    may not make. */
BOOL SetThreadPriority (HANDLE thread, int priority) noexcept;

/** The level whose nice value is nearest to the calling thread's (idle for the idle class);
    THREAD_PRIORITY_ERROR_RETURN for another handle. */
int GetThreadPriority (HANDLE thread) noexcept;

} // namespace auralumen
