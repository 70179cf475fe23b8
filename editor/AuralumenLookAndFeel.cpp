/*
 * Draws the window's custom buttons and knobs and builds the look and feel that carries them.
 * makeLookAndFeel creates the object and sets the combo box, pop-up menu and tab colours from the
 * palette. drawButtonBackground and drawRotarySlider paint from palette colours, using
 * darkenColour for pressed buttons and brightenColour for hovered buttons and for the knob body's
 * lighter corner. Both colour helpers work on red, green and blue one channel at a time and keep
 * alpha.
 */
#include "editor/AuralumenLookAndFeel.h"

#include "editor/EditorPalette.h"

#include <algorithm>
#include <cmath>

namespace auralumen
{

namespace
{

constexpr float highlightBrightening = 0.88495576f;
constexpr float knobBodyBrightening = 0.8333333f;

// The cast truncates toward zero: 200 * 0.8 gives 160, and 101 * 0.8 = 80.8 gives 80.
juce::uint8 scaleChannel (juce::uint8 c, float factor) noexcept
{
    return (juce::uint8) ((float) c * factor);
}

// Shrinks the gap to 255 by the factor k. With c = 100 and k = 0.8333333 the gap is 155 *
// 0.8333333 = 129.17, and 255 - 129.17 = 125.83 truncates to 125. A k from 0 to 1 keeps the result
// within 0 to 255.
juce::uint8 brightenChannel (juce::uint8 c, float k) noexcept
{
    return (juce::uint8) (255.0f - (float) (255 - c) * k);
}

} // namespace

juce::Colour darkenColour (juce::Colour colour) noexcept
{
    return juce::Colour (scaleChannel (colour.getRed(), 0.8f),
                         scaleChannel (colour.getGreen(), 0.8f),
                         scaleChannel (colour.getBlue(), 0.8f),
                         colour.getAlpha());
}

juce::Colour brightenColour (juce::Colour colour, float k) noexcept
{
    return juce::Colour (brightenChannel (colour.getRed(), k),
                         brightenChannel (colour.getGreen(), k),
                         brightenChannel (colour.getBlue(), k),
                         colour.getAlpha());
}

// The colour ids are set here and not in the constructor, which is defaulted, so a look and feel
// built directly lacks them.
std::unique_ptr<AuralumenLookAndFeel> makeLookAndFeel()
{
    auto lf = std::make_unique<AuralumenLookAndFeel>();

    lf->setColour (juce::ComboBox::backgroundColourId, palette::controlSurface);
    lf->setColour (juce::ComboBox::outlineColourId, palette::outline);
    lf->setColour (juce::ComboBox::textColourId, palette::text);
    lf->setColour (juce::PopupMenu::backgroundColourId, palette::panel);
    lf->setColour (juce::PopupMenu::textColourId, palette::text);
    lf->setColour (juce::TabbedButtonBar::tabTextColourId, palette::text);
    lf->setColour (juce::TabbedButtonBar::frontTextColourId, palette::cyanAccent);

    return lf;
}

void AuralumenLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                 const juce::Colour& backgroundColour,
                                                 bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto colour = backgroundColour;

    // Pressed takes precedence over hover, so a button held down under the pointer is darkened,
    // not brightened.
    if (shouldDrawButtonAsDown)
        colour = darkenColour (colour);
    else if (shouldDrawButtonAsHighlighted)
        colour = brightenColour (colour, highlightBrightening);

    // isEnabled() also answers for the parents, so a disabled page greys all its buttons.
    if (! button.isEnabled())
        colour = palette::controlSurface.withAlpha ((juce::uint8) 0x8c);

    // Offsetting by half a pixel and shrinking by one puts the 1-pixel outline on pixel centres
    // inside the bounds. The clamp keeps the size at zero for buttons under a pixel wide.
    const juce::Rectangle<float> area (0.5f, 0.5f,
                                       std::max ((float) button.getWidth() - 1.0f, 0.0f),
                                       std::max ((float) button.getHeight() - 1.0f, 0.0f));

    g.setColour (colour);
    g.fillRoundedRectangle (area, 5.0f);

    g.setColour (palette::outline.withAlpha ((juce::uint8) 0xb2));
    g.drawRoundedRectangle (area, 5.0f, 1.0f);
}

void AuralumenLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // Leaves a 7-pixel margin on each side and centres the largest square in what remains. For a
    // 100 by 80 area this gives inner 86 by 66, size 66, left at x + 17 and radius 33.
    const float innerX = (float) x + 7.0f;
    const float innerY = (float) y + 7.0f;
    const float innerW = std::max ((float) width - 14.0f, 0.0f);
    const float innerH = std::max ((float) height - 14.0f, 0.0f);

    const float size = std::min (innerW, innerH);
    const float left = innerX + (innerW - size) * 0.5f;
    const float top = innerY + (innerH - size) * 0.5f;
    const float radius = size * 0.5f;
    const float centreX = left + radius;
    const float centreY = top + radius;

    const juce::PathStrokeType arcStroke (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (palette::outline.withAlpha ((juce::uint8) 0xa6));
    g.strokePath (track, arcStroke);

    // sliderPos runs from 0 to 1, so 0.5 ends the value arc and the pointer halfway between the
    // start and end angles.
    const float toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    juce::Path valueArc;
    valueArc.addCentredArc (centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, toAngle, true);
    g.setGradientFill (juce::ColourGradient (palette::cyanAccent, centreX - radius, centreY,
                                             palette::magentaAccent, centreX + radius, centreY, false));
    g.strokePath (valueArc, arcStroke);

    // The body is inset 8 pixels on each side of the square, 16 in all, so it sits inside the arc
    // ring. Its gradient runs from the top-left to the bottom-right corner.
    const float bodySize = std::max (size - 16.0f, 0.0f);
    g.setGradientFill (juce::ColourGradient (brightenColour (palette::controlSurface, knobBodyBrightening), left, top,
                                             palette::windowBackground, left + size, top + size, false));
    g.fillEllipse (left + 8.0f, top + 8.0f, bodySize, bodySize);

    // Angles run clockwise from twelve o'clock, hence sin for x and -cos for y.
    const float pointerLength = radius - 15.0f;
    g.setColour (palette::text);
    g.drawLine (centreX, centreY,
                centreX + std::sin (toAngle) * pointerLength,
                centreY - std::cos (toAngle) * pointerLength,
                2.0f);
}

} // namespace auralumen
