#pragma once

#include <juce_graphics/juce_graphics.h>

namespace auralumen
{

/** An alpha amount as a byte: 0 at or below 0 (and for NaN), 255 at or above 1,
    otherwise round(a * 255) with halves to even. */
inline juce::uint8 alphaToByte (float a) noexcept
{
    if (a >= 1.0f)
        return 255;

    if (a > 0.0f)
        return (juce::uint8) juce::roundToInt (a * 255.0f);

    return 0;
}

/** The colour with its alpha replaced by the given amount. */
inline juce::Colour colourAtAlpha (juce::Colour colour, float a) noexcept
{
    return colour.withAlpha (alphaToByte (a));
}

} // namespace auralumen
