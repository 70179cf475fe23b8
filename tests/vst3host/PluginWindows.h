#pragma once

#include <juce_core/juce_core.h>

// GoogleTest before X11, whose macros (None, Bool, Status) break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <unistd.h>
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

    /** The title that the framework gives a window of its own (its component's name), which it
        stores as UTF-8 text where XFetchName finds none. */
    inline juce::String frameworkTitleOf (Display* display, ::Window window)
    {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        juce::String title;

        if (XGetWindowProperty (display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &actualType, &format,
                                &items, &remaining, &data) == Success && data != nullptr)
        {
            title = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
            XFree (data);
        }

        return title;
    }

    /** A window of this process with this title, directly below the root window and on the screen
        (the plug-in's tooltip or pop-up menu, say), not one of a test running beside this one on the
        same display; 0 when there is none. */
    inline ::Window findOwnTopLevelWindow (Display* display, const char* title)
    {
        for (auto window : childWindowsOf (display, DefaultRootWindow (display)))
            if (isViewable (display, window) && frameworkTitleOf (display, window) == title
                && processOwningWindow (display, window) == (long) getpid())
                return window;

        return 0;
    }

    /** Hands a window of the plug-in's a left click at a point of its own, as the server hands it
        a user's: the pointer moves there, the button goes down and up. The events go to the window
        itself, so that no window of a test beside this one on the same display can take them. */
    inline void sendClick (Display* display, ::Window window, juce::Point<int> position)
    {
        const auto root = DefaultRootWindow (display);
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, window, root, position.x, position.y, &rootX, &rootY, &child);

        XEvent motion {};
        motion.xmotion.type = MotionNotify;
        motion.xmotion.display = display;
        motion.xmotion.window = window;
        motion.xmotion.root = root;
        motion.xmotion.time = CurrentTime;
        motion.xmotion.x = position.x;
        motion.xmotion.y = position.y;
        motion.xmotion.x_root = rootX;
        motion.xmotion.y_root = rootY;
        motion.xmotion.is_hint = NotifyNormal;
        motion.xmotion.same_screen = True;
        XSendEvent (display, window, False, PointerMotionMask, &motion);

        for (const auto type : { ButtonPress, ButtonRelease })
        {
            XEvent button {};
            button.xbutton.type = type;
            button.xbutton.display = display;
            button.xbutton.window = window;
            button.xbutton.root = root;
            button.xbutton.time = CurrentTime;
            button.xbutton.x = position.x;
            button.xbutton.y = position.y;
            button.xbutton.x_root = rootX;
            button.xbutton.y_root = rootY;
            button.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            button.xbutton.button = Button1;
            button.xbutton.same_screen = True;
            XSendEvent (display, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &button);
        }

        XFlush (display);
    }

    /** Makes the plug-in's X connection readable with an event that means nothing to it: a
        property of the test's own changes on one of its windows. The framework reads its
        connection's events only when the connection has something new to read; events that
        one of its own requests took in on the way (its pop-up menu asks where the pointer is,
        many times a second) wait in its queue for the next one, which a user's next movement
        would bring and which nothing brings in a test. Called while waiting for what the
        events handed to the plug-in should do. */
    inline void wakeFrameworkOf (Display* display, ::Window pluginWindow)
    {
        const auto atom = XInternAtom (display, "AURALUMEN_TEST_WAKE", False);
        const unsigned char nothing = 0;
        XChangeProperty (display, pluginWindow, atom, XA_INTEGER, 8, PropModeReplace, &nothing, 1);
        XFlush (display);
    }

    /** Hands a window of the plug-in's a key going down and up. */
    inline void sendKey (Display* display, ::Window window, KeySym key)
    {
        for (const auto type : { KeyPress, KeyRelease })
        {
            XEvent event {};
            event.xkey.type = type;
            event.xkey.display = display;
            event.xkey.window = window;
            event.xkey.root = DefaultRootWindow (display);
            event.xkey.time = CurrentTime;
            event.xkey.keycode = XKeysymToKeycode (display, key);
            event.xkey.same_screen = True;
            XSendEvent (display, window, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }

        XFlush (display);
    }
}
