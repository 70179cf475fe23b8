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
