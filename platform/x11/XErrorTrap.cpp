#include "platform/x11/XErrorTrap.h"

namespace auralumen
{

namespace
{
    XErrorTrap* innermostTrap = nullptr;
}

XErrorTrap::XErrorTrap (Display* d)
    : display (d), previousTrap (innermostTrap)
{
    innermostTrap = this;
    previousHandler = XSetErrorHandler (&XErrorTrap::handleError);
}

XErrorTrap::~XErrorTrap()
{
    // Errors still on their way belong to this trap's requests; wait for them only when
    // requests are outstanding.
    if (XLastKnownRequestProcessed (display) + 1 < XNextRequest (display))
        XSync (display, False);

    XSetErrorHandler (previousHandler);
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

    // Not ours: hand it to whoever was there before the outermost trap.
    auto* outermost = innermostTrap;

    while (outermost != nullptr && outermost->previousTrap != nullptr)
        outermost = outermost->previousTrap;

    if (outermost != nullptr && outermost->previousHandler != nullptr)
        return outermost->previousHandler (d, event);

    return 0;
}

} // namespace auralumen
