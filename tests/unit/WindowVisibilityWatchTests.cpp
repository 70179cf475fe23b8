#include "MessageLoop.h"
#include "XWindowObserver.h"

#include "platform/x11/WindowLayerDisplay.h"
#include "platform/x11/WindowVisibilityWatch.h"

#include <memory>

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
