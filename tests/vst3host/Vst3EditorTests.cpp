#include "HostedPlugin.h"
#include "../unit/MessageLoop.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace auralumen::vst3host;
using auralumen::testing::pumpUntil;

namespace
{
    int ignoreXError (Display*, XErrorEvent*) { return 0; }

    /** True when a window of this name lies anywhere below the given window. */
    bool hasDescendantNamed (Display* display, ::Window window, const char* name)
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return false;

        bool found = false;

        for (unsigned int i = 0; i < count && ! found; ++i)
        {
            char* childName = nullptr;

            if (XFetchName (display, children[i], &childName) != 0 && childName != nullptr)
            {
                found = juce::String (childName) == name;
                XFree (childName);
            }

            found = found || hasDescendantNamed (display, children[i], name);
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }
}

// The host opens the plug-in's own window, not a generic one: its size and limits, and the
// live picture's native window inside the host's window.
TEST (Vst3Editor, TheHostOpensThePluginsWindowWithItsLivePicture)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    XSetErrorHandler (&ignoreXError);

    juce::String error;
    auto plugin = loadPlugin (error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->hasEditor());

    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 1320);
        EXPECT_EQ (editor->getHeight(), 820);

        juce::DocumentWindow window ("host", juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);

        Display* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        const auto hostWindow = (::Window) reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle());
        EXPECT_TRUE (pumpUntil ([&] { return hasDescendantNamed (display, hostWindow, "Auralumen Direct3D Preview"); }));
        XCloseDisplay (display);

        window.clearContentComponent();
        editor.reset();
    }

    plugin->releaseResources();
}
