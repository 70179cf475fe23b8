/*
 * Reproduces the framework's linear gradient fill pixel for pixel without a graphics context. It
 * builds the same colour lookup table and steps the same fixed-point position through it for each
 * pixel. It then copies table entries straight into a cleared ARGB picture, with separate paths
 * for vertical, horizontal and diagonal gradients.
 */
#include "media/LinearGradientFill.h"

#include <cstdint>

namespace auralumen
{

bool fillClearedWithLinearGradient (juce::Image& picture, juce::ColourGradient gradient)
{
    if (! picture.isValid() || picture.getFormat() != juce::Image::ARGB || gradient.isRadial)
        return false;

    // As the framework prepares a gradient fill: full opacity, points moved to pixel centres.
    gradient.multiplyOpacity (1.0f);
    const auto toCentres = juce::AffineTransform::translation (-0.5f, -0.5f);
    gradient.point1.applyTransform (toCentres);
    gradient.point2.applyTransform (toCentres);

    juce::HeapBlock<juce::PixelARGB> lookupTable;
    // createLookupTable returns the entry count; subtracting one gives the last valid index, which
    // entryAt clamps to.
    const int numEntries = gradient.createLookupTable ({}, lookupTable) - 1;

    // The framework's linear gradient iterator: a fixed-point position along the gradient per
    // pixel, clamped into the table.
    constexpr int numScaleBits = 12;
    const auto p1 = gradient.point1, p2 = gradient.point2;
    const bool vertical = std::abs (p1.x - p2.x) < 0.001f;
    const bool horizontal = std::abs (p1.y - p2.y) < 0.001f;
    int scale = 0, start = 0;
    double grad = 0.0, yTerm = 0.0;

    if (vertical)
    {
        // Table entries per pixel, scaled by 4096: with 256 entries and points at y 0 and y 100,
        // scale is 255 * 4096 / 100, which rounds to 10445.
        scale = juce::roundToInt ((double) ((int64_t) numEntries << numScaleBits) / (double) (p2.y - p1.y));
        start = juce::roundToInt (p1.y * (float) scale);
    }
    else if (horizontal)
    {
        scale = juce::roundToInt ((double) ((int64_t) numEntries << numScaleBits) / (double) (p2.x - p1.x));
        start = juce::roundToInt (p1.x * (float) scale);
    }
    else
    {
        // Along a diagonal the position depends on both x and y, so each row gets its own start
        // offset, computed from yTerm and grad below.
        grad = (p2.getY() - p1.y) / (double) (p1.x - p2.x);
        yTerm = p1.getY() - p1.x / grad;
        scale = juce::roundToInt ((double) ((int64_t) numEntries << numScaleBits) / (yTerm * grad - (p2.y * grad - p2.x)));
        grad *= scale;
    }

    const auto entryAt = [&] (int position)
    {
        // Dropping the 12 fraction bits gives the table index; clamping holds the end colours
        // beyond the two points.
        return lookupTable[juce::jlimit (0, numEntries, position >> numScaleBits)];
    };

    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < pixels.height; ++y)
    {
        auto* row = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));

        if (vertical)
        {
            // A vertical gradient is constant along each row, so one entry fills the whole row.
            const auto colour = entryAt (y * scale - start);

            for (int x = 0; x < pixels.width; ++x)
                row[x].set (colour);

            continue;
        }

        if (! horizontal)
            start = juce::roundToInt ((y - yTerm) * grad);

        for (int x = 0; x < pixels.width; ++x)
            row[x].set (entryAt (x * scale - start));
    }

    return true;
}

} // namespace auralumen
