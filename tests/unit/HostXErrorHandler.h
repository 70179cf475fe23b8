#pragma once

// The process-wide X error handler of a GTK host, for tests that play the host of the editor.

#include <X11/Xlib.h>

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>

namespace auralumen::testing
{

/** Xlib has one error handler for the whole process, and a host installs its own: GTK's prints
    the error and ends the process. While this object lives the test process does the same for
    every X error of a connection that the test did not register as its own, the plug-in's and
    the framework's included. Errors of the test's own connections (its host windows, its
    observers) are ignored, as a host traps its own.

    Made before the plug-in, as a host's handler is there before it loads one. */
class HostXErrorHandler
{
public:
    /** The status the process ends with: ctest shows it, and no other failure ends with it. */
    static constexpr int exitStatus = 86;

    HostXErrorHandler()
    {
        for (auto& slot : slots)
            slot.store (nullptr);

        previous = XSetErrorHandler (&handleError);
    }

    ~HostXErrorHandler()
    {
        // A handler that someone installed meanwhile stays.
        if (const auto current = XSetErrorHandler (previous); current != &handleError)
            XSetErrorHandler (current);

        for (auto& slot : slots)
            slot.store (nullptr);
    }

    /** Marks a connection of the test's own (false when there is no room left). */
    static bool addOwnConnection (Display* display)
    {
        for (size_t i = 0; i < slots.size(); ++i)
        {
            Display* empty = nullptr;

            if (slots[i].compare_exchange_strong (empty, display))
            {
                ownErrors[i] = 0;
                return true;
            }
        }

        return false;
    }

    /** Forgets a connection before it is closed: Xlib may give its address to the next one. */
    static void removeOwnConnection (Display* display)
    {
        for (auto& slot : slots)
        {
            auto expected = display;
            slot.compare_exchange_strong (expected, nullptr);
        }
    }

    /** Opens a connection of the test's own, closed (and forgotten) with the pointer. */
    static std::unique_ptr<Display, void (*) (Display*)> openOwnConnection()
    {
        auto* display = XOpenDisplay (nullptr);

        if (display != nullptr)
            addOwnConnection (display);

        return { display, [] (Display* d)
                 {
                     removeOwnConnection (d);
                     XCloseDisplay (d);
                 } };
    }

    /** How many errors a connection of the test's own has had. */
    int getErrorCount (Display* display) const
    {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].load() == display)
                return ownErrors[i].load();

        return 0;
    }

    /** False once something else has replaced this handler. */
    bool isStillInstalled() const
    {
        const auto current = XSetErrorHandler (&handleError);

        if (current != &handleError)
            XSetErrorHandler (current);

        return current == &handleError;
    }

    HostXErrorHandler (const HostXErrorHandler&) = delete;
    HostXErrorHandler& operator= (const HostXErrorHandler&) = delete;

private:
    static int handleError (Display* display, XErrorEvent* event)
    {
        for (size_t i = 0; i < slots.size(); ++i)
        {
            if (slots[i].load() == display)
            {
                ++ownErrors[i];
                return 0;
            }
        }

        char errorText[128] = {};
        char requestName[128] = {};
        char requestNumber[16] = {};
        char threadName[32] = {};
        XGetErrorText (display, event->error_code, errorText, sizeof (errorText));
        std::snprintf (requestNumber, sizeof (requestNumber), "%d", event->request_code);
        XGetErrorDatabaseText (display, "XRequest", requestNumber, event->request_code >= 128 ? "an extension's" : "?",
                               requestName, sizeof (requestName));
        pthread_getname_np (pthread_self(), threadName, sizeof (threadName));

        std::fprintf (stderr,
                      "The host received an X Window System error of a connection it did not open: %s (error code %d), "
                      "request code %d (%s), minor code %d, resource id 0x%lx, serial %lu, Display %p (connection %d), "
                      "thread \"%s\". The host exits with status %d.\n",
                      errorText, event->error_code, event->request_code, requestName, event->minor_code,
                      event->resourceid, event->serial, static_cast<void*> (display), ConnectionNumber (display),
                      threadName, exitStatus);
        std::fflush (stderr);
        _exit (exitStatus);
    }

    // The handler is a plain function, so the connections are the process's.
    static inline std::array<std::atomic<Display*>, 16> slots {};
    static inline std::array<std::atomic<int>, 16> ownErrors {};

    int (*previous) (Display*, XErrorEvent*) = nullptr;
};

} // namespace auralumen::testing
