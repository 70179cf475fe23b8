#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace auralumen::testing
{

/** Whether the server of a connection attaches a shared-memory segment of this process: one that
    runs on another machine, or in an IPC namespace of its own, refuses. Sets a process handler of
    its own around the request, as the libraries that ask do. */
inline bool serverAttachesSharedMemory (Display* display)
{
    static int refusal = 0;
    refusal = 0;

    XShmSegmentInfo segment {};
    segment.shmid = shmget (IPC_PRIVATE, 4096, IPC_CREAT | 0600);

    if (segment.shmid < 0)
        return false;

    segment.shmaddr = static_cast<char*> (shmat (segment.shmid, nullptr, 0));
    XSync (display, False);
    const auto previous = XSetErrorHandler ([] (Display*, XErrorEvent* e) { refusal = e->error_code; return 0; });
    XShmAttach (display, &segment);
    XSync (display, False);

    if (refusal == 0)
    {
        XShmDetach (display, &segment);
        XSync (display, False);
    }

    XSetErrorHandler (previous);
    shmdt (segment.shmaddr);
    shmctl (segment.shmid, IPC_RMID, nullptr);
    return refusal == 0;
}

} // namespace auralumen::testing
