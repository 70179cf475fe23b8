#pragma once

#include "platform/x11/NativeWindow.h"

namespace auralumen
{

/**
    Follows whether a window of the X server can be seen: it and every window above it are
    mapped, and no window manager shows any of them minimised. A host hides a plug-in's window
    by unmapping its own top-level window, and a window manager minimises a window by unmapping
    it or the frame it put around it; both show here. A compositing window manager may instead
    keep a minimised window mapped (to draw its thumbnail) and only mark it so, with WM_STATE
    IconicState or _NET_WM_STATE_HIDDEN on the client's top-level window; that counts as
    minimised too.

    The answer comes from the server's structure and property events about the window and its
    ancestors, which the window layer's connection reads without waiting: asking costs no round
    trip, except once after a window manager changed one of those two properties. Starting a
    watch asks the server about the window's ancestry once, and so does a change of it (a window
    manager reparenting a top-level window into its frame). Watches of windows with common
    ancestors share what is known of them.

    Message thread only (or a thread holding the message manager's lock, as the VST3 wrapper on
    Linux deletes the window on the host's thread): the window layer's connection is not made
    thread-safe (XInitThreads is not called in a plug-in), and the layer's other users are on
    that thread too. Without an X server every window counts as visible.
*/
class WindowVisibilityWatch
{
public:
    explicit WindowVisibilityWatch (HWND window);
    ~WindowVisibilityWatch();

    HWND getWindow() const noexcept   { return window; }

    /** Whether the window and all its ancestors are mapped and none is shown minimised, from the
        events that have arrived so far. False once the window has been destroyed. */
    bool isVisible() const;

private:
    HWND window;

    WindowVisibilityWatch (const WindowVisibilityWatch&) = delete;
    WindowVisibilityWatch& operator= (const WindowVisibilityWatch&) = delete;
};

} // namespace auralumen
