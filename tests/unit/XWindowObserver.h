#pragma once

#include "platform/x11/NativeWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

// GoogleTest before X11, whose macros (None, Bool, Status) break its headers.
#include <gtest/gtest.h>

#include "HostXErrorHandler.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace auralumen::testing
{

/** A test's own connection to the X server: the native windows below a component's window,
    and the pixels the server shows. */
struct XWindowObserver
{
    XWindowObserver() : display (XOpenDisplay (nullptr))
    {
        HostXErrorHandler::addOwnConnection (display);
    }

    ~XWindowObserver()
    {
        if (display == nullptr)
            return;

        HostXErrorHandler::removeOwnConnection (display);
        XCloseDisplay (display);
    }

    struct ChildWindow
    {
        ::Window id = 0;
        std::string title;
        juce::Rectangle<int> bounds;
        bool mapped = false;
    };

    /** The X window of a component's peer, or 0 when it has none. */
    static ::Window windowOf (const juce::Component& component)
    {
        auto* peer = component.getPeer();
        return peer != nullptr ? static_cast<::Window> (getXWindowId (hwndFromNativeHandle (peer->getNativeHandle()))) : 0;
    }

    /** The windows directly below a window, in creation order. */
    std::vector<ChildWindow> childrenOf (::Window parent) const
    {
        std::vector<ChildWindow> result;
        XSync (display, False);
        ::Window root = 0, parentOfParent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
            return result;

        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            XGetWindowAttributes (display, children[i], &attributes);
            result.push_back ({ children[i], titleOf (children[i]),
                                { attributes.x, attributes.y, attributes.width, attributes.height },
                                attributes.map_state != IsUnmapped });
        }

        if (children != nullptr)
            XFree (children);

        return result;
    }

    /** The preview windows placed inside a top-level component's window, in creation order. */
    std::vector<ChildWindow> previewWindowsOf (const juce::Component& topLevel) const
    {
        std::vector<ChildWindow> result;

        if (const auto window = windowOf (topLevel))
            for (auto& child : childrenOf (window))
                if (child.title == "Auralumen Direct3D Preview")
                    result.push_back (child);

        return result;
    }

    std::string titleOf (::Window window) const
    {
        const auto property = XInternAtom (display, "_NET_WM_NAME", False);
        const auto type = XInternAtom (display, "UTF8_STRING", False);
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string title;

        if (XGetWindowProperty (display, window, property, 0, 1024, False, type, &actualType, &format, &items,
                                &remaining, &data) == Success && data != nullptr)
        {
            title.assign (reinterpret_cast<const char*> (data), items);
            XFree (data);
        }

        return title;
    }

    /** The window's pixels in an area, as the server shows them. */
    juce::Image grab (::Window window, juce::Rectangle<int> area) const
    {
        XSync (display, False);
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);

        if (auto* xImage = XGetImage (display, window, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                      (unsigned) area.getHeight(), AllPlanes, ZPixmap))
        {
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                    image.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000u | (XGetPixel (xImage, x, y) & 0xffffffu))));

            XDestroyImage (xImage);
        }

        return image;
    }

    Display* display;

    XWindowObserver (const XWindowObserver&) = delete;
    XWindowObserver& operator= (const XWindowObserver&) = delete;
};

} // namespace auralumen::testing
