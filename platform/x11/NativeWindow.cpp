/*
 * Win32 window calls made as X11 windows, all on the one connection that getWindowLayerDisplay
 * opens. A handle is the X window id itself, so conversion needs no table and a handle may name
 * any window of the server. Each operation wraps its requests in an XErrorTrap and checks it, so a
 * window that is gone turns into a null or FALSE result rather than a protocol error.
 * CreateWindowExW accepts the class "STATIC" only, then sets the window's title and class hint and
 * maps it when WS_VISIBLE is given.
 */
#include "platform/x11/NativeWindow.h"
#include "platform/x11/WindowLayerDisplay.h"
#include "platform/x11/XErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace auralumen
{

// One connection for every window of this layer.
Display* getWindowLayerDisplay()
{
    // A function-local static, so the connection opens on the first call from any thread and its
    // destructor closes it at program exit.
    struct Connection
    {
        Display* display = openConnection();

        static Display* openConnection()
        {
            return XErrorTrap::openDisplay();
        }

        ~Connection()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }
    };

    static Connection connection;
    return connection.display;
}

namespace
{
    // Only the text is upper-cased, so the expected name must be given in upper case: "static" and
    // "Static" both match "STATIC".
    bool equalsIgnoringCase (LPCWSTR text, const wchar_t* expected)
    {
        if (text == nullptr)
            return false;

        for (; *text != 0 && *expected != 0; ++text, ++expected)
            if (std::towupper (static_cast<wint_t> (*text)) != static_cast<wint_t> (*expected))
                return false;

        // Both must end together, so a longer name such as "STATICX" does not match.
        return *text == 0 && *expected == 0;
    }

    // Each wchar_t is taken as a whole code point; surrogate values and values above 0x10FFFF
    // become U+FFFD. For example 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
    std::string toUtf8 (LPCWSTR text)
    {
        std::string result;

        if (text == nullptr)
            return result;

        for (; *text != 0; ++text)
        {
            auto c = static_cast<std::uint32_t> (*text);

            if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
                c = 0xfffd;

            if (c < 0x80)
            {
                result += static_cast<char> (c);
            }
            else if (c < 0x800)
            {
                result += static_cast<char> (0xc0 | (c >> 6));
                result += static_cast<char> (0x80 | (c & 0x3f));
            }
            else if (c < 0x10000)
            {
                result += static_cast<char> (0xe0 | (c >> 12));
                result += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
                result += static_cast<char> (0x80 | (c & 0x3f));
            }
            else
            {
                result += static_cast<char> (0xf0 | (c >> 18));
                result += static_cast<char> (0x80 | ((c >> 12) & 0x3f));
                result += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
                result += static_cast<char> (0x80 | (c & 0x3f));
            }
        }

        return result;
    }

    void setTitle (Display* display, ::Window window, const std::string& title)
    {
        // WM_NAME in Latin-1 for old tools, _NET_WM_NAME in UTF-8.
        std::string latin1;

        for (auto ch : title)
            latin1 += (static_cast<unsigned char> (ch) < 0x80) ? ch : '?';

        XStoreName (display, window, latin1.c_str());

        const auto netWmName = XInternAtom (display, "_NET_WM_NAME", False);
        const auto utf8String = XInternAtom (display, "UTF8_STRING", False);
        // Format 8 means the element count is the byte length of the UTF-8 text, with no
        // terminator.
        XChangeProperty (display, window, netWmName, utf8String, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (title.data()), static_cast<int> (title.size()));
    }

    ::Window toXWindow (HWND window)   { return static_cast<::Window> (getXWindowId (window)); }
}

HWND CreateWindowExW (DWORD, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                      int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU, HINSTANCE, LPVOID)
{
    if (! equalsIgnoringCase (lpClassName, L"STATIC"))
        return nullptr;

    const bool isChild = (dwStyle & WS_CHILD) != 0;

    if (isChild && hWndParent == nullptr)
        return nullptr;

    auto* display = getWindowLayerDisplay();

    if (display == nullptr)
        return nullptr;

    // The trap covers everything up to the first check, including the use of a parent id that
    // names no window.
    XErrorTrap trap (display);

    const auto parent = hWndParent != nullptr ? toXWindow (hWndParent)
                                              : RootWindow (display, DefaultScreen (display));

    XSetWindowAttributes attributes {};
    attributes.background_pixel = BlackPixel (display, DefaultScreen (display));
    attributes.border_pixel = 0;

    // X refuses a zero width or height, hence the floor of 1; depth and visual are copied from the
    // parent and the border is 0.
    const auto window = XCreateWindow (display, parent, X, Y,
                                       static_cast<unsigned int> (std::max (nWidth, 1)),
                                       static_cast<unsigned int> (std::max (nHeight, 1)),
                                       0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixel | CWBorderPixel, &attributes);

    if (trap.syncAndCheck() || window == 0)
        return nullptr;

    setTitle (display, window, toUtf8 (lpWindowName));

    XClassHint classHint {};
    // XClassHint holds non-const char pointers, so a writable string supplies both the name and
    // the class.
    std::string className ("STATIC");
    classHint.res_name = className.data();
    classHint.res_class = className.data();
    XSetClassHint (display, window, &classHint);

    if ((dwStyle & WS_VISIBLE) != 0)
        XMapWindow (display, window);

    // Catches errors from the title, class hint and mapping; the window is destroyed then, so a
    // failed call leaves no window behind.
    if (trap.syncAndCheck())
    {
        XDestroyWindow (display, window);
        return nullptr;
    }

    return hwndFromXWindowId (window);
}

BOOL DestroyWindow (HWND hWnd)
{
    auto* display = getWindowLayerDisplay();

    if (display == nullptr || hWnd == nullptr)
        return FALSE;

    XErrorTrap trap (display);
    XDestroyWindow (display, toXWindow (hWnd));
    return trap.syncAndCheck() ? FALSE : TRUE;
}

BOOL ShowWindow (HWND hWnd, int nCmdShow)
{
    auto* display = getWindowLayerDisplay();

    if (display == nullptr || hWnd == nullptr)
        return FALSE;

    XErrorTrap trap (display);
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, toXWindow (hWnd), &attributes) == 0 || trap.syncAndCheck())
        return FALSE;

    // Read before the change because the result reports the earlier state; a window that is mapped
    // but has an unmapped ancestor counts as mapped.
    const bool wasMapped = attributes.map_state != IsUnmapped;

    if (nCmdShow == SW_HIDE)
        XUnmapWindow (display, toXWindow (hWnd));
    else
        XMapWindow (display, toXWindow (hWnd));

    // Errors from the map or unmap are collected here but do not change the result.
    trap.syncAndCheck();
    return wasMapped ? TRUE : FALSE;
}

BOOL MoveWindow (HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL)
{
    auto* display = getWindowLayerDisplay();

    if (display == nullptr || hWnd == nullptr)
        return FALSE;

    XErrorTrap trap (display);
    // The repaint flag is not used; sizes get the same floor of 1 as at creation.
    XMoveResizeWindow (display, toXWindow (hWnd), X, Y,
                       static_cast<unsigned int> (std::max (nWidth, 1)),
                       static_cast<unsigned int> (std::max (nHeight, 1)));
    return trap.syncAndCheck() ? FALSE : TRUE;
}

BOOL IsWindow (HWND hWnd)
{
    auto* display = getWindowLayerDisplay();

    if (display == nullptr || hWnd == nullptr)
        return FALSE;

    XErrorTrap trap (display);
    XWindowAttributes attributes {};
    const auto status = XGetWindowAttributes (display, toXWindow (hWnd), &attributes);
    return (status != 0 && ! trap.syncAndCheck()) ? TRUE : FALSE;
}

BOOL IsWindowVisible (HWND hWnd)
{
    auto* display = getWindowLayerDisplay();

    if (display == nullptr || hWnd == nullptr)
        return FALSE;

    XErrorTrap trap (display);
    XWindowAttributes attributes {};
    const auto status = XGetWindowAttributes (display, toXWindow (hWnd), &attributes);
    // IsViewable needs every ancestor mapped as well; a mapped window under an unmapped parent is
    // IsUnviewable and gives FALSE.
    return (status != 0 && ! trap.syncAndCheck() && attributes.map_state == IsViewable) ? TRUE : FALSE;
}

BOOL GetClientRect (HWND hWnd, RECT* lpRect)
{
    auto* display = getWindowLayerDisplay();

    if (display == nullptr || hWnd == nullptr || lpRect == nullptr)
        return FALSE;

    XErrorTrap trap (display);
    XWindowAttributes attributes {};

    // X reports the inside size without the border, which matches a client area whose origin is
    // always (0, 0).
    if (XGetWindowAttributes (display, toXWindow (hWnd), &attributes) == 0 || trap.syncAndCheck())
        return FALSE;

    *lpRect = { 0, 0, attributes.width, attributes.height };
    return TRUE;
}

} // namespace auralumen
