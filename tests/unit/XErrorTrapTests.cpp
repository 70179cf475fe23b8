#include <gtest/gtest.h>

// After the test framework: Xlib's macros would rename some of its names.
#include "platform/x11/XErrorTrap.h"

#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace auralumen;

namespace
{
// No client owns this id, so any request on it fails with BadWindow.
constexpr ::Window missingWindow = 0x7ffffff0;

/** A busy X server refuses connections while its queue of new ones is full (EAGAIN), which
    several threads connecting at once during a parallel test run can meet: they try again. */
Display* openConnection()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    for (;;)
    {
        if (auto* display = XOpenDisplay (nullptr))
            return display;

        if (std::chrono::steady_clock::now() > end)
            return nullptr;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
}

TEST (XErrorTrap, CatchesTheErrorsOfItsConnectionOnly)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    auto* first = openConnection();
    auto* second = openConnection();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    {
        XErrorTrap outer (first);
        XErrorTrap inner (second);
        XMapWindow (first, missingWindow);
        EXPECT_FALSE (inner.syncAndCheck()) << "the error was the first connection's";
        EXPECT_TRUE (outer.syncAndCheck());
        EXPECT_EQ (outer.getErrorCode(), 0) << "a check clears it";

        XMapWindow (second, missingWindow);
        EXPECT_TRUE (inner.syncAndCheck());
        EXPECT_FALSE (outer.syncAndCheck());
    }

    XCloseDisplay (second);
    XCloseDisplay (first);
}

TEST (XErrorTrap, ThreadsTrapTheirOwnConnectionsAtTheSameTime)
{
    // As the devices' render threads and the message thread do: each thread uses a
    // connection of its own, with traps that come and go independently of the others'.
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    constexpr int threadCount = 4, rounds = 300;
    std::atomic<int> missed { 0 }, misplaced { 0 }, unopened { 0 };

    auto work = [&] (int index)
    {
        auto* display = openConnection();

        if (display == nullptr)
        {
            ++unopened;
            return;
        }

        for (int round = 0; round < rounds; ++round)
        {
            XErrorTrap trap (display);
            const bool makeError = (round + index) % 2 == 0;

            if (makeError)
                XMapWindow (display, missingWindow);
            else
                XNoOp (display);

            const bool caught = trap.syncAndCheck();
            missed += makeError && ! caught ? 1 : 0;
            misplaced += ! makeError && caught ? 1 : 0;
        }

        XCloseDisplay (display);
    };

    std::vector<std::thread> threads;

    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back (work, i);

    for (auto& thread : threads)
        thread.join();

    ASSERT_EQ (unopened.load(), 0) << "no connection to the X server";
    EXPECT_EQ (missed.load(), 0) << "an error reached another thread's trap, or no trap";
    EXPECT_EQ (misplaced.load(), 0) << "a trap saw another thread's error";
}

namespace
{
std::atomic<int> errorsSeenByProcessHandler { 0 };

int countProcessError (Display*, XErrorEvent*)
{
    ++errorsSeenByProcessHandler;
    return 0;
}
}

// Inside a plug-in the process's error handler is the host's, which may end the process; it
// must never see an error of a connection that keeps its errors, whether or not a trap waits
// for it, whichever thread reads it, for requests with a reply and without. Nor is the handler
// ever replaced, which would race with a host that swaps it too.
TEST (XErrorTrap, AKeptConnectionsErrorsNeverReachTheProcessHandler)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    auto* kept = openConnection();
    auto* other = openConnection();
    ASSERT_NE (kept, nullptr);
    ASSERT_NE (other, nullptr);

    const auto previousHandler = XSetErrorHandler (&countProcessError);
    errorsSeenByProcessHandler = 0;
    XErrorTrap::keepErrorsOf (kept);
    XErrorTrap::keepErrorsOf (kept);
    EXPECT_TRUE (XErrorTrap::keepsErrorsOf (kept));
    EXPECT_FALSE (XErrorTrap::keepsErrorsOf (other));

    const auto makeErrors = [] (Display* display)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0, width = 0, height = 0, border = 0, depth = 0;
        int x = 0, y = 0;
        XGetGeometry (display, missingWindow, &root, &x, &y, &width, &height, &border, &depth);
        XQueryTree (display, missingWindow, &root, &parent, &children, &count);
        XMapWindow (display, missingWindow);
        XSync (display, False);
    };

    makeErrors (kept);
    std::thread ([&] { makeErrors (kept); }).join();

    {
        XErrorTrap trap (kept);
        makeErrors (kept);
        EXPECT_EQ (trap.getErrorCode(), BadDrawable) << "the first error is the trap's";
        EXPECT_TRUE (trap.syncAndCheck());
    }

    EXPECT_EQ (errorsSeenByProcessHandler.load(), 0);
    EXPECT_EQ (XSetErrorHandler (&countProcessError), &countProcessError) << "the process's handler was replaced";

    // Another connection's errors are still the process handler's.
    XMapWindow (other, missingWindow);
    XSync (other, False);
    EXPECT_EQ (errorsSeenByProcessHandler.load(), 1);

    // A closed connection is forgotten: a new one at the same address starts afresh.
    XCloseDisplay (kept);
    EXPECT_FALSE (XErrorTrap::keepsErrorsOf (kept));

    XCloseDisplay (other);
    XSetErrorHandler (previousHandler);
}

namespace
{
int sharedMemoryRefusals = 0;

int noteSharedMemoryRefusal (Display*, XErrorEvent* event)
{
    sharedMemoryRefusals += event->error_code == BadAccess ? 1 : 0;
    return 0;
}
}

// A server that cannot attach the client's shared memory refuses the attach, and libraries (Mesa's
// software GLX, the framework) learn from that refusal, with a handler of their own set around the
// request, to do without it. On a kept connection it reaches that handler even inside a trap, as
// on the render thread, whose presents hold one; every other error stays with the trap.
TEST (XErrorTrap, ARefusedSharedMemoryAttachReachesTheHandlerSetAroundIt)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    auto* display = openConnection();
    ASSERT_NE (display, nullptr);

    if (! XShmQueryExtension (display))
    {
        XCloseDisplay (display);
        GTEST_SKIP() << "the server has no MIT-SHM extension";
    }

    // A segment that no longer exists: any server refuses to attach it.
    XShmSegmentInfo segment {};
    segment.shmid = shmget (IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE (segment.shmid, 0);
    segment.shmaddr = static_cast<char*> (shmat (segment.shmid, nullptr, 0));
    shmdt (segment.shmaddr);
    shmctl (segment.shmid, IPC_RMID, nullptr);

    {
        XErrorTrap trap (display);
        sharedMemoryRefusals = 0;
        const auto previous = XSetErrorHandler (&noteSharedMemoryRefusal);
        XShmAttach (display, &segment);
        XSync (display, False);
        XSetErrorHandler (previous);

        EXPECT_EQ (sharedMemoryRefusals, 1) << "the library never hears of the refusal";
        EXPECT_FALSE (trap.syncAndCheck()) << "the refusal was not the trap's";

        // Detaching what was never attached is an error like any other.
        errorsSeenByProcessHandler = 0;
        const auto host = XSetErrorHandler (&countProcessError);
        XShmDetach (display, &segment);
        EXPECT_TRUE (trap.syncAndCheck());
        XSetErrorHandler (host);
        EXPECT_EQ (errorsSeenByProcessHandler.load(), 0);
    }

    XCloseDisplay (display);
}

// The framework closes its connection with the connection locked, and the connection's close hook
// then forgets it; meanwhile other threads set up connections of their own and read errors of theirs.
// Setting up never holds the list's lock while it locks a connection, so no order of the two locks
// can deadlock (ThreadSanitizer reports any inversion).
TEST (XErrorTrap, ConnectionsClosedWithTheirLockHeldAreForgottenWhileOthersAreSetUp)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    constexpr int rounds = 40;
    std::atomic<int> unopened { 0 }, stillKept { 0 }, missed { 0 };

    auto openKeepAndClose = [&]
    {
        for (int round = 0; round < rounds; ++round)
        {
            auto* display = openConnection();

            if (display == nullptr)
            {
                ++unopened;
                continue;
            }

            XErrorTrap::keepErrorsOf (display);
            XLockDisplay (display);
            XCloseDisplay (display);
            stillKept += XErrorTrap::keepsErrorsOf (display) ? 1 : 0;
        }
    };

    auto trapErrors = [&]
    {
        auto* display = openConnection();

        if (display == nullptr)
        {
            ++unopened;
            return;
        }

        for (int round = 0; round < rounds * 5; ++round)
        {
            XErrorTrap trap (display);
            XMapWindow (display, missingWindow);
            missed += trap.syncAndCheck() ? 0 : 1;
        }

        XCloseDisplay (display);
    };

    std::thread a (openKeepAndClose), b (openKeepAndClose), c (trapErrors);
    a.join();
    b.join();
    c.join();

    ASSERT_EQ (unopened.load(), 0) << "no connection to the X server";
    EXPECT_EQ (stillKept.load(), 0) << "a closed connection is still listed";
    EXPECT_EQ (missed.load(), 0);
}
