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

    // A closed connection's table goes with it: a new one, at the same address or not, starts afresh.
    XCloseDisplay (kept);
    auto* next = openConnection();
    ASSERT_NE (next, nullptr);
    EXPECT_FALSE (XErrorTrap::keepsErrorsOf (next));
    XCloseDisplay (next);

    // One that we open keeps its errors from its first request on.
    auto* ours = XErrorTrap::openDisplay();
    ASSERT_NE (ours, nullptr);
    EXPECT_TRUE (XErrorTrap::keepsErrorsOf (ours));
    XCloseDisplay (ours);

    XCloseDisplay (other);
    XSetErrorHandler (previousHandler);
}

namespace
{
/** A shared-memory segment that no longer exists: any server refuses to attach it. */
XShmSegmentInfo makeGoneSegment()
{
    XShmSegmentInfo segment {};
    segment.shmid = shmget (IPC_PRIVATE, 4096, IPC_CREAT | 0600);

    if (segment.shmid >= 0)
    {
        segment.shmaddr = static_cast<char*> (shmat (segment.shmid, nullptr, 0));
        shmdt (segment.shmaddr);
        shmctl (segment.shmid, IPC_RMID, nullptr);
    }

    return segment;
}

// A library's handler, as Mesa's software GLX sets it around its attach: it notes the refusals of
// the connection whose probe it makes.
std::atomic<Display*> libraryConnections[3] {};
std::atomic<int> libraryRefusals[3] {}, libraryMisplaced[3] {};

template <int library>
int noteLibraryRefusal (Display* display, XErrorEvent* event)
{
    if (display == libraryConnections[library].load() && event->error_code == BadAccess)
        ++libraryRefusals[library];
    else
        ++libraryMisplaced[library];

    return 0;
}

using LibraryHandler = int (*) (Display*, XErrorEvent*);
constexpr LibraryHandler libraryHandlers[] = { &noteLibraryRefusal<0>, &noteLibraryRefusal<1>, &noteLibraryRefusal<2> };

/** A library's probe: its handler around an attach and a round trip, then the old handler back. */
void probeAsALibrary (Display* display, int library, XShmSegmentInfo& segment)
{
    const auto previous = XSetErrorHandler (libraryHandlers[library]);
    XShmAttach (display, &segment);
    XSync (display, False);
    XSetErrorHandler (previous);
}

bool hasSharedMemoryExtension()
{
    auto* display = openConnection();
    const bool has = display != nullptr && XShmQueryExtension (display);

    if (display != nullptr)
        XCloseDisplay (display);

    return has;
}
}

// A server that cannot attach the client's shared memory refuses the attach, and libraries (Mesa's
// software GLX) learn from that refusal, with a handler of their own set around the request, to do
// without it. On a kept connection it reaches that handler only while the library's probe is under
// way, even inside a trap, as on the render thread, whose presents hold one; any other refused
// attach, and every other error, stays with us.
TEST (XErrorTrap, ARefusedSharedMemoryAttachReachesOnlyTheLibraryWhoseProbeIsUnderWay)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";

    if (! hasSharedMemoryExtension())
        GTEST_SKIP() << "the server has no MIT-SHM extension";

    auto* display = openConnection();
    ASSERT_NE (display, nullptr);
    auto segment = makeGoneSegment();
    ASSERT_GE (segment.shmid, 0);
    libraryConnections[0] = display;
    libraryRefusals[0] = 0;
    libraryMisplaced[0] = 0;

    const auto host = XSetErrorHandler (&countProcessError);
    errorsSeenByProcessHandler = 0;

    {
        XErrorTrap trap (display);

        {
            const XErrorTrap::SharedMemoryProbe probe (display, XErrorTrap::SharedMemoryProbe::Refusal::toLibrary);
            probeAsALibrary (display, 0, segment);
        }

        EXPECT_EQ (libraryRefusals[0].load(), 1) << "the library never hears of the refusal";
        EXPECT_FALSE (trap.syncAndCheck()) << "the refusal was not the trap's";

        // Without a probe under way, as the framework attaches its images: the refusal stays here,
        // whatever handler happens to be the process's.
        XShmAttach (display, &segment);
        EXPECT_TRUE (trap.syncAndCheck());
        probeAsALibrary (display, 0, segment);
        EXPECT_TRUE (trap.syncAndCheck());

        // A probe that learns from its result: the refusal is its trap's.
        {
            const XErrorTrap::SharedMemoryProbe probe (display, XErrorTrap::SharedMemoryProbe::Refusal::toTraps);
            probeAsALibrary (display, 0, segment);
        }

        EXPECT_TRUE (trap.syncAndCheck());

        // Detaching what was never attached is an error like any other.
        XShmDetach (display, &segment);
        EXPECT_TRUE (trap.syncAndCheck());
    }

    // No trap at all: still never the host's.
    XShmAttach (display, &segment);
    XSync (display, False);

    EXPECT_EQ (libraryRefusals[0].load(), 1) << "a library heard of a refusal outside its probe";
    EXPECT_EQ (libraryMisplaced[0].load(), 0);
    EXPECT_EQ (errorsSeenByProcessHandler.load(), 0) << "a refusal reached the host's handler";
    XSetErrorHandler (host);
    libraryConnections[0] = nullptr;
    XCloseDisplay (display);
}

// Devices start together (the SOCIAL page's three previews) and the framework probes beside them:
// each library sets its handler around its attach and then puts back the one it found, so two
// probes at once on two threads could put the host's handler back under the other, or hand one's
// refusal to the other's handler. Probes run one at a time: each refusal reaches its own library.
TEST (XErrorTrap, OverlappingProbesEachHearOnlyTheirOwnRefusal)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";

    if (! hasSharedMemoryExtension())
        GTEST_SKIP() << "the server has no MIT-SHM extension";

    constexpr int libraries = 3, rounds = 150;
    Display* displays[libraries] {};

    for (int i = 0; i < libraries; ++i)
    {
        displays[i] = XErrorTrap::openDisplay();
        ASSERT_NE (displays[i], nullptr);
        libraryConnections[i] = displays[i];
        libraryRefusals[i] = 0;
        libraryMisplaced[i] = 0;
    }

    const auto host = XSetErrorHandler (&countProcessError);
    errorsSeenByProcessHandler = 0;
    std::atomic<int> ready { 0 }, frameworkMissed { 0 };

    auto library = [&] (int index)
    {
        auto segment = makeGoneSegment();
        ++ready;

        while (ready.load() < libraries + 1)
            std::this_thread::yield();

        for (int round = 0; round < rounds; ++round)
        {
            XErrorTrap trap (displays[index]);
            const XErrorTrap::SharedMemoryProbe probe (displays[index], XErrorTrap::SharedMemoryProbe::Refusal::toLibrary);
            probeAsALibrary (displays[index], index, segment);
        }
    };

    // The framework's attach, which learns of a refusal from its result, on a connection of its own.
    auto framework = [&]
    {
        auto* display = XErrorTrap::openDisplay();
        auto segment = makeGoneSegment();
        ++ready;

        while (ready.load() < libraries + 1)
            std::this_thread::yield();

        for (int round = 0; round < rounds; ++round)
        {
            const XErrorTrap::SharedMemoryProbe probe (display, XErrorTrap::SharedMemoryProbe::Refusal::toTraps);
            XErrorTrap trap (display);
            XShmAttach (display, &segment);
            frameworkMissed += trap.syncAndCheck() ? 0 : 1;
        }

        XCloseDisplay (display);
    };

    std::vector<std::thread> threads;

    for (int i = 0; i < libraries; ++i)
        threads.emplace_back (library, i);

    threads.emplace_back (framework);

    for (auto& thread : threads)
        thread.join();

    const auto handlerAfter = XSetErrorHandler (host);

    for (int i = 0; i < libraries; ++i)
    {
        EXPECT_EQ (libraryRefusals[i].load(), rounds) << "library " << i << " missed refusals of its own";
        EXPECT_EQ (libraryMisplaced[i].load(), 0) << "library " << i << " heard another's refusal";
        libraryConnections[i] = nullptr;
        XCloseDisplay (displays[i]);
    }

    EXPECT_EQ (frameworkMissed.load(), 0) << "the framework's attach did not learn of the refusal";
    EXPECT_EQ (errorsSeenByProcessHandler.load(), 0) << "a refusal reached the host's handler";
    EXPECT_EQ (handlerAfter, &countProcessError) << "the host's handler was not put back";
}

// The framework closes its connection with the connection locked, while other threads open
// connections, keep their errors and read errors of theirs. A new connection, even at an address
// that a kept one had, starts afresh; and nothing deadlocks (ThreadSanitizer reports any lock
// inversion).
TEST (XErrorTrap, ConnectionsClosedWithTheirLockHeldLeaveNothingBehindWhileOthersAreSetUp)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    constexpr int rounds = 40;
    std::atomic<int> unopened { 0 }, keptFromBefore { 0 }, notKept { 0 }, missed { 0 };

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

            keptFromBefore += XErrorTrap::keepsErrorsOf (display) ? 1 : 0;
            XErrorTrap::keepErrorsOf (display);
            notKept += XErrorTrap::keepsErrorsOf (display) ? 0 : 1;
            XLockDisplay (display);
            XCloseDisplay (display);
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
    EXPECT_EQ (keptFromBefore.load(), 0) << "a new connection took on a closed one's setting";
    EXPECT_EQ (notKept.load(), 0);
    EXPECT_EQ (missed.load(), 0);
}
