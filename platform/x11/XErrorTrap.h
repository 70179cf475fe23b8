#pragma once

#include <X11/Xlib.h>

namespace auralumen
{

/** Catches the X errors of one display connection while it lives, so that a window that
    vanished under us becomes a result code instead of Xlib's default handler ending the
    process. Errors of other connections go on to the handler that was installed before.
    Message thread only; traps may nest. */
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
    int (*previousHandler) (Display*, XErrorEvent*);
    int errorCode = 0;

    XErrorTrap (const XErrorTrap&) = delete;
    XErrorTrap& operator= (const XErrorTrap&) = delete;
};

} // namespace auralumen
