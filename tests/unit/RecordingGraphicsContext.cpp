/*
 * Logs each drawing call as a Call with its kind, the fill last set and its bounds as floats, then
 * hands the call to the base software renderer so the target image still gets the pixels; tests
 * read calls or tally them with count.
 */
#include "tests/unit/RecordingGraphicsContext.h"

namespace auralumen::testing
{

RecordingGraphicsContext::RecordingGraphicsContext (const juce::Image& target) : LowLevelGraphicsSoftwareRenderer (target) {}

RecordingGraphicsContext::~RecordingGraphicsContext() = default;

void RecordingGraphicsContext::setFill (const juce::FillType& f)
{
    // Stored before forwarding so every later record carries this fill until the next setFill.
    currentFill = f;
    LowLevelGraphicsSoftwareRenderer::setFill (f);
}

void RecordingGraphicsContext::fillPath (const juce::Path& p, const juce::AffineTransform& t)
{
    // Bounds are taken after the transform, so they are in the target's coordinates rather than
    // the path's own.
    record (Kind::path, p.getBoundsTransformed (t));
    LowLevelGraphicsSoftwareRenderer::fillPath (p, t);
}

void RecordingGraphicsContext::fillRect (const juce::Rectangle<int>& r, bool replace)
{
    record (Kind::intRect, r.toFloat());
    LowLevelGraphicsSoftwareRenderer::fillRect (r, replace);
}

void RecordingGraphicsContext::fillRect (const juce::Rectangle<float>& r)
{
    record (Kind::floatRect, r);
    LowLevelGraphicsSoftwareRenderer::fillRect (r);
}

void RecordingGraphicsContext::fillRectList (const juce::RectangleList<float>& list)
{
    record (Kind::rectList, list.getBounds());
    LowLevelGraphicsSoftwareRenderer::fillRectList (list);
}

void RecordingGraphicsContext::drawLine (const juce::Line<float>& line)
{
    // The two end points become opposite corners, so a horizontal or vertical line records a
    // rectangle of zero height or zero width.
    record (Kind::line, juce::Rectangle<float> (line.getStart(), line.getEnd()));
    LowLevelGraphicsSoftwareRenderer::drawLine (line);
}

void RecordingGraphicsContext::drawImage (const juce::Image& image, const juce::AffineTransform& t)
{
    record (Kind::image, image.getBounds().toFloat().transformedBy (t));
    LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
}

int RecordingGraphicsContext::count (Kind kind) const
{
    int n = 0;

    // A linear scan over every recorded call; the result is zero when none has this kind.
    for (const auto& c : calls)
        n += c.kind == kind ? 1 : 0;

    return n;
}

void RecordingGraphicsContext::record (Kind kind, juce::Rectangle<float> bounds)
{
    calls.push_back ({ kind, currentFill, bounds });
}

} // namespace auralumen::testing
