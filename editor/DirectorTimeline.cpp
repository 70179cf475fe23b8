/*
 * Keeps a fixed ring of per-tick samples and paints them as a strip. pushSample and recordSample
 * write at writeIndex and wrap, with sampleCount growing up to the capacity. recordSamples fills a
 * gap of several ticks. paint reads the ring from oldest to newest and draws a grid, a filled
 * energy curve, and kick and snare markers.
 */
#include "editor/DirectorTimeline.h"

#include "editor/EditorPalette.h"
#include "render/ColourAlpha.h"

#include <algorithm>

namespace auralumen
{

namespace
{

constexpr float margin = 12.0f;
constexpr float kickThreshold = 0.42f;
constexpr float snareThreshold = 0.38f;

const juce::String& caption()
{
    static const juce::String text = juce::String::fromUTF8 ("LIVE DIRECTOR TIMELINE  \xe2\x80\xa2  ENERGY / KICK / SNARE");
    return text;
}

} // namespace

DirectorTimeline::DirectorTimeline()
{
    // paint fills the whole area with the panel colour, so the component can be marked opaque.
    // Mouse clicks pass through it and its children.
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

DirectorTimeline::~DirectorTimeline() = default;

void DirectorTimeline::pushSample (const VisualFrameState& state)
{
    recordSample (state);
    repaint();
}

void DirectorTimeline::recordSample (const VisualFrameState& state)
{
    samples[writeIndex] = { state.energy, state.kickHit, state.snareHit, state.section, state.beatPhase, state.barPhase };
    writeIndex = (writeIndex + 1) % capacity;
    sampleCount = std::min (sampleCount + 1, capacity);
}

void DirectorTimeline::recordSamples (const VisualFrameState& state, unsigned int ticks)
{
    if (ticks == 0)
        return;

    auto held = state;
    held.kickHit = held.snareHit = 0.0f;

    // The loop runs min(ticks, capacity) - 1 times. Five ticks store 4 held samples and then the
    // real one. For 1000 ticks it stores 239 plus one, because more would only be overwritten.
    for (auto i = std::min (ticks, capacity); i > 1; --i)
        recordSample (held);

    recordSample (state);
}

void DirectorTimeline::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.fillAll (palette::panel);

    g.setColour (palette::outline.withAlpha ((juce::uint8) 0xa6));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 6.0f, 1.0f);

    // Layout for a height of 100: inner height 80, a 20-pixel title band from y 10, and a plot
    // from y 30 to y 90. The plot sits 12 pixels in from each side.
    const float plotWidth = std::max (w - 24.0f, 0.0f);
    const float inner = std::max (h - 20.0f, 0.0f);
    const float titleHeight = std::min (inner, 20.0f);
    const float plotTop = titleHeight + 10.0f;
    const float plotHeight = inner - titleHeight;
    const float plotBottom = plotTop + plotHeight;

    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.setColour (palette::secondaryText);
    g.drawText (caption(), juce::Rectangle<float> (margin, 10.0f, plotWidth, titleHeight),
                juce::Justification::centredLeft, false);

    if (sampleCount == 0)
        return;

    for (int i = 0; i <= 8; ++i)
    {
        const float x = (float) i * plotWidth * 0.125f + margin;
        g.setColour (palette::outline.withAlpha ((juce::uint8) (i % 4 == 0 ? 0x52 : 0x29)));
        g.drawVerticalLine (juce::roundToInt (x), plotTop, plotBottom);
    }

    juce::Path curve;
    curve.startNewSubPath (margin, plotBottom);

    for (unsigned int i = 0; i < sampleCount; ++i)
    {
        // Adding capacity before subtracting keeps the unsigned index from wrapping. With
        // writeIndex 5 and 240 samples, i = 0 reads slot 5, the oldest.
        const auto& sample = samples[(writeIndex + capacity + i - sampleCount) % capacity];
        const float t = sampleCount >= 2 ? (float) i / (float) (sampleCount - 1) : 0.0f;
        const float x = plotWidth * t + margin;
        // An energy of 1 rises to 88% of the plot height above the bottom.
        const float y = plotBottom - plotHeight * sample.energy * 0.88f;
        curve.lineTo (x, y);

        // Markers go down first so the translucent area and the curve lie over them.
        if (sample.kick > kickThreshold)
        {
            g.setColour (colourAtAlpha (palette::cyanAccent, sample.kick * 0.65f + 0.25f));
            g.drawVerticalLine (juce::roundToInt (x), y, plotBottom);
        }

        if (sample.snare > snareThreshold)
        {
            g.setColour (colourAtAlpha (palette::magentaAccent, sample.snare * 0.55f + 0.2f));
            g.fillEllipse (x - 1.5f, y - 1.5f, 3.0f, 3.0f);
        }
    }

    // Closing back along the bottom edge turns the curve into an area for the gradient fill.
    curve.lineTo (plotWidth + margin, plotBottom);
    curve.closeSubPath();

    g.setGradientFill (juce::ColourGradient (palette::violetAccent.withAlpha ((juce::uint8) 0x6b), margin, plotTop,
                                             palette::cyanAccent.withAlpha ((juce::uint8) 0x14), plotWidth + margin, plotBottom,
                                             false));
    g.fillPath (curve);

    g.setColour (palette::cyanAccent.withAlpha ((juce::uint8) 0xb8));
    g.strokePath (curve, juce::PathStrokeType (1.25f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

} // namespace auralumen
