#include "platform/x11/XErrorTrap.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#include <X11/extensions/shmproto.h>

// Xlib's own hook inside XOpenDisplay: it gives a new connection its lock once the connection is
// set up and before its first request. Xlib sets it when it is made thread-safe, which libX11
// does as it loads since 1.8. It is the one moment at which a connection that other code opens
// (the framework's, inside its display setup, which probes shared memory straight away) can be
// made to keep its errors before any of them is read.
extern "C" int (*_XInitDisplayLock_fn) (Display*);

namespace auralumen
{

struct XErrorTrapCatcher
{
    // Xlib asks a connection's own error converter before the process's handler, for errors
    // of requests with and without a reply alike; returning False ends the error here, True
    // hands it on. Called with the connection locked: it must not make requests.
    static Bool catchError (Display* display, XErrorEvent* event, xError*);

    // For a connection that is being opened, which no other code can use yet: no lock.
    static void installOnNewConnection (Display* display)
    {
        using Converter = Bool (*) (Display*, XErrorEvent*, xError*);
        constexpr int codeCount = 256;

        auto* converters = static_cast<Converter*> (std::malloc (codeCount * sizeof (Converter)));

        if (converters == nullptr)
            return;

        for (int code = 0; code < codeCount; ++code)
            converters[code] = &catchError;

        // Xlib frees the table with the connection.
        std::free (display->error_vec);
        display->error_vec = converters;
    }
};

namespace
{
    thread_local XErrorTrap* innermostTrap = nullptr;
    thread_local bool openingOurs = false;

    std::atomic<bool (*)()> openingClaimer { nullptr };

    // Only one probe at a time: libraries set their handler around their request and put back the
    // one they found, so two at once on two threads could put the host's back under the other.
    std::mutex probeLock;
    std::atomic<Display*> probingDisplay { nullptr };
    std::atomic<int> probingOpcode { 0 };

    int (*lockInitialiserBefore) (Display*) = nullptr;

    int initialiseLockAndClaim (Display* display)
    {
        if (lockInitialiserBefore != nullptr)
            if (const int result = lockInitialiserBefore (display); result != 0)
                return result;

        const auto claimer = openingClaimer.load();

        if (openingOurs || (claimer != nullptr && claimer()))
            XErrorTrapCatcher::installOnNewConnection (display);

        return 0;
    }

    void hookConnectionOpening()
    {
        static std::once_flag once;

        std::call_once (once, []
        {
            lockInitialiserBefore = _XInitDisplayLock_fn;
            _XInitDisplayLock_fn = &initialiseLockAndClaim;

            // The hook stays in Xlib's hands, and another copy of this code (a second plug-in
            // format) may chain to it: the code it points at must stay loaded.
            Dl_info info {};

            if (dladdr (reinterpret_cast<void*> (&initialiseLockAndClaim), &info) != 0 && info.dli_fname != nullptr)
                dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        });
    }

    // From the program's start: the framework may open its connection before any code of ours runs.
    struct HookAtLoad
    {
        HookAtLoad()   { hookConnectionOpening(); }

        ~HookAtLoad()
        {
            if (_XInitDisplayLock_fn == &initialiseLockAndClaim)
                _XInitDisplayLock_fn = lockInitialiserBefore;
        }
    };

    const HookAtLoad hookAtLoad;
}

Bool XErrorTrapCatcher::catchError (Display* display, XErrorEvent* event, xError*)
{
    if (display == probingDisplay.load() && event->request_code == probingOpcode.load()
        && event->minor_code == X_ShmAttach)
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

//==============================================================================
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

Display* XErrorTrap::openDisplay()
{
    hookConnectionOpening();

    openingOurs = true;
    auto* display = XOpenDisplay (nullptr);
    openingOurs = false;

    // Where Xlib is not thread-safe it has no hook to catch the opening with.
    keepErrorsOf (display);
    return display;
}

void XErrorTrap::keepErrorsOf (Display* display)
{
    if (display == nullptr || keepsErrorsOf (display))
        return;

    // Every error code: the core protocol's and those of the extensions (GLX, MIT-SHM...).
    for (int code = 1; code < 256; ++code)
        XESetWireToError (display, code, &XErrorTrapCatcher::catchError);
}

bool XErrorTrap::keepsErrorsOf (Display* display)
{
    if (display == nullptr)
        return false;

    XLockDisplay (display);
    const bool kept = display->error_vec != nullptr && display->error_vec[BadRequest] == &XErrorTrapCatcher::catchError;
    XUnlockDisplay (display);
    return kept;
}

void XErrorTrap::claimConnectionsAsTheyOpen (bool (*claimer)())
{
    openingClaimer = claimer;
    hookConnectionOpening();
}

//==============================================================================
XErrorTrap::SharedMemoryProbe::SharedMemoryProbe (Display* display, Refusal refusal)
{
    probeLock.lock();

    if (refusal != Refusal::toLibrary || display == nullptr)
        return;

    int opcode = 0, firstEvent = 0, firstError = 0;

    if (! XQueryExtension (display, "MIT-SHM", &opcode, &firstEvent, &firstError))
        return;

    probingOpcode = opcode;
    probingDisplay = display;
    marked = true;
}

XErrorTrap::SharedMemoryProbe::~SharedMemoryProbe()
{
    if (marked)
    {
        probingDisplay = nullptr;
        probingOpcode = 0;
    }

    probeLock.unlock();
}

} // namespace auralumen
