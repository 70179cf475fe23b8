#include "media/ScaledRegionCompositor.h"
#include "tests/unit/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

using namespace auralumen;
using auralumen::testing::countDifferentPixels;

namespace
{

juce::Image noiseImage (int width, int height, juce::Random& random, bool opaque)
{
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto alpha = opaque ? 255 : random.nextInt (256);
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                  (juce::uint8) random.nextInt (256), (juce::uint8) alpha));
        }

    return image;
}

/** What the framework draws for the regions, one drawImage call each. */
juce::Image drawnByTheFramework (const juce::Image& start, const juce::Image& source, const std::vector<ScaledRegion>& regions)
{
    auto picture = start.createCopy();
    juce::Graphics g (picture);

    for (const auto& r : regions)
    {
        g.setOpacity ((float) r.alpha / 255.0f);
        g.drawImage (source, r.destination.getX(), r.destination.getY(), r.destination.getWidth(), r.destination.getHeight(),
                     r.source.getX(), r.source.getY(), r.source.getWidth(), r.source.getHeight());
    }

    return picture;
}

/** A destination somewhere around the picture: inside, across an edge, exactly at the right or
    bottom edge, or a thin strip. */
juce::Rectangle<int> randomDestination (juce::Random& random, int width, int height)
{
    const int w = 1 + random.nextInt (width + width / 2);
    const int h = 1 + random.nextInt (height + height / 2);
    int x = random.nextInt ({ -w / 2 - 3, width + 3 });
    int y = random.nextInt ({ -h / 2 - 3, height + 3 });

    switch (random.nextInt (5))
    {
        case 0:  x = width - w; break;          // ends exactly at the right edge
        case 1:  y = height - h; break;
        case 2:  x = width - 1; break;          // only the last column
        default: break;
    }

    return { x, y, w, h };
}

/** A source region inside the image, or now and then one reaching past its left or right side,
    which the framework cuts to the image while keeping the scale. */
juce::Rectangle<int> randomSource (juce::Random& random, const juce::Image& source)
{
    const int w = 1 + random.nextInt (source.getWidth());
    const int h = 1 + random.nextInt (source.getHeight());
    const int x = random.nextInt (source.getWidth() - w + 1);
    const int y = random.nextInt (source.getHeight() - h + 1);

    switch (random.nextInt (8))
    {
        case 0:  return { source.getWidth() - w + 1 + random.nextInt (3), y, w, h };
        case 1:  return { -1 - random.nextInt (3), y, w, h };
        default: return { x, y, w, h };
    }
}

} // namespace

// Translucent layers over whatever is there, then opaque ones at full opacity that hide them:
// every pixel must be the framework's own, bit for bit, whatever the sizes, scales and edges.
TEST (ScaledRegionCompositor, DrawsExactlyWhatTheFrameworkDraws)
{
    juce::Random random (20240611);
    int drawn = 0, handedBack = 0;

    for (int trial = 0; trial < 400; ++trial)
    {
        SCOPED_TRACE (trial);
        const int width = 1 + random.nextInt (90);
        const int height = 1 + random.nextInt (90);
        const bool opaqueSource = trial % 4 != 3;
        const auto source = noiseImage (2 + random.nextInt (70), 2 + random.nextInt (70), random, opaqueSource);
        const auto start = trial % 2 == 0 ? juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType())
                                          : noiseImage (width, height, random, false);

        std::vector<ScaledRegion> regions;

        for (int n = random.nextInt (4); --n >= 0;)
            regions.push_back ({ randomDestination (random, width, height), randomSource (random, source),
                                 (juce::uint8) random.nextInt (255) });

        for (int n = random.nextInt (8); --n >= 0;)
            regions.push_back ({ randomDestination (random, width, height), randomSource (random, source), 255 });

        auto picture = start.createCopy();

        if (! drawScaledRegions (picture, source, regions))
        {
            ++handedBack;
            EXPECT_EQ (countDifferentPixels (picture, start), 0) << "nothing is drawn when the case is handed back";
            continue;
        }

        ++drawn;
        EXPECT_EQ (countDifferentPixels (picture, drawnByTheFramework (start, source, regions)), 0);
    }

    // Handed back: draws that the framework makes as plain copies (a scale within 0.2 % of 1).
    EXPECT_GT (drawn, 350);
    EXPECT_LT (handedBack, 50);
}

TEST (ScaledRegionCompositor, HandsBackWhatItDoesNotCover)
{
    juce::Random random (7);
    const auto source = noiseImage (40, 30, random, true);
    const juce::Image blank (juce::Image::ARGB, 50, 50, true, juce::SoftwareImageType());

    struct Case
    {
        const char* name;
        std::vector<ScaledRegion> regions;
    };

    const Case cases[] = {
        { "rows cut part-way",            { { { 0, 0, 50, 45 }, { 0, 20, 20, 20 }, 255 } } },
        { "unscaled: a plain copy",       { { { 3, 4, 40, 30 }, { 0, 0, 40, 30 }, 255 } } },
        { "translucent after opaque",     { { { 0, 0, 50, 50 }, { 0, 0, 20, 20 }, 255 }, { { 0, 0, 50, 50 }, { 0, 0, 20, 20 }, 100 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto picture = blank.createCopy();
        EXPECT_FALSE (drawScaledRegions (picture, source, c.regions));
        EXPECT_EQ (countDifferentPixels (picture, blank), 0);
    }

    // An RGB source is left to the framework as well.
    auto picture = blank.createCopy();
    const juce::Image rgb (juce::Image::RGB, 40, 30, true, juce::SoftwareImageType());
    EXPECT_FALSE (drawScaledRegions (picture, rgb, { { { 0, 0, 50, 50 }, { 0, 0, 20, 20 }, 255 } }));
}
