#pragma once

#include <X11/Xlib.h>

namespace auralumen
{

/** The window layer's own connection, open for the life of the process (X destroys a
    connection's windows when it closes); null without an X server. */
Display* getWindowLayerDisplay();

} // namespace auralumen
