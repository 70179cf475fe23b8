#include "platform/x11/XErrorTrap.h"

#include <mutex>

namespace auralumen
{

namespace
{
    // Xlib has one error handler for the whole process: it is ours while any thread holds
    // a trap, and the one found before the first trap otherwise.
    std::mutex handlerLock;
    int trapsAlive = 0;
    int (*handlerBeforeTraps) (Display*, XErrorEvent*) = nullptr;

    thread_local XErrorTrap* innermostTrap = nullptr;
}

XErrorTrap::XErrorTrap (Display* d)
    : display (d), previousTrap (innermostTrap)
{
    innermostTrap = this;

    const std::lock_guard<std::mutex> lock (handlerLock);

    if (trapsAlive++ == 0)
        handlerBeforeTraps = XSetErrorHandler (&XErrorTrap::handleError);
}

XErrorTrap::~XErrorTrap()
{
    // Errors still on their way belong to this trap's requests; wait for them only when
    // requests are outstanding.
    if (XLastKnownRequestProcessed (display) + 1 < XNextRequest (display))
        XSync (display, False);

    {
        const std::lock_guard<std::mutex> lock (handlerLock);

        // A handler that someone installed while traps lived stays.
        if (--trapsAlive == 0)
            if (const auto current = XSetErrorHandler (handlerBeforeTraps); current != &XErrorTrap::handleError)
                XSetErrorHandler (current);
    }

    innermostTrap = previousTrap;
}

bool XErrorTrap::syncAndCheck()
{
    XSync (display, False);
    const bool failed = errorCode != 0;
    errorCode = 0;
    return failed;
}

int XErrorTrap::handleError (Display* d, XErrorEvent* event)
{
    for (auto* trap = innermostTrap; trap != nullptr; trap = trap->previousTrap)
    {
        if (trap->display == d)
        {
            if (trap->errorCode == 0)
                trap->errorCode = event->error_code;

            return 0;
        }
    }

    // Not ours: the handler stays installed while any trap lives, so the earlier one is
    // still the one to ask.
    int (*earlier) (Display*, XErrorEvent*) = nullptr;

    {
        const std::lock_guard<std::mutex> lock (handlerLock);
        earlier = handlerBeforeTraps;
    }

    return earlier != nullptr ? earlier (d, event) : 0;
}

} // namespace auralumen
