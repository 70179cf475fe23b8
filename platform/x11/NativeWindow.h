#pragma once

#include "platform/com/ComTypes.h"

// Native child windows with the Win32 window operations' names, made as X11 windows.
// A window lives on a display connection of this layer's own; it can be a child of any
// X11 window of the same server, for example the framework peer's window.
namespace auralumen
{

using HINSTANCE = void*;
using HMENU = void*;

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

constexpr DWORD WS_POPUP        = 0x80000000u;
constexpr DWORD WS_CHILD        = 0x40000000u;
constexpr DWORD WS_VISIBLE      = 0x10000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;

constexpr int SW_HIDE       = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW       = 5;
constexpr int SW_SHOWNA     = 8;

/** The native handle of the framework's peer (getNativeHandle) as a window handle. */
inline HWND hwndFromNativeHandle (void* nativeHandle) noexcept   { return static_cast<HWND> (nativeHandle); }

/** The X11 window id behind a handle. */
inline unsigned long getXWindowId (HWND window) noexcept
{
    return static_cast<unsigned long> (reinterpret_cast<std::uintptr_t> (window));
}

inline HWND hwndFromXWindowId (unsigned long windowId) noexcept
{
    return reinterpret_cast<HWND> (static_cast<std::uintptr_t> (windowId));
}

/** Creates a window of class "STATIC" (the only class offered). With WS_CHILD it is a
    child of hWndParent at (X, Y) in the parent's coordinates; without a parent it is a
    top-level window. WS_VISIBLE maps it at once. A size below 1 becomes 1. Returns null
    when the class is unknown, a child has no parent, the parent does not exist or there
    is no display. The extended style, menu, instance and parameter are not used. */
HWND CreateWindowExW (DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                      int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                      HINSTANCE hInstance, LPVOID lpParam);

/** Destroys a window made by CreateWindowExW, with its children. */
BOOL DestroyWindow (HWND hWnd);

/** SW_HIDE unmaps the window, the other commands map it. Returns whether it was mapped
    before. */
BOOL ShowWindow (HWND hWnd, int nCmdShow);

/** Places the window in its parent's coordinates. */
BOOL MoveWindow (HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);

BOOL IsWindow (HWND hWnd);

/** True when the window and all its ancestors are mapped. */
BOOL IsWindowVisible (HWND hWnd);

/** The window's size as (0, 0, width, height). */
BOOL GetClientRect (HWND hWnd, RECT* lpRect);

} // namespace auralumen
