#pragma once

#include <juce_graphics/juce_graphics.h>

namespace auralumen
{

/**
    Fills a picture that is still cleared to transparent black with a linear gradient, with
    exactly the pixels of juce::Graphics::setGradientFill followed by fillRect over the whole
    picture in a fresh context (no clip, no transform, full opacity). Onto transparent black
    the framework's blend leaves each gradient colour as it is, so every pixel is written once,
    straight from the gradient's lookup table.

    Returns false, having drawn nothing, for a picture that is not ARGB or a radial gradient.
*/
bool fillClearedWithLinearGradient (juce::Image& picture, juce::ColourGradient gradient);

} // namespace auralumen
