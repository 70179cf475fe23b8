#include "platform/x11/XErrorTrap.h"

#include <algorithm>
#include <mutex>
#include <vector>

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#include <X11/extensions/shmproto.h>

namespace auralumen
{

namespace
{
    struct KeptConnection
    {
        Display* display;
        int sharedMemoryOpcode;   // the MIT-SHM extension's major opcode, 0 without it
    };

    // Never held while Xlib locks a display: Xlib calls forgetConnection, and the converter,
    // with the display locked.
    std::mutex keptLock;
    std::vector<KeptConnection> keptConnections;

    thread_local XErrorTrap* innermostTrap = nullptr;

    std::vector<KeptConnection>::iterator findKept (Display* display)
    {
        return std::find_if (keptConnections.begin(), keptConnections.end(),
                             [display] (const KeptConnection& c) { return c.display == display; });
    }

    // A closed connection's address may come back for a new one, which must be set up again.
    int forgetConnection (Display* display, XExtCodes*)
    {
        const std::lock_guard<std::mutex> lock (keptLock);

        if (const auto kept = findKept (display); kept != keptConnections.end())
            keptConnections.erase (kept);

        return 0;
    }

    // A server that cannot attach the client's shared memory (another machine's, or one in an
    // IPC namespace of its own) refuses the attach request. That refusal is how libraries learn
    // to do without shared memory, each with a process handler of its own set around the request
    // (Mesa's software GLX, the framework): it must reach that handler.
    bool isRefusedSharedMemoryAttach (Display* display, const XErrorEvent& event)
    {
        const std::lock_guard<std::mutex> lock (keptLock);
        const auto kept = findKept (display);

        return kept != keptConnections.end() && kept->sharedMemoryOpcode != 0
            && event.request_code == kept->sharedMemoryOpcode && event.minor_code == X_ShmAttach;
    }
}

struct XErrorTrapCatcher
{
    // Xlib asks a connection's own error converter before the process's handler, for errors
    // of requests with and without a reply alike; returning False ends the error here, True
    // hands it on. Called with the connection locked: it must not make requests.
    static Bool catchError (Display* display, XErrorEvent* event, xError*)
    {
        if (isRefusedSharedMemoryAttach (display, *event))
            return True;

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
    if (display == nullptr || keepsErrorsOf (display))
        return;

    // Two threads may set up one connection at once: each adds a close hook and the same
    // converters, and the connection is listed once.
    auto* codes = XAddExtension (display);

    // Without a close hook an entry would outlive the connection, and a later one at the same
    // address would count as set up.
    if (codes == nullptr)
        return;

    XESetCloseDisplay (display, codes->extension, &forgetConnection);

    // Every error code: the core protocol's and those of the extensions (GLX, MIT-SHM...). Before
    // the first round trip, which reads errors still on their way.
    for (int code = 1; code < 256; ++code)
        XESetWireToError (display, code, &XErrorTrapCatcher::catchError);

    int sharedMemoryOpcode = 0, firstEvent = 0, firstError = 0;

    if (! XQueryExtension (display, "MIT-SHM", &sharedMemoryOpcode, &firstEvent, &firstError))
        sharedMemoryOpcode = 0;

    const std::lock_guard<std::mutex> lock (keptLock);

    if (findKept (display) == keptConnections.end())
        keptConnections.push_back ({ display, sharedMemoryOpcode });
}

bool XErrorTrap::keepsErrorsOf (Display* display)
{
    const std::lock_guard<std::mutex> lock (keptLock);
    return findKept (display) != keptConnections.end();
}

} // namespace auralumen
