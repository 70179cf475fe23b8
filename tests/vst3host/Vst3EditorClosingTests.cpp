#include "HostFrameworkDisplay.h"
#include "HostedPlugin.h"
#include "PluginWindows.h"
#include "../unit/HostXErrorHandler.h"
#include "../unit/MessageLoop.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <iostream>
#include <memory>
#include <random>

using namespace auralumen::vst3host;
using auralumen::testing::pumpFor;
using auralumen::testing::pumpQueued;
using auralumen::testing::pumpUntil;

namespace
{
    using DisplayPointer = std::unique_ptr<Display, decltype (&XCloseDisplay)>;

    /** The atoms that a GTK host's windows and a desktop's window manager create on the server
        (the window protocols, window types and states); a bare X server has none of them. */
    void createDesktopAtoms (Display* display)
    {
        const char* const names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                      "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                      "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE" };

        for (auto* name : names)
            XInternAtom (display, name, False);

        XSync (display, False);
    }

    /** A small window of the test's own, somewhere to put the keyboard focus. */
    ::Window makeFocusWindow (Display* display)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        const auto window = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 4, 4, 0, CopyFromParent,
                                           InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow (display, window);
        XSync (display, False);
        return window;
    }
}

// A GTK host (Ardour) ends the process on any X error that is not on its own connections, and when
// the user closes a plug-in's window it destroys its own window on the X server before it deletes
// the plug-in's editor, whose windows go with it; meanwhile the keyboard focus moves on. Closing
// must never make a request of the plug-in's (its framework's connection, its render threads') fail.
// The moment of closing varies from round to round; every other round closes as other hosts do.
TEST (Vst3EditorClosing, AHostThatEndsOnForeignXErrorsSurvivesItsWindowsBeingClosed)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";

    // Installed before the plug-in exists, as a host installs it at its start.
    auralumen::testing::HostXErrorHandler errorHandler;

    const DisplayPointer testDisplay (XOpenDisplay (nullptr), &XCloseDisplay);
    ASSERT_NE (testDisplay, nullptr);
    errorHandler.addOwnConnection (testDisplay.get());
    createDesktopAtoms (testDisplay.get());

    juce::String error;
    auto plugin = loadPlugin (error);
    ASSERT_NE (plugin, nullptr) << error;

    Display* hostDisplay = getHostFrameworkDisplay();
    ASSERT_NE (hostDisplay, nullptr);
    errorHandler.addOwnConnection (hostDisplay);
    std::cout << "host's connections: framework " << static_cast<void*> (hostDisplay)
              << ", test " << static_cast<void*> (testDisplay.get()) << std::endl;

    const auto focusWindow = makeFocusWindow (testDisplay.get());
    ASSERT_TRUE (pumpUntil ([&] { return isViewable (testDisplay.get(), focusWindow); }));

    std::mt19937 random (20240611u);
    std::uniform_int_distribution<int> openForMs (150, 750);
    std::bernoulli_distribution focusThePluginsWindow (0.5);
    constexpr int rounds = 60;

    for (int round = 0; round < rounds; ++round)
    {
        const auto destroyedByTheHost = round % 2 == 0;
        const auto openFor = openForMs (random);
        const auto focusPlugin = focusThePluginsWindow (random);
        SCOPED_TRACE ("round " + juce::String (round) + (destroyedByTheHost ? ", window destroyed first" : ", closed normally")
                      + ", open for " + juce::String (openFor) + " ms");

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (*editor);
        const auto hostWindow = window->xWindow();

        // The focus goes into the host's window (or the plug-in's inside it) once they are on screen.
        ::Window pluginWindow = 0;
        ASSERT_TRUE (pumpUntil ([&]
        {
            pluginWindow = findPluginWindow (testDisplay.get(), hostWindow);
            return isViewable (testDisplay.get(), hostWindow) && pluginWindow != 0 && isViewable (testDisplay.get(), pluginWindow);
        }));
        XSetInputFocus (testDisplay.get(), focusPlugin ? pluginWindow : hostWindow, RevertToParent, CurrentTime);
        XSync (testDisplay.get(), False);

        pumpFor (openFor);

        if (destroyedByTheHost)
        {
            // The host takes the focus to its window, destroys it, and the focus moves to another
            // window of the host's: the plug-in's windows go while their focus changes.
            XSetInputFocus (testDisplay.get(), hostWindow, RevertToParent, CurrentTime);
            XDestroyWindow (testDisplay.get(), hostWindow);
            XSetInputFocus (testDisplay.get(), focusWindow, RevertToPointerRoot, CurrentTime);
            XSync (testDisplay.get(), False);

            editor.reset();
            window.reset();
        }
        else
        {
            window.reset();
            editor.reset();
            XSetInputFocus (testDisplay.get(), round % 4 == 1 ? focusWindow : PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync (testDisplay.get(), False);
        }

        ASSERT_TRUE (pumpQueued());
    }

    // The plug-in's threads have had their time to meet errors of the last round.
    pumpFor (300);

    EXPECT_TRUE (errorHandler.isStillInstalled()) << "the plug-in replaced the host's X error handler";
    EXPECT_EQ (errorHandler.getErrorCount (testDisplay.get()), 0) << "a request of the test's own failed";

    XDestroyWindow (testDisplay.get(), focusWindow);
    XSync (testDisplay.get(), False);
    plugin->releaseResources();
}
