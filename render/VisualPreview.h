#pragma once

#include "render/DrawingTimer.h"
#include "render/NativeChildHost.h"
#include "render/PreviewRenderer.h"
#include "render/VisualFrameState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace auralumen
{

/** Returns the state to draw; called on the message thread. */
using FrameStateProvider = std::function<VisualFrameState()>;

/**
    The pane in which the live procedural picture is shown: a native child window,
    letterboxed to the preview's aspect ratio, with a PreviewRenderer on it, fed from the
    frame-state provider on the preview's own timer (33 ms until the owner changes it).

    The window is made the first time the preview is showing on a peer, and only once: a
    renderer that failed stays failed and the pane shows its message. Nothing is drawn
    while nobody can see the preview: on another page, or in a window that is minimised
    or inside a host window that the host has hidden; its timer rests meanwhile
    (DrawingTimer).
*/
class VisualPreview : public juce::Component,
                      public DrawingTimer
{
public:
    explicit VisualPreview (FrameStateProvider frameStateProvider);
    ~VisualPreview() override;

    /** "GPU OFFLINE" while the renderer is not ready, else the API and the adapter. */
    juce::String getRendererStatusText() const;

    PreviewRenderer& getRenderer() const noexcept   { return *renderer; }

    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    void createNativeWindowIfNeeded();
    void destroyNativeWindow();
    void showFailure();

    FrameStateProvider provider;
    NativeChildHost host;
    std::unique_ptr<PreviewRenderer> renderer;
    HWND nativeWindow = nullptr;

public:
    /** The picture's width / height, written by the owner; every frame reads it, the
        letterbox at the next layout. */
    float aspectRatio = 16.0f / 9.0f;

private:
    bool windowAttempted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VisualPreview)
};

/** Destroys a preview: the deleter of the editor's owning pointers. */
void deleteVisualPreview (VisualPreview* preview);

} // namespace auralumen
