/*
 * Builds the output window around a preview of its own and makes closing it only hide it.
 */
#include "render/OutputWindow.h"

namespace auralumen
{

OutputWindow::OutputWindow (FrameStateProvider frameStateProvider)
    : juce::DocumentWindow ("Auralumen Output", juce::Colour (0xff07090e), juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new VisualPreview (std::move (frameStateProvider)), true);
    setResizable (true, false);
    // Sizes are limited to 640x360 through 7680x4320, both 16:9, and the window opens centred at
    // 1280x720.
    setResizeLimits (640, 360, 7680, 4320);
    centreWithSize (1280, 720);
}

void OutputWindow::closeButtonPressed()
{
    // Full screen is left before hiding, so the window is hidden in its windowed bounds.
    setFullScreen (false);
    setVisible (false);
}

} // namespace auralumen
