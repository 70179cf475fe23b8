/*
 * Checks the native child-window calls against what the X server itself reports. Windows are made
 * with CreateWindowExW, mapped to X windows through getXWindowId, and queried with Xlib by
 * Observer on its XWindowObserver display. Each test first calls requireDisplay and owns a
 * TestWindow parent. The tests cover creation with parent, title and class; placement, hiding and
 * showing; and refusal of unsupported classes and destroyed handles.
 */
#include "D3DTestSupport.h"
#include "XWindowObserver.h"

#include <string>

using namespace auralumen;
using namespace auralumen::d3dtest;

namespace
{
/** The test's own view of the X server, asked about the layer's window handles. */
struct Observer : public auralumen::testing::XWindowObserver
{

    ::Window parentOf (HWND window) const
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        // Because the outputs start at zero, a failed query returns parent 0. The children array
        // that Xlib allocates must be freed even though only the parent is used.
        XQueryTree (display, static_cast<::Window> (getXWindowId (window)), &root, &parent, &children, &count);

        if (children != nullptr)
            XFree (children);

        return parent;
    }

    XWindowAttributes attributesOf (HWND window) const
    {
        XWindowAttributes attributes {};
        // XSync makes the server handle every request this connection has already sent before the
        // attributes are read.
        XSync (display, False);
        XGetWindowAttributes (display, static_cast<::Window> (getXWindowId (window)), &attributes);
        return attributes;
    }

    std::string titleOf (HWND window) const
    {
        return XWindowObserver::titleOf (static_cast<::Window> (getXWindowId (window)));
    }

    std::string classOf (HWND window) const
    {
        XClassHint hint {};
        std::string result;

        if (XGetClassHint (display, static_cast<::Window> (getXWindowId (window)), &hint) != 0)
        {
            // res_class may be null, so a missing class reads as an empty string; both hint
            // strings are freed after the copy.
            result = hint.res_class != nullptr ? hint.res_class : "";
            XFree (hint.res_name);
            XFree (hint.res_class);
        }

        return result;
    }
};
}

TEST (NativeWindow, CreatesAStaticChildWindowInsideItsParent)
{
    requireDisplay();
    Observer observer;
    TestWindow parent (400, 300);
    ASSERT_NE (parent.handle, nullptr);

    HWND child = CreateWindowExW (0, L"STATIC", L"Auralumen Direct3D Preview",
                                  WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                  0, 0, 169, 300, parent.handle, nullptr, nullptr, nullptr);
    ASSERT_NE (child, nullptr);

    EXPECT_EQ (observer.parentOf (child), static_cast<::Window> (getXWindowId (parent.handle)));
    EXPECT_EQ (observer.titleOf (child), "Auralumen Direct3D Preview");
    EXPECT_EQ (observer.classOf (child), "STATIC");
    EXPECT_TRUE (IsWindow (child));
    EXPECT_TRUE (IsWindowVisible (child));

    RECT client {};
    ASSERT_TRUE (GetClientRect (child, &client));
    // The client rectangle starts at 0, 0, so right and bottom equal the requested 169 × 300.
    EXPECT_EQ (client.right, 169);
    EXPECT_EQ (client.bottom, 300);

    EXPECT_TRUE (DestroyWindow (child));
    EXPECT_FALSE (IsWindow (child));
}

TEST (NativeWindow, IsPlacedHiddenAndShownOverItsParent)
{
    requireDisplay();
    Observer observer;
    TestWindow parent (400, 300);

    HWND child = CreateWindowExW (0, L"STATIC", L"Auralumen Direct3D Preview", WS_CHILD | WS_VISIBLE,
                                  0, 0, 1, 1, parent.handle, nullptr, nullptr, nullptr);
    ASSERT_NE (child, nullptr);

    // The letterboxed area of a 9:16 picture in a 400 x 300 pane.
    ASSERT_TRUE (MoveWindow (child, 115, 0, 169, 300, TRUE));
    // The letterbox numbers work out as follows: 300 × 9 / 16 = 168.75, rounded to 169 wide, and
    // (400 − 169) / 2 = 115.5, taken as 115.
    auto attributes = observer.attributesOf (child);
    EXPECT_EQ (attributes.x, 115);
    EXPECT_EQ (attributes.y, 0);
    EXPECT_EQ (attributes.width, 169);
    EXPECT_EQ (attributes.height, 300);

    EXPECT_TRUE (ShowWindow (child, SW_HIDE)) << "it was visible before";
    // A hidden window is unmapped on the X side, not just flagged invisible.
    EXPECT_EQ (observer.attributesOf (child).map_state, IsUnmapped);
    EXPECT_FALSE (IsWindowVisible (child));

    // ShowWindow returns the earlier visibility, here false. SW_SHOWNA must map the window so that
    // it is viewable again.
    EXPECT_FALSE (ShowWindow (child, SW_SHOWNA)) << "it was hidden before";
    EXPECT_EQ (observer.attributesOf (child).map_state, IsViewable);

    DestroyWindow (child);
}

TEST (NativeWindow, RefusesWhatItCannotMake)
{
    requireDisplay();
    TestWindow parent (100, 100);

    // Both calls are refused: a BUTTON child and a STATIC child with no parent each come back
    // null.
    EXPECT_EQ (CreateWindowExW (0, L"BUTTON", L"x", WS_CHILD, 0, 0, 10, 10, parent.handle, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ (CreateWindowExW (0, L"STATIC", L"x", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);

    HWND gone = CreateWindowExW (0, L"static", L"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE (gone, nullptr) << "class names are matched ignoring case";
    DestroyWindow (gone);

    // Once a handle is destroyed, it is rejected as a parent, and moving or destroying it again
    // fails.
    EXPECT_EQ (CreateWindowExW (0, L"STATIC", L"x", WS_CHILD, 0, 0, 10, 10, gone, nullptr, nullptr, nullptr), nullptr);
    EXPECT_FALSE (IsWindow (gone));
    EXPECT_FALSE (MoveWindow (gone, 0, 0, 5, 5, TRUE));
    EXPECT_FALSE (DestroyWindow (gone));
}
