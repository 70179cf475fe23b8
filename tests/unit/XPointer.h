#pragma once

#include <juce_graphics/juce_graphics.h>

// GoogleTest before X11, whose macros (None, Bool, Status) break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace auralumen::testing
{

/** Moves the X server's pointer to a point of a window, as a user moves it. */
inline void movePointerTo (Display* display, ::Window window, juce::Point<int> position)
{
    XWarpPointer (display, 0, window, 0, 0, 0, 0, position.x, position.y);
    XFlush (display);
}

/** Keeps the pointer at this point of a top-level window, raising the window again whenever
    another one (of a test running beside this one on the same display) has come over it. */
inline void keepPointerOver (Display* display, ::Window window, juce::Point<int> position)
{
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;

    if (XQueryPointer (display, DefaultRootWindow (display), &root, &child, &rootX, &rootY, &x, &y, &mask) && child == window)
        return;

    XRaiseWindow (display, window);
    movePointerTo (display, window, position);
}

} // namespace auralumen::testing
