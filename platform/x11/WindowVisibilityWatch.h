#pragma once

#include "platform/x11/NativeWindow.h"

namespace auralumen
{

/**
    Follows whether a window of the X server can be seen: it and every window above it are
    mapped. A host hides a plug-in's window by unmapping its own top-level window, and a window
    manager minimises a window by unmapping it or the frame it put around it; both show here.

    The answer comes from the server's structure events about the window and its ancestors,
    which the window layer's connection reads without waiting: asking costs no round trip.
    Starting a watch asks the server about the window's ancestry once, and so does a change of
    it (a window manager reparenting a top-level window into its frame). Watches of windows
    with common ancestors share what is known of them.

    Any thread. Without an X server every window counts as visible.
*/
class WindowVisibilityWatch
{
public:
    explicit WindowVisibilityWatch (HWND window);
    ~WindowVisibilityWatch();

    HWND getWindow() const noexcept   { return window; }

    /** Whether the window and all its ancestors are mapped, from the events that have arrived
        so far. False once the window has been destroyed. */
    bool isVisible() const;

private:
    HWND window;

    WindowVisibilityWatch (const WindowVisibilityWatch&) = delete;
    WindowVisibilityWatch& operator= (const WindowVisibilityWatch&) = delete;
};

} // namespace auralumen
