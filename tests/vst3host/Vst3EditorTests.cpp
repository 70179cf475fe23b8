#include "HostFrameworkDisplay.h"
#include "HostedPlugin.h"
#include "PluginWindows.h"
#include "../unit/HostXErrorHandler.h"
#include "../unit/MessageLoop.h"
#include "../unit/XPointer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace auralumen::vst3host;
using auralumen::testing::HostXErrorHandler;
using auralumen::testing::keepPointerOver;
using auralumen::testing::movePointerTo;
using auralumen::testing::pumpFor;
using auralumen::testing::pumpUntil;

namespace
{
    /** True when a window of this name lies anywhere below the given window. */
    bool hasDescendantNamed (Display* display, ::Window window, const char* name)
    {
        for (auto child : childWindowsOf (display, window))
        {
            char* childName = nullptr;
            bool found = false;

            if (XFetchName (display, child, &childName) != 0 && childName != nullptr)
            {
                found = juce::String (childName) == name;
                XFree (childName);
            }

            if (found || hasDescendantNamed (display, child, name))
                return true;
        }

        return false;
    }

    /** True once the plug-in's live picture has its native window inside the host's window. */
    bool showsLivePicture (Display* display, const HostWindow& window)
    {
        return hasDescendantNamed (display, window.xWindow(), "Auralumen Direct3D Preview");
    }
}

// The host opens the plug-in's own window, not a generic one: its size and limits, and the
// live picture's native window inside the host's window.
TEST (Vst3Editor, TheHostOpensThePluginsWindowWithItsLivePicture)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    HostXErrorHandler hostErrors;
    hostErrors.addOwnConnection (getHostFrameworkDisplay());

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

        {
            const HostWindow window (*editor);
            const auto display = HostXErrorHandler::openOwnConnection();
            ASSERT_NE (display, nullptr);
            EXPECT_TRUE (pumpUntil ([&] { return showsLivePicture (display.get(), window); }));
        }

        editor.reset();
    }

    plugin->releaseResources();
}

// Hovering a control in the host's window brings up its tooltip, although the host never hands
// the plug-in's window the keyboard focus. The test moves the display's one pointer.
TEST (Vst3EditorOnOwnDisplay, HoveringAControlInTheHostsWindowShowsItsTooltip)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    HostXErrorHandler hostErrors;
    hostErrors.addOwnConnection (getHostFrameworkDisplay());

    juce::String error;
    auto plugin = loadPlugin (error);
    ASSERT_NE (plugin, nullptr) << error;

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    {
        const HostWindow window (*editor);
        const auto ownConnection = HostXErrorHandler::openOwnConnection();
        auto* display = ownConnection.get();
        ASSERT_NE (display, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return showsLivePicture (display, window); }));

        // RECORD, the last button of the bottom panel, has a tip; the status line has none.
        const juce::Point<int> record { 1212, 790 }, statusLine { 300, 654 };
        movePointerTo (display, window.xWindow(), record);
        EXPECT_TRUE (pumpUntil ([&]
        {
            keepPointerOver (display, window.xWindow(), record);
            return findOwnTopLevelWindow (display, "tooltip") != 0;
        }));

        movePointerTo (display, window.xWindow(), statusLine);
        EXPECT_TRUE (pumpUntil ([&]
        {
            keepPointerOver (display, window.xWindow(), statusLine);
            return findOwnTopLevelWindow (display, "tooltip") == 0;
        }));

        // Once the tip has gone, the pointer stays on the status line for well over the framework's
        // tip delay (700 ms): no tip comes meanwhile.
        const auto end = juce::Time::getMillisecondCounter() + 2000;
        auto tipShown = false;

        while (! tipShown && juce::Time::getMillisecondCounter() < end)
        {
            keepPointerOver (display, window.xWindow(), statusLine);
            pumpFor (20);
            tipShown = findOwnTopLevelWindow (display, "tooltip") != 0;
        }

        EXPECT_FALSE (tipShown) << "a tip shows over the status line";
    }

    editor.reset();
    plugin->releaseResources();
}
