#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace auralumen
{

/** One region of a source image drawn scaled into a destination rectangle at an opacity: what
    juce::Graphics::drawImage (source, dx, dy, dw, dh, sx, sy, sw, sh) draws after setOpacity. */
struct ScaledRegion
{
    juce::Rectangle<int> destination, source;
    juce::uint8 alpha = 255;   // the context's opacity as a byte, as the framework keeps it
};

/**
    Draws regions of one source image into a picture, in order, with exactly the pixels that the
    framework's drawImage calls give at the default resampling quality in a fresh context (no clip,
    no transform): the same span sampling, the same bilinear arithmetic, the same edge coverage and
    the same blending.

    It is quicker because it works out only what stays visible: where an opaque region drawn at
    full opacity covers a pixel completely, nothing drawn earlier at that pixel is computed. And
    each region's sample positions are worked out once for all its rows.

    Returns false, having drawn nothing, for what it does not cover; draw those with the framework:
    a picture or source not in ARGB, a scale the framework would treat as a plain copy, a source
    region cut by the image's top or bottom so that its rows end part-way through a pixel, or a
    translucent region after an opaque one.
*/
bool drawScaledRegions (juce::Image& picture, const juce::Image& source, const std::vector<ScaledRegion>& regions);

} // namespace auralumen
