#include "platform/x11/XErrorTrap.h"

#include <algorithm>
#include <mutex>
#include <vector>

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace auralumen
{

namespace
{
    std::mutex keptLock;
    std::vector<Display*> keptConnections;

    thread_local XErrorTrap* innermostTrap = nullptr;

    // A closed connection's address may come back for a new one, which must be set up again.
    int forgetConnection (Display* display, XExtCodes*)
    {
        const std::lock_guard<std::mutex> lock (keptLock);
        keptConnections.erase (std::remove (keptConnections.begin(), keptConnections.end(), display), keptConnections.end());
        return 0;
    }
}

struct XErrorTrapCatcher
{
    // Xlib asks a connection's own error converter before the process's handler, for errors
    // of requests with and without a reply alike; returning False ends the error here. Called
    // with the connection locked: it must not make requests.
    static Bool catchError (Display* display, XErrorEvent* event, xError*)
    {
        for (auto* trap = innermostTrap; trap != nullptr; trap = trap->previousTrap)
        {
            if (trap->display == display)
            {
                trap->caught (event->error_code);
                break;
            }
        }

        return False;
    }
};

XErrorTrap::XErrorTrap (Display* d)
    : display (d), previousTrap (innermostTrap)
{
    keepErrorsOf (display);
    innermostTrap = this;
}

XErrorTrap::~XErrorTrap()
{
    // Errors still on their way belong to this trap's requests; wait for them only when
    // requests are outstanding.
    if (XLastKnownRequestProcessed (display) + 1 < XNextRequest (display))
        XSync (display, False);

    innermostTrap = previousTrap;
}

bool XErrorTrap::syncAndCheck()
{
    XSync (display, False);
    const bool failed = errorCode != 0;
    errorCode = 0;
    return failed;
}

void XErrorTrap::caught (int code) noexcept
{
    if (errorCode == 0)
        errorCode = code;
}

void XErrorTrap::keepErrorsOf (Display* display)
{
    if (display == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (keptLock);

    if (std::find (keptConnections.begin(), keptConnections.end(), display) != keptConnections.end())
        return;

    keptConnections.push_back (display);

    if (auto* codes = XAddExtension (display))
        XESetCloseDisplay (display, codes->extension, &forgetConnection);

    // Every error code: the core protocol's and those of the extensions (GLX, MIT-SHM...).
    for (int code = 1; code < 256; ++code)
        XESetWireToError (display, code, &XErrorTrapCatcher::catchError);
}

bool XErrorTrap::keepsErrorsOf (Display* display)
{
    const std::lock_guard<std::mutex> lock (keptLock);
    return std::find (keptConnections.begin(), keptConnections.end(), display) != keptConnections.end();
}

} // namespace auralumen
