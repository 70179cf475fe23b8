#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace auralumen
{

/** Whether a component and all its parents are visible on a desktop window: what the
    previews ask at every tick and paint. Unlike the framework's isShowing() it asks the
    window system nothing. On X11 that question (is the window minimised?) is a round trip,
    and the input events that arrive meanwhile are read into Xlib's own queue, where the
    framework's event loop, which waits for the connection to become readable, does not see
    them until more arrive; asked many times a second, it keeps clicks waiting for seconds.
    A minimised window counts as on screen. */
bool isOnScreen (const juce::Component& component);

} // namespace auralumen
