#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace auralumen
{

/** The window's dark, neon-accented look: knobs with a cyan-to-magenta value arc,
    rounded outlined buttons, and dark combo boxes, menus and tab captions.
    Everything else is the framework's dark scheme. */
class AuralumenLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AuralumenLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuralumenLookAndFeel)
};

/** A new look and feel with the window's combo box, pop-up menu and tab colours set. */
std::unique_ptr<AuralumenLookAndFeel> makeLookAndFeel();

/** Each of red, green and blue scaled by 0.8 and truncated; alpha unchanged. */
juce::Colour darkenColour (juce::Colour colour) noexcept;

/** Each of red, green and blue moved toward 255: 255 - (255 - c) * k, truncated; alpha unchanged.
    A smaller k brightens more; k = 1 leaves the colour as it is. */
juce::Colour brightenColour (juce::Colour colour, float k) noexcept;

} // namespace auralumen
