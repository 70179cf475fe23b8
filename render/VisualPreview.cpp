/*
 * Shows a letterboxed Direct3D picture inside a JUCE component. The constructor starts a 33 ms
 * timer. The first tick on which the preview is showing on a peer makes one hidden STATIC child
 * window under the peer's handle, gives it to the host and initialises the renderer on it. Later
 * ticks draw the provider's state with the preview's own aspect ratio. resized() keeps the host
 * and renderer at the letterboxed size. A failed initialise, frame or resize goes through
 * showFailure(), which removes the window so that paint() can show the renderer's error in its
 * place.
 */
#include "render/VisualPreview.h"

namespace auralumen
{

// Component is the first base, so it is already constructed when DrawingTimer receives it; the
// cast picks that base of this object.
VisualPreview::VisualPreview (FrameStateProvider frameStateProvider)
    : DrawingTimer (static_cast<juce::Component&> (*this)),
      provider (std::move (frameStateProvider)),
      renderer (makePreviewRenderer())
{
    setOpaque (true);
    host.setVisible (true);
    addAndMakeVisible (host);
    // A 33 ms tick gives about 30 frames a second.
    startTimer (33);
}

VisualPreview::~VisualPreview()
{
    // The timer stops first, so no tick can reach the renderer while it is being shut down and
    // reset.
    stopTimer();
    destroyNativeWindow();
    renderer->shutdown();
    renderer.reset();
}

juce::String VisualPreview::getRendererStatusText() const
{
    if (! renderer->isReady())
        return "GPU OFFLINE";

    return juce::String (renderer->isD3D12Available() ? "D3D12 GPU / D3D11 RENDER  " : "D3D11  ")
         + renderer->getAdapterDescription();
}

void VisualPreview::createNativeWindowIfNeeded()
{
    // windowAttempted makes the window a one-time attempt. Once set, no failure below leads to
    // another try.
    if (nativeWindow != nullptr || windowAttempted || ! isShowing())
        return;

    // A preview on the desktop uses its own peer; otherwise it uses its parent's.
    auto* peer = isOnDesktop() ? getPeer()
                               : (getParentComponent() != nullptr ? getParentComponent()->getPeer() : nullptr);

    // Without a peer nothing is marked, so a later call tries again.
    if (peer == nullptr)
        return;

    // This is marked before the handle and window checks, so a missing parent handle or a refused
    // CreateWindowExW is not retried either.
    windowAttempted = true;

    const auto parent = hwndFromNativeHandle (peer->getNativeHandle());

    if (parent == nullptr)
        return;

    // Made hidden: the host shows it once it lies over the letterboxed area, so it never
    // covers the parent's corner on the way there.
    const auto window = CreateWindowExW (0, L"STATIC", L"Auralumen Direct3D Preview",
                                         WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                         0, 0, juce::jmax (getWidth(), 1), juce::jmax (getHeight(), 1),
                                         parent, nullptr, nullptr, nullptr);

    if (window == nullptr)
        return;

    nativeWindow = window;
    host.setWindow (nativeWindow);

    // The host may still be 0x0 before the first layout, so the renderer gets at least 1x1.
    if (! renderer->initialise (nativeWindow, juce::jmax (host.getWidth(), 1), juce::jmax (host.getHeight(), 1)))
        showFailure();
}

void VisualPreview::showFailure()
{
    // The window would cover the message; the renderer keeps it through the shutdown.
    destroyNativeWindow();
    repaint();
}

// The renderer is shut down and the host detached before DestroyWindow, so neither holds the
// handle when it goes away.
void VisualPreview::destroyNativeWindow()
{
    renderer->shutdown();
    host.setWindow (nullptr);

    if (nativeWindow != nullptr)
        DestroyWindow (nativeWindow);

    // windowAttempted stays true, so no new window is made after this.
    nativeWindow = nullptr;
}

void VisualPreview::timerCallback()
{
    // Nothing is drawn while nobody can see it; the first tick after it shows draws again.
    if (isResting())
        return;

    createNativeWindowIfNeeded();

    if (! renderer->isReady() || provider == nullptr)
        return;

    auto state = provider();
    // The provider's own aspect is overwritten, so the picture always matches the letterbox.
    state.aspect = aspectRatio;

    if (! renderer->renderFrame (state))
        showFailure();
}

void VisualPreview::parentHierarchyChanged()
{
    createNativeWindowIfNeeded();
}

void VisualPreview::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // With a height of 0 the component counts as exactly the target shape, which takes the else
    // branch.
    const auto componentAspect = h > 0 ? static_cast<float> (w) / static_cast<float> (h) : aspectRatio;

    int hostWidth, hostHeight, x, y;

    // Wider than the target: for 1000x400 at 16/9, hostWidth = round(1.778 * 400) = 711, x = (1000
    // - 711) / 2 = 144, with bars left and right.
    if (componentAspect > aspectRatio)
    {
        hostWidth = juce::roundToInt (aspectRatio * static_cast<float> (h));
        hostHeight = h;
        x = (w - hostWidth) / 2;
        y = 0;
    }
    else
    {
        // The height follows from the full width.
        hostWidth = w;
        // For 800x600 at 16/9, hostHeight = round(800 / 1.778) = 450 and y = 75, with bars above
        // and below.
        hostHeight = juce::roundToInt (static_cast<float> (w) / aspectRatio);
        x = 0;
        y = (h - hostHeight) / 2;
    }

    host.setBounds (x, y, hostWidth, hostHeight);
    renderer->resize (juce::jmax (hostWidth, 1), juce::jmax (hostHeight, 1));

    // A resize that leaves the renderer not ready tears the window down, like a failed frame.
    if (nativeWindow != nullptr && ! renderer->isReady())
        showFailure();
}

void VisualPreview::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff05070c));

    // When ready, the native window covers the host area, and the fill only shows in the letterbox
    // bars.
    if (renderer->isReady())
        return;

    const auto error = renderer->getLastError();
    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0xb8)));
    g.setFont (13.0f);
    // Before any error is recorded, the initialising text shows; both fit in at most three lines.
    g.drawFittedText (error.isNotEmpty() ? error : juce::String ("INITIALISING DIRECT3D"),
                      getLocalBounds().reduced (20), juce::Justification::centred, 3);
}

// Deleting here runs ~VisualPreview, so the timer stops and the window and renderer are torn down
// in order.
void deleteVisualPreview (VisualPreview* preview)
{
    delete preview;
}

} // namespace auralumen
