#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace auralumen::testing
{

/** A software renderer that also records every drawing call it receives, with the
    fill in force, so tests can see what was drawn as well as the pixels. */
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

    explicit RecordingGraphicsContext (const juce::Image& target) : LowLevelGraphicsSoftwareRenderer (target) {}

    void setFill (const juce::FillType& f) override
    {
        currentFill = f;
        LowLevelGraphicsSoftwareRenderer::setFill (f);
    }

    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        record (Kind::path, p.getBoundsTransformed (t));
        LowLevelGraphicsSoftwareRenderer::fillPath (p, t);
    }

    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        record (Kind::intRect, r.toFloat());
        LowLevelGraphicsSoftwareRenderer::fillRect (r, replace);
    }

    void fillRect (const juce::Rectangle<float>& r) override
    {
        record (Kind::floatRect, r);
        LowLevelGraphicsSoftwareRenderer::fillRect (r);
    }

    void fillRectList (const juce::RectangleList<float>& list) override
    {
        record (Kind::rectList, list.getBounds());
        LowLevelGraphicsSoftwareRenderer::fillRectList (list);
    }

    void drawLine (const juce::Line<float>& line) override
    {
        record (Kind::line, juce::Rectangle<float> (line.getStart(), line.getEnd()));
        LowLevelGraphicsSoftwareRenderer::drawLine (line);
    }

    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        record (Kind::image, image.getBounds().toFloat().transformedBy (t));
        LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }

    int count (Kind kind) const
    {
        int n = 0;

        for (const auto& c : calls)
            n += c.kind == kind ? 1 : 0;

        return n;
    }

    std::vector<Call> calls;

private:
    void record (Kind kind, juce::Rectangle<float> bounds) { calls.push_back ({ kind, currentFill, bounds }); }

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
