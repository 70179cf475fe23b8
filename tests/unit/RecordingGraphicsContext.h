#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace auralumen::testing
{

/** A software renderer that also records every drawing call it receives, with the
    fill in force, so tests can see what was drawn as well as the pixels.

    Its members are defined in RecordingGraphicsContext.cpp: deriving from the framework's
    software renderer instantiates the whole renderer wherever the class's code is emitted,
    which is slow to compile, so that happens in one file only. */
class RecordingGraphicsContext : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    enum class Kind { path, floatRect, intRect, rectList, line, image };

    struct Call
    {
        Kind kind;
        juce::FillType fill;
        juce::Rectangle<float> bounds;
    };

    explicit RecordingGraphicsContext (const juce::Image& target);
    ~RecordingGraphicsContext() override;

    void setFill (const juce::FillType&) override;
    void fillPath (const juce::Path&, const juce::AffineTransform&) override;
    void fillRect (const juce::Rectangle<int>&, bool replace) override;
    void fillRect (const juce::Rectangle<float>&) override;
    void fillRectList (const juce::RectangleList<float>&) override;
    void drawLine (const juce::Line<float>&) override;
    void drawImage (const juce::Image&, const juce::AffineTransform&) override;

    int count (Kind kind) const;

    std::vector<Call> calls;

private:
    void record (Kind kind, juce::Rectangle<float> bounds);

    juce::FillType currentFill;
};

inline juce::Image makeCanvas (int width, int height, juce::Colour background = juce::Colour (0xff102030))
{
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), background);
    return image;
}

/** Number of pixels that differ between two images of the same size (-1 when the sizes differ). */
inline int countDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    int differing = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                ++differing;

    return differing;
}

} // namespace auralumen::testing
