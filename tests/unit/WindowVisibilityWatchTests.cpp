#include "MessageLoop.h"
#include "XWindowObserver.h"

#include "platform/x11/WindowLayerDisplay.h"
#include "platform/x11/WindowVisibilityWatch.h"

#include <functional>
#include <memory>
#include <vector>

using namespace auralumen;
using auralumen::testing::pumpUntil;

namespace
{
/** Windows of another client (a host's, a window manager's frame), made and changed on the
    test's own connection. */
struct OtherClient : public auralumen::testing::XWindowObserver
{
    ::Window make (::Window parent, bool mapped)
    {
        const auto window = XCreateSimpleWindow (display, parent != 0 ? parent : DefaultRootWindow (display),
                                                 0, 0, 100, 80, 0, 0, 0);

        if (mapped)
            XMapWindow (display, window);

        XSync (display, False);
        return window;
    }

    void map (::Window window, bool mapped)
    {
        if (mapped)
            XMapWindow (display, window);
        else
            XUnmapWindow (display, window);

        XSync (display, False);
    }

    void reparent (::Window window, ::Window newParent)
    {
        XReparentWindow (display, window, newParent, 0, 0);
        XSync (display, False);
    }

    void destroy (::Window window)
    {
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    /** As a window manager marks its client's top-level window: WM_STATE (ICCCM). */
    void setWmState (::Window window, long state)
    {
        const auto wmState = XInternAtom (display, "WM_STATE", False);
        const long data[] = { state, None };
        XChangeProperty (display, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (data), 2);
        XSync (display, False);
    }

    /** _NET_WM_STATE (EWMH), the states by name. */
    void setNetWmState (::Window window, std::initializer_list<const char*> states)
    {
        std::vector<Atom> atoms;

        for (auto* state : states)
            atoms.push_back (XInternAtom (display, state, False));

        XChangeProperty (display, window, XInternAtom (display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (atoms.data()), (int) atoms.size());
        XSync (display, False);
    }

    void deleteProperty (::Window window, const char* name)
    {
        XDeleteProperty (display, window, XInternAtom (display, name, False));
        XSync (display, False);
    }
};

HWND handleOf (::Window window)   { return hwndFromXWindowId (window); }

/** The answer arrives with the server's events, read when the watch is asked. */
bool becomes (const WindowVisibilityWatch& watch, bool visible)
{
    return pumpUntil ([&] { return watch.isVisible() == visible; });
}
}

TEST (WindowVisibilityWatch, FollowsTheMappingOfTheWindowAndEveryAncestor)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    OtherClient host;
    ASSERT_NE (host.display, nullptr);

    // A plug-in's window inside a host's window inside the host's top-level window.
    const auto top = host.make (0, true);
    const auto box = host.make (top, true);
    const auto plugin = host.make (box, true);

    WindowVisibilityWatch watch (handleOf (plugin));
    EXPECT_TRUE (watch.isVisible());

    struct Case { const char* what; ::Window window; bool mapped; bool visible; };

    for (const auto& c : { Case { "top-level hidden", top, false, false },
                           Case { "top-level shown", top, true, true },
                           Case { "container hidden", box, false, false },
                           Case { "container shown", box, true, true },
                           Case { "the window itself unmapped", plugin, false, false },
                           Case { "the window itself mapped", plugin, true, true } })
    {
        SCOPED_TRACE (c.what);
        host.map (c.window, c.mapped);
        EXPECT_TRUE (becomes (watch, c.visible));
    }

    // Asking costs no request of the window layer's connection.
    auto* layer = getWindowLayerDisplay();
    const auto requestsBefore = XNextRequest (layer);

    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE (watch.isVisible());

    EXPECT_EQ (XNextRequest (layer), requestsBefore);

    host.destroy (top);
}

TEST (WindowVisibilityWatch, FollowsANewAncestryAndAWindowThatGoes)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    OtherClient wm;
    ASSERT_NE (wm.display, nullptr);

    const auto top = wm.make (0, true);
    const auto hiddenFrame = wm.make (0, false);
    const auto shownFrame = wm.make (0, true);

    WindowVisibilityWatch watch (handleOf (top));
    ASSERT_TRUE (watch.isVisible());

    // A window manager puts the window into a frame of its own; minimising unmaps the frame.
    wm.reparent (top, hiddenFrame);
    EXPECT_TRUE (becomes (watch, false)) << "inside an unmapped frame";
    wm.reparent (top, shownFrame);
    wm.map (top, true);
    EXPECT_TRUE (becomes (watch, true));
    wm.map (shownFrame, false);
    EXPECT_TRUE (becomes (watch, false)) << "its new frame unmapped";
    wm.map (shownFrame, true);
    EXPECT_TRUE (becomes (watch, true));

    {
        // A second watch below the same windows; when it goes, the first still follows them.
        const auto child = wm.make (top, true);
        auto second = std::make_unique<WindowVisibilityWatch> (handleOf (child));
        EXPECT_TRUE (second->isVisible());
        wm.map (shownFrame, false);
        EXPECT_TRUE (becomes (*second, false));
        EXPECT_FALSE (watch.isVisible());
        second.reset();
        wm.map (shownFrame, true);
        EXPECT_TRUE (becomes (watch, true));
    }

    // A window destroyed with its ancestor is never visible again.
    wm.destroy (shownFrame);
    EXPECT_TRUE (becomes (watch, false));

    // Nor is one that was already gone.
    WindowVisibilityWatch gone (handleOf (top));
    EXPECT_FALSE (gone.isVisible());

    wm.destroy (hiddenFrame);
}

TEST (WindowVisibilityWatch, AMappedWindowThatTheWindowManagerMarksMinimisedCannotBeSeen)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    OtherClient wm;
    ASSERT_NE (wm.display, nullptr);

    // A compositing window manager may keep a minimised window mapped, for its thumbnail, and only
    // mark the client's top-level window minimised; restoring it takes the mark away.
    using Mark = std::function<void (::Window client)>;
    struct Case { const char* what; Mark minimise, restore; bool inFrame; };

    const Case cases[] = {
        { "WM_STATE IconicState, then NormalState",
          [&] (::Window w) { wm.setWmState (w, IconicState); }, [&] (::Window w) { wm.setWmState (w, NormalState); }, false },
        { "WM_STATE IconicState, then the property deleted",
          [&] (::Window w) { wm.setWmState (w, IconicState); }, [&] (::Window w) { wm.deleteProperty (w, "WM_STATE"); }, false },
        { "_NET_WM_STATE_HIDDEN among other states, then the others only",
          [&] (::Window w) { wm.setNetWmState (w, { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE" }); },
          [&] (::Window w) { wm.setNetWmState (w, { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE" }); }, false },
        { "_NET_WM_STATE_HIDDEN, then the property deleted",
          [&] (::Window w) { wm.setNetWmState (w, { "_NET_WM_STATE_HIDDEN" }); },
          [&] (::Window w) { wm.deleteProperty (w, "_NET_WM_STATE"); }, false },
        { "WM_STATE IconicState on a client inside the window manager's frame",
          [&] (::Window w) { wm.setWmState (w, IconicState); }, [&] (::Window w) { wm.setWmState (w, NormalState); }, true },
        { "_NET_WM_STATE_HIDDEN on a client inside the window manager's frame",
          [&] (::Window w) { wm.setNetWmState (w, { "_NET_WM_STATE_HIDDEN" }); },
          [&] (::Window w) { wm.setNetWmState (w, {}); }, true },
    };

    auto* layer = getWindowLayerDisplay();

    for (const auto& c : cases)
    {
        for (const bool alreadyMinimised : { false, true })
        {
            SCOPED_TRACE (std::string (c.what) + (alreadyMinimised ? ", minimised before the watch starts" : ""));

            // A host's top-level window, the client, with the plug-in's window in it; every window
            // stays mapped throughout.
            const auto frame = c.inFrame ? wm.make (0, true) : ::Window (0);
            const auto client = wm.make (frame, true);
            const auto plugin = wm.make (client, true);

            if (alreadyMinimised)
                c.minimise (client);

            WindowVisibilityWatch watch (handleOf (plugin));

            if (alreadyMinimised)
            {
                EXPECT_FALSE (watch.isVisible()) << "read when the watch starts";
            }
            else
            {
                EXPECT_TRUE (watch.isVisible());

                // Another property of the window changes first: only the mark costs a request.
                XStoreName (wm.display, client, "renamed");
                const auto requestsBefore = XNextRequest (layer);
                c.minimise (client);
                EXPECT_TRUE (becomes (watch, false));
                EXPECT_EQ (XNextRequest (layer) - requestsBefore, 1u) << "one read of the changed property";
            }

            c.restore (client);
            EXPECT_TRUE (becomes (watch, true));

            // Asking again costs nothing once nothing changes.
            const auto requestsBefore = XNextRequest (layer);

            for (int i = 0; i < 100; ++i)
                EXPECT_TRUE (watch.isVisible());

            EXPECT_EQ (XNextRequest (layer), requestsBefore);

            // Minimised and unmapped, as other window managers do it: restored, it shows again.
            c.minimise (client);
            wm.map (client, false);
            EXPECT_TRUE (becomes (watch, false));
            c.restore (client);
            wm.map (client, true);
            EXPECT_TRUE (becomes (watch, true));

            wm.destroy (frame != 0 ? frame : client);
        }
    }
}
