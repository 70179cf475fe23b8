#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace auralumen::testing
{

/** A top-level window on the X display that holds one component, given back to nobody
    when the window goes. Outside a standalone application JUCE leaves X errors to the
    host, and on a bare X server its window-type hints name atoms that do not exist, so
    they are ignored as JUCE's standalone handler does. */
struct WindowOnDesktop
{
    explicit WindowOnDesktop (juce::Component& content)
    {
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        window.setBounds (content.getBounds().withZeroOrigin());
        window.addAndMakeVisible (content);
        show();
    }

    ~WindowOnDesktop()   { window.removeAllChildren(); }

    void show()
    {
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    void hide()   { window.removeFromDesktop(); }

    juce::Component window;
};

} // namespace auralumen::testing
