#pragma once

namespace auralumen
{

/** Makes the framework's own X connection keep its errors, as ours do (XErrorTrap): inside a
    plug-in the framework leaves them to the host's handler, and it makes requests on windows
    that the host may already have destroyed (its focus and property handling while a window
    goes). Any thread; calling it again changes nothing. */
void keepFrameworkXErrors();

} // namespace auralumen
