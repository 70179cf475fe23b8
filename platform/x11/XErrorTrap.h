#pragma once

#include <X11/Xlib.h>

namespace auralumen
{

/** X errors of the connections that this program opens.

    Xlib gives every X error to one handler for the whole process, and inside a plug-in that
    handler is the host's: a GTK host ends the process on any error it does not expect, such
    as a request on a window that the host has just destroyed. So each of our connections
    keeps its errors: they never reach the process's handler, whichever thread makes the
    request and whenever a window goes. The process's handler itself is never touched, since
    swapping it would race with a host that swaps it too.

    A connection keeps its errors from the moment it opens, before its first request: ours
    (openDisplay), and those that code of this program opens without asking us, which a
    claimer recognises as they open (claimConnectionsAsTheyOpen: the framework's). keepErrorsOf
    does the same for a connection that is already open.

    A trap catches the errors of one connection while it lives, so that a window that vanished
    under us becomes a result code. Traps may nest, and threads may hold traps at the same time
    as long as each connection is used by one thread: an error goes to the innermost trap of
    the thread that reads it. An error that no trap waits for is dropped.

    One error may go on to the process's handler: the server's refusal to attach the client's
    shared memory (MIT-SHM), while a library's probe on that connection is under way
    (SharedMemoryProbe). Libraries learn that way to do without shared memory, each with a
    handler of its own set around the request.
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

    /** Opens a connection to the default display that keeps its errors from its first
        request on; null without an X server. */
    static Display* openDisplay();

    /** From now until the connection closes, its X errors go to its traps or nowhere, never
        to the process's error handler. Any thread; calling it again changes nothing. */
    static void keepErrorsOf (Display* display);

    /** Whether the open connection keeps its errors. */
    static bool keepsErrorsOf (Display* display);

    /** Some code of this program opens a connection without asking us (the framework, its
        own). The claimer is asked inside XOpenDisplay, on the opening thread, before the
        connection's first request, for every connection that the process opens; one that it
        claims keeps its errors from then on. It must not use the connection. One claimer,
        set before such a connection opens (as the program loads). */
    static void claimConnectionsAsTheyOpen (bool (*claimer)());

    //==============================================================================
    /** Asks of the server whether it attaches the client's shared memory are made one at a
        time in the process, each inside one of these: a second waits for the first.

        With Refusal::toLibrary, a library asks on this thread and connection, with a handler
        of its own set around its request (Mesa's software GLX, when it first puts a drawable's
        image): a refusal goes on to the process's handler, that is the library's, since no
        other probe of ours swaps it meanwhile. With Refusal::toTraps the asker learns of a
        refusal from a trap, as of any other error.
    */
    class SharedMemoryProbe
    {
    public:
        enum class Refusal { toLibrary, toTraps };

        SharedMemoryProbe (Display* display, Refusal refusal);
        ~SharedMemoryProbe();

    private:
        bool marked = false;

        SharedMemoryProbe (const SharedMemoryProbe&) = delete;
        SharedMemoryProbe& operator= (const SharedMemoryProbe&) = delete;
    };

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
