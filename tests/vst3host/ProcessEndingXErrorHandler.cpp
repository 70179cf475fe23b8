/*
 * Installs a process-wide Xlib error handler that counts errors on registered connections and ends
 * the process at once on an error from any other connection. Registered connections sit in a fixed
 * table of atomic slots. This lets the handler run on any thread while it only reads atomics and
 * formats into a stack buffer. The constructor claims the single global installation and records
 * the previous handler. The destructor puts that handler back only if this one is still current.
 */
#include "ProcessEndingXErrorHandler.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <unistd.h>

namespace auralumen::vst3host
{
    namespace
    {
        // Read by whichever thread meets an error, so nothing here allocates or locks.
        struct OwnConnection
        {
            // Null marks a free slot, which addOwnConnection claims by compare-exchange from null.
            std::atomic<Display*> display { nullptr };
            std::atomic<int> errors { 0 };
        };

        // With a fixed size, a ninth registration hits the assert in addOwnConnection.
        std::array<OwnConnection, 8> ownConnections;
        std::atomic<bool> installed { false };

        const char* coreErrorName (int code)
        {
            static const char* const names[] = { "Success", "BadRequest", "BadValue", "BadWindow", "BadPixmap",
                                                 "BadAtom", "BadCursor", "BadFont", "BadMatch", "BadDrawable",
                                                 "BadAccess", "BadAlloc", "BadColor", "BadGC", "BadIDChoice",
                                                 "BadName", "BadLength", "BadImplementation" };

            // Core protocol codes 0 to 17 get a name; any other code, e.g. 150, prints as
            // "extension error".
            return code >= 0 && code < (int) (sizeof (names) / sizeof (names[0])) ? names[code] : "extension error";
        }

        OwnConnection* findOwn (Display* display)
        {
            for (auto& own : ownConnections)
                if (own.display.load() == display)
                    return &own;

            return nullptr;
        }

        // Run at both ends, so slots and counts never carry over from one installation to the
        // next.
        void forgetOwnConnections()
        {
            for (auto& own : ownConnections)
            {
                own.display = nullptr;
                own.errors = 0;
            }
        }
    }

    ProcessEndingXErrorHandler::ProcessEndingXErrorHandler()
    {
        // exchange returns the earlier flag, so a second live instance trips the assert.
        [[maybe_unused]] const auto wasInstalled = installed.exchange (true);
        assert (! wasInstalled);

        forgetOwnConnections();
        // XSetErrorHandler returns the handler it replaces, which the destructor restores.
        previousHandler = XSetErrorHandler (&ProcessEndingXErrorHandler::handleError);
    }

    ProcessEndingXErrorHandler::~ProcessEndingXErrorHandler()
    {
        // If other code replaced this handler, restoring the old one would drop theirs.
        if (isStillInstalled())
            XSetErrorHandler (previousHandler);

        forgetOwnConnections();

        installed = false;
    }

    void ProcessEndingXErrorHandler::addOwnConnection (Display* display)
    {
        for (auto& own : ownConnections)
        {
            Display* empty = nullptr;

            // Only a free slot can be claimed, even while the handler reads concurrently. Adding a
            // display twice takes two slots, and findOwn then counts errors in the first.
            if (own.display.compare_exchange_strong (empty, display))
            {
                own.errors = 0;
                return;
            }
        }

        assert (false && "too many connections");
    }

    void ProcessEndingXErrorHandler::removeOwnConnection (Display* display)
    {
        for (auto& own : ownConnections)
        {
            auto expected = display;
            // Clears every slot holding this display, including duplicates. Its count stays until
            // addOwnConnection claims the slot again.
            own.display.compare_exchange_strong (expected, nullptr);
        }
    }

    bool ProcessEndingXErrorHandler::isStillInstalled() const
    {
        // Xlib has no getter for the handler, so this sets ours and puts the returned one back if
        // it was not ours.
        const auto current = XSetErrorHandler (&ProcessEndingXErrorHandler::handleError);

        if (current != &ProcessEndingXErrorHandler::handleError)
            XSetErrorHandler (current);

        return current == &ProcessEndingXErrorHandler::handleError;
    }

    int ProcessEndingXErrorHandler::getErrorCount (Display* display) const
    {
        const auto* own = findOwn (display);
        // A connection that is not registered reports 0.
        return own != nullptr ? own->errors.load() : 0;
    }

    int ProcessEndingXErrorHandler::handleError (Display* display, XErrorEvent* event)
    {
        if (auto* own = findOwn (display))
        {
            ++own->errors;
            // Only counted; Xlib then carries on as after any handled error.
            return 0;
        }

        // A stack buffer, snprintf, write and _exit avoid the heap and stdio. _exit also skips
        // destructors and atexit handlers on whatever thread hit the error.
        char text[256];
        const auto length = std::snprintf (text, sizeof (text),
                                           "X error %d (%s), request %d.%d, resource 0x%lx, on connection %p, which is "
                                           "none of the host's: the host ends (status %d)\n",
                                           (int) event->error_code, coreErrorName (event->error_code),
                                           (int) event->request_code, (int) event->minor_code, event->resourceid,
                                           static_cast<void*> (display), exitStatus);

        // If formatting fails, nothing is printed, but the process still ends.
        if (length > 0)
        {
            [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, (size_t) length);
        }

        ::_exit (exitStatus);
    }
}
