#pragma once

namespace auralumen
{

/** Makes the framework's own X connection keep its errors, as ours do (XErrorTrap): inside a
    plug-in the framework leaves them to the host's handler, and it makes requests on windows
    that the host may already have destroyed (its focus and property handling while a window
    goes).

    The connection is claimed as the framework opens it, from the program's first moment: the
    framework probes shared memory as it sets up its display, and the message thread reads the
    late answers of that probe before any code of ours runs. So in a plug-in the framework's
    attach requests are made in turn with the other probes and learn a refusal from their result,
    and its swaps of the process's error handler stay its own: the host's handler never sees a
    framework error and is never replaced.

    This call makes sure of it for a connection opened before (where Xlib offers no hook at its
    opening). Any thread; calling it again changes nothing. */
void keepFrameworkXErrors();

} // namespace auralumen
