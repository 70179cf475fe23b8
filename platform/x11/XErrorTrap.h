#pragma once

#include <X11/Xlib.h>

namespace auralumen
{

/** Catches the X errors of one display connection while it lives, so that a window that
    vanished under us becomes a result code instead of Xlib's default handler ending the
    process. Errors of other connections go on to the handler that was installed before
    the first trap. Traps may nest, and threads may hold traps at the same time as long as
    each connection is used by one thread: an error is handed to the traps of the thread
    that reads it. */
class XErrorTrap
{
public:
    explicit XErrorTrap (Display* display);
    ~XErrorTrap();

    /** Waits for the server to answer everything sent so far, then tells whether any
        request failed since the trap was set (or since the last call). */
    bool syncAndCheck();

    /** The first error code caught, 0 when none. */
    int getErrorCode() const noexcept   { return errorCode; }

private:
    static int handleError (Display*, XErrorEvent*);

    Display* display;
    XErrorTrap* previousTrap;
    int errorCode = 0;

    XErrorTrap (const XErrorTrap&) = delete;
    XErrorTrap& operator= (const XErrorTrap&) = delete;
};

} // namespace auralumen
