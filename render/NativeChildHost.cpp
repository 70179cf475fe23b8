/*
 * Keeps a borrowed native child window over this component. Every move, resize, peer change or
 * visibility change calls placeWindow(). It hides the window while there is no peer or the
 * component is not showing. Otherwise it moves the window over the component's area in the peer's
 * physical pixels and shows it.
 */
#include "render/NativeChildHost.h"

namespace auralumen
{

NativeChildHost::NativeChildHost() : juce::ComponentMovementWatcher (this)
{
    // The native window covers the host; the host itself draws nothing.
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
}

NativeChildHost::~NativeChildHost() = default;

void NativeChildHost::setWindow (HWND newWindow)
{
    window = newWindow;
    placeWindow();
}

void NativeChildHost::placeWindow()
{
    if (window == nullptr)
        return;

    auto* peer = getPeer();

    if (peer == nullptr || ! isShowing())
    {
        ShowWindow (window, SW_HIDE);
        return;
    }

    // Child windows are placed in the peer window's physical pixels.
    const auto area = (peer->getComponent().getLocalArea (this, getLocalBounds()).toFloat()
                       * static_cast<float> (peer->getPlatformScaleFactor())).toNearestInt();

    // Each size is at least 1 pixel, so a zero-sized component still gives a valid window size. At
    // scale 1.5, a 100x50 area becomes 150x75. SW_SHOWNA shows the window without activating it.
    MoveWindow (window, area.getX(), area.getY(), juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), TRUE);
    ShowWindow (window, SW_SHOWNA);
}

void NativeChildHost::componentMovedOrResized (bool, bool)
{
    placeWindow();
}

void NativeChildHost::componentPeerChanged()
{
    placeWindow();
}

void NativeChildHost::componentVisibilityChanged()
{
    placeWindow();
}

} // namespace auralumen
