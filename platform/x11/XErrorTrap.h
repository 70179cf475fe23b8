#pragma once

#include <X11/Xlib.h>

namespace auralumen
{

/** X errors of the connections that this program opens itself.

    Xlib gives every X error to one handler for the whole process, and inside a plug-in that
    handler is the host's: a GTK host ends the process on any error it does not expect, such
    as a request on a window that the host has just destroyed. So each of our connections
    keeps its errors (keepErrorsOf): they never reach the process's handler, whichever thread
    makes the request and whenever a window goes. The process's handler itself is never
    touched, since swapping it would race with a host that swaps it too.

    A trap catches the errors of one connection while it lives, so that a window that vanished
    under us becomes a result code. Traps may nest, and threads may hold traps at the same time
    as long as each connection is used by one thread: an error goes to the innermost trap of
    the thread that reads it. An error that no trap waits for is dropped.

    One error goes on to the process's handler all the same: the server's refusal to attach
    the client's shared memory (MIT-SHM). Libraries ask the server that way whether they can
    share memory with it, each with a handler of its own set around the request (Mesa's
    software GLX, the framework); no other code of ours attaches any.
*/
class XErrorTrap
{
public:
    /** Also makes the connection keep its errors. */
    explicit XErrorTrap (Display* display);
    ~XErrorTrap();

    /** Waits for the server to answer everything sent so far, then tells whether any
        request failed since the trap was set (or since the last call). */
    bool syncAndCheck();

    /** The first error code caught, 0 when none. */
    int getErrorCode() const noexcept   { return errorCode; }

    /** From now until the connection closes, its X errors go to its traps or nowhere, never
        to the process's error handler. Any thread; calling it again changes nothing. */
    static void keepErrorsOf (Display* display);

    /** Whether keepErrorsOf was called for this connection while it is open. */
    static bool keepsErrorsOf (Display* display);

private:
    friend struct XErrorTrapCatcher;
    void caught (int code) noexcept;

    Display* display;
    XErrorTrap* previousTrap;
    int errorCode = 0;

    XErrorTrap (const XErrorTrap&) = delete;
    XErrorTrap& operator= (const XErrorTrap&) = delete;
};

} // namespace auralumen
