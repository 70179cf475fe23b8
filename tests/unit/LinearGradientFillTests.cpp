/*
 * Compares fillClearedWithLinearGradient pixel by pixel with JUCE's own Graphics gradient fill
 * over 300 seeded random trials. The trials vary picture size, direction, opacity and the number
 * of colour stops. A second test checks that the function declines radial gradients and non-ARGB
 * images by returning false.
 */
#include "media/LinearGradientFill.h"
#include "tests/unit/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

using namespace auralumen;
using auralumen::testing::countDifferentPixels;

// Every pixel as the framework's own gradient fill makes it, whatever the direction, the
// colours, their transparency and the picture's size.
TEST (LinearGradientFill, FillsExactlyWhatTheFrameworkFills)
{
    // A fixed seed makes every trial reproducible, and SCOPED_TRACE reports the trial number on a
    // mismatch.
    juce::Random random (42);
    const auto randomColour = [&random] (bool opaque)
    {
        return juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                             (juce::uint8) random.nextInt (256), (juce::uint8) (opaque ? 255 : random.nextInt (256)));
    };

    for (int trial = 0; trial < 300; ++trial)
    {
        SCOPED_TRACE (trial);
        // Every tenth trial uses sides of up to 700 pixels; the others stay between 1 and 120.
        const int width = 1 + random.nextInt (trial % 10 == 0 ? 700 : 120);
        const int height = 1 + random.nextInt (trial % 10 == 0 ? 700 : 120);
        // Points fall between -20% and +120% of each side, so the gradient's ends often lie
        // outside the picture.
        const auto point = [&] { return juce::Point<float> (random.nextFloat() * 1.4f * (float) width - 0.2f * (float) width,
                                                            random.nextFloat() * 1.4f * (float) height - 0.2f * (float) height); };

        auto p1 = point(), p2 = point();

        // Case 0 pins the points to the full diagonal, case 1 to a vertical line and case 2 to a
        // horizontal one; cases 3 and 4 keep both points random.
        switch (trial % 5)
        {
            case 0:  p1 = { 0.0f, 0.0f }; p2 = { (float) width, (float) height }; break;   // the export's diagonal
            case 1:  p2.x = p1.x; break;                                                    // vertical
            case 2:  p2.y = p1.y; break;                                                    // horizontal
            default: break;
        }

        // The first colour is opaque on even trials and the second on every third trial, so
        // opaque, mixed and translucent pairs all occur.
        juce::ColourGradient gradient (randomColour (trial % 2 == 0), p1, randomColour (trial % 3 == 0), p2, false);

        // Every fourth trial adds a translucent stop at a random position, which gives three
        // colours.
        if (trial % 4 == 0)
            gradient.addColour (random.nextDouble(), randomColour (false));

        // Both images start cleared, because the function under test fills a cleared picture.
        juce::Image expected (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (expected);
            g.setGradientFill (gradient);
            g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height));
        }

        juce::Image picture (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        // A linear gradient on an ARGB picture must be accepted; the pixel comparison is only
        // reached when it is.
        ASSERT_TRUE (fillClearedWithLinearGradient (picture, gradient));
        EXPECT_EQ (countDifferentPixels (picture, expected), 0);
    }
}

TEST (LinearGradientFill, LeavesRadialGradientsAndOtherFormatsToTheFramework)
{
    juce::Image picture (juce::Image::ARGB, 20, 20, true, juce::SoftwareImageType());
    // The final true makes this gradient radial, which must be refused.
    EXPECT_FALSE (fillClearedWithLinearGradient (picture, juce::ColourGradient (juce::Colours::red, 10.0f, 10.0f,
                                                                                juce::Colours::blue, 20.0f, 20.0f, true)));

    juce::Image rgb (juce::Image::RGB, 20, 20, true, juce::SoftwareImageType());
    // Even a linear gradient is refused on an RGB image.
    EXPECT_FALSE (fillClearedWithLinearGradient (rgb, juce::ColourGradient (juce::Colours::red, 0.0f, 0.0f,
                                                                            juce::Colours::blue, 20.0f, 20.0f, false)));
}
