#pragma once

#include <juce_core/juce_core.h>

// GoogleTest before X11, whose macros (None, Bool, Status) break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace auralumen::vst3host
{
    /** The windows directly below this one, in stacking order; none when it has gone. */
    inline std::vector<::Window> childWindowsOf (Display* display, ::Window window)
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        std::vector<::Window> result;

        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
            result.assign (children, children + count);

        if (children != nullptr)
            XFree (children);

        return result;
    }

    inline bool isViewable (Display* display, ::Window window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    /** The plug-in's own window in the host's: the host embeds it in a window of its own, which
        is the child of the host's top-level window; 0 until it is there. */
    inline ::Window findPluginWindow (Display* display, ::Window hostWindow)
    {
        for (auto embedding : childWindowsOf (display, hostWindow))
            for (auto pluginWindow : childWindowsOf (display, embedding))
                return pluginWindow;

        return 0;
    }

    /** The process that says it owns the window (_NET_WM_PID), 0 when it says nothing. */
    inline long processOwningWindow (Display* display, ::Window window)
    {
        const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        long pid = 0;

        if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &actualType, &format,
                                &items, &remaining, &data) == Success && data != nullptr)
        {
            if (format == 32 && items == 1)
                pid = (long) *reinterpret_cast<unsigned long*> (data);

            XFree (data);
        }

        return pid;
    }
}
