#include <gtest/gtest.h>

// After the test framework: Xlib's macros would rename some of its names.
#include "platform/x11/XErrorTrap.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace auralumen;

namespace
{
// No client owns this id, so any request on it fails with BadWindow.
constexpr ::Window missingWindow = 0x7ffffff0;
}

TEST (XErrorTrap, CatchesTheErrorsOfItsConnectionOnly)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    auto* first = XOpenDisplay (nullptr);
    auto* second = XOpenDisplay (nullptr);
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
    std::atomic<int> missed { 0 }, misplaced { 0 };

    auto work = [&] (int index)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            ++missed;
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
    auto* kept = XOpenDisplay (nullptr);
    auto* other = XOpenDisplay (nullptr);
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
