#pragma once

#include "platform/x11/WindowVisibilityWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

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

/**
    Whether anyone can see a component: it is on screen as isOnScreen() has it, and its desktop
    window is mapped together with every window above it. A window minimised by the window
    manager, or inside a host's window that the host has hidden, cannot be seen.

    The window's state comes from the server's map and window-state events
    (WindowVisibilityWatch), so asking at every tick costs no round trip; only a new desktop
    window does, or a window manager marking a window minimised or restored. Message thread.
*/
class ComponentVisibility
{
public:
    explicit ComponentVisibility (const juce::Component& componentToWatch) : component (componentToWatch) {}

    bool canBeSeen();

private:
    const juce::Component& component;
    std::unique_ptr<WindowVisibilityWatch> watch;

    JUCE_DECLARE_NON_COPYABLE (ComponentVisibility)
};

} // namespace auralumen
