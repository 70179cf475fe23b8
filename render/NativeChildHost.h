#pragma once

#include "platform/x11/NativeWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace auralumen
{

/**
    A component that carries a native child window of its peer's window and keeps it
    placed over its own bounds: the window follows every move and resize of the component
    and its parents, and is unmapped while the component is not showing.

    The host does not own the window; its owner creates and destroys it and detaches it
    first with setWindow (nullptr).
*/
class NativeChildHost : public juce::Component,
                        private juce::ComponentMovementWatcher
{
public:
    NativeChildHost();
    ~NativeChildHost() override;

    /** Takes a child window of the peer's window and places it at once; null detaches it. */
    void setWindow (HWND newWindow);
    HWND getWindow() const noexcept   { return window; }

private:
    void placeWindow();

    void componentMovedOrResized (bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    HWND window = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeChildHost)
};

} // namespace auralumen
