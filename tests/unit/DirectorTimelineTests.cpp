/*
 * Checks how DirectorTimeline keeps samples in a 240-slot ring and how paint() draws them. Each
 * paint goes into a RecordingGraphicsContext, and the tests read both the recorded calls and the
 * resulting pixels. Shot holds one paint's image and call list and picks calls out by kind and
 * opaque colour: cyan rectangles are kick lines, grid-coloured rectangles are grid lines and
 * magenta paths are snare dots. The centres of the snare dots stand for the curve's sample points,
 * so every geometry test pushes samples with a full snare hit. Tests that paint call setSize
 * first; the ring tests never paint.
 */
#include "editor/DirectorTimeline.h"
#include "tests/unit/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace auralumen;
using auralumen::testing::countDifferentPixels;
using auralumen::testing::makeCanvas;
using auralumen::testing::RecordingGraphicsContext;
using Call = RecordingGraphicsContext::Call;
using Kind = RecordingGraphicsContext::Kind;

namespace
{
    // Reference colours for the recorded fills. They are fully opaque, so sameRgb can compare a
    // marker drawn at any alpha against them.
    const juce::Colour panel (0xff13171f);
    const juce::Colour cyan (0xff2be0d9);
    const juce::Colour magenta (0xfff24aaf);
    const juce::Colour grid (0xff444f5e);

    // 264 x 120: plot 240 wide from x = 12, from y = 30 down to the baseline at y = 110.
    constexpr int timelineWidth = 264, timelineHeight = 120;
    // plotHeight is plotBottom - plotTop. Energy maps to 0.88 * plotHeight * energy above the
    // baseline, so energy 1 lands at y = 110 - 70.4 = 39.6.
    constexpr float plotTop = 30.0f, plotBottom = 110.0f, plotHeight = 80.0f;

    // Only energy and the two hit strengths are set; every other field keeps VisualFrameState's
    // defaults.
    VisualFrameState tick (float energy, float kick = 0.0f, float snare = 0.0f)
    {
        VisualFrameState s;
        s.energy = energy;
        s.kickHit = kick;
        s.snareHit = snare;
        return s;
    }

    // One paint's result: the pixels and every call the recording context logged, in paint order.
    struct Shot
    {
        juce::Image image;
        std::vector<Call> calls;

        // The recorded colour's alpha is forced to 255 before comparing, so a marker matches
        // whatever alpha its hit strength gave it; a gradient fill fails isColour() and never
        // matches.
        bool sameRgb (const Call& c, juce::Colour colour) const
        {
            return c.fill.isColour() && c.fill.colour.withAlpha ((juce::uint8) 255) == colour;
        }

        // Keeps the matches in recording order, so index 0 is the first one drawn and index k is
        // the k-th sample's marker from the left.
        std::vector<Call> select (Kind kind, juce::Colour rgb) const
        {
            std::vector<Call> found;
            for (const auto& c : calls)
                if (c.kind == kind && sameRgb (c, rgb))
                    found.push_back (c);
            return found;
        }

        std::vector<Call> kickLines() const { return select (Kind::floatRect, cyan); }
        std::vector<Call> gridLines() const { return select (Kind::floatRect, grid); }
        std::vector<Call> snareDots() const { return select (Kind::path, magenta); }

        // Returns the position of the first call the predicate accepts, or -1 if none does. The
        // tests use this index to check paint order.
        int indexOf (bool (*matches) (const Call&)) const
        {
            for (size_t i = 0; i < calls.size(); ++i)
                if (matches (calls[i]))
                    return (int) i;
            return -1;
        }
    };

    Shot paintTimeline (const DirectorTimeline& timeline)
    {
        // The canvas is at least 1 x 1, so a component sized 0 x 0 still gets an image to paint
        // into.
        Shot shot { makeCanvas (std::max (timeline.getWidth(), 1), std::max (timeline.getHeight(), 1)), {} };
        RecordingGraphicsContext context (shot.image);
        {
            // The Graphics lives in its own block, so it is gone before the recorded calls are
            // copied out below.
            juce::Graphics g (context);
            // paint() is a non-const member, so the const reference has its constness cast away to
            // call it.
            const_cast<DirectorTimeline&> (timeline).paint (g);
        }
        shot.calls = context.calls;
        return shot;
    }

    // Identifies the area under the curve as a path with a gradient fill, which tells it apart
    // from the solid-colour snare dots and the stroke.
    bool isAreaFill (const Call& c) { return c.kind == Kind::path && c.fill.isGradient(); }

    /** Each sample's point on the curve, read from the centres of its snare dots. */
    std::vector<juce::Point<float>> dotCentres (const Shot& shot)
    {
        std::vector<juce::Point<float>> points;
        // Only samples whose snare is above its threshold get a dot, so callers push snare 1 for
        // every sample they want located.
        for (const auto& c : shot.snareDots())
            points.push_back (c.bounds.getCentre());
        return points;
    }
}

TEST (DirectorTimeline, NewTimelineDrawsOnlyBackgroundFrameAndCaption)
{
    DirectorTimeline timeline;
    timeline.setSize (timelineWidth, timelineHeight);

    EXPECT_TRUE (timeline.isOpaque());
    // Both flags start true, so the checks below prove the getter wrote false into each one.
    bool self = true, children = true;
    timeline.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_EQ (timeline.getSampleCount(), 0u);
    EXPECT_EQ (timeline.getWriteIndex(), 0u);

    const auto shot = paintTimeline (timeline);
    // Only two calls are recorded, the panel fill and the frame. The caption is drawn but adds no
    // recorded call here, so it is checked through pixels below.
    ASSERT_EQ (shot.calls.size(), 2u);
    EXPECT_EQ (shot.calls[0].fill.colour, panel);
    EXPECT_EQ (shot.calls[0].bounds, juce::Rectangle<float> (0, 0, timelineWidth, timelineHeight));
    EXPECT_EQ (shot.calls[1].fill.colour, grid.withAlpha ((juce::uint8) 0xa6));
    // The 1-wide frame around (0.5, 0.5, w - 1, h - 1) reaches the component's edges.
    EXPECT_TRUE (shot.calls[1].bounds.expanded (1.0e-3f).contains (juce::Rectangle<float> (0, 0, timelineWidth, timelineHeight)));
    EXPECT_TRUE (juce::Rectangle<float> (0, 0, timelineWidth, timelineHeight).expanded (1.0e-3f).contains (shot.calls[1].bounds));

    // The caption, spelled here through its code points so that the bullet's encoding is checked too.
    const auto caption = juce::String ("LIVE DIRECTOR TIMELINE  ") + juce::String::charToString ((juce::juce_wchar) 0x2022)
                       + "  ENERGY / KICK / SNARE";
    // Reference image: the caption drawn directly with the font, colour, box and justification the
    // timeline is expected to use, on a plain panel.
    auto expected = makeCanvas (timelineWidth, timelineHeight, panel);
    {
        juce::Graphics g (expected);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.setColour (juce::Colour (0xff8b97a7));
        g.drawText (caption, juce::Rectangle<float> (12, 10, 240, 20), juce::Justification::centredLeft, false);
    }

    const juce::Rectangle<int> captionArea (12, 10, 240, 20);
    const auto plain = makeCanvas (timelineWidth, timelineHeight, panel).getClippedImage (captionArea);
    // The first check proves the caption area is not blank (over 50 pixels differ from a plain
    // panel); the second proves it matches the reference pixel for pixel.
    EXPECT_GT (countDifferentPixels (shot.image.getClippedImage (captionArea), plain), 50);
    EXPECT_EQ (countDifferentPixels (shot.image.getClippedImage (captionArea), expected.getClippedImage (captionArea)), 0);
}

TEST (DirectorTimeline, RingKeepsTheLast240Samples)
{
    DirectorTimeline timeline;

    // 241 pushes is one more than the capacity, so the last push wraps around to slot 0.
    for (unsigned int n = 1; n <= 241; ++n)
    {
        // Energy n / 241 makes the final sample exactly 1.0, and section tags each push with its
        // own number so every slot can be identified afterwards.
        auto state = tick ((float) n / 241.0f, 0.5f, 0.25f);
        state.section = n;
        state.beatPhase = 0.5f;
        state.barPhase = 0.125f;
        timeline.pushSample (state);

        // The count saturates at 240 while the write index is n mod 240: after push 240 it is 0,
        // after push 241 it is 1.
        ASSERT_EQ (timeline.getSampleCount(), std::min (n, 240u));
        ASSERT_EQ (timeline.getWriteIndex(), n % 240u);
    }

    // The 241st sample took slot 0, the first one's; the second is now the oldest, in slot 1.
    const auto& newest = timeline.getSample (0);
    EXPECT_EQ (newest.section, 241u);
    EXPECT_FLOAT_EQ (newest.energy, 1.0f);
    EXPECT_FLOAT_EQ (newest.kick, 0.5f);
    EXPECT_FLOAT_EQ (newest.snare, 0.25f);
    EXPECT_FLOAT_EQ (newest.beatPhase, 0.5f);
    EXPECT_FLOAT_EQ (newest.barPhase, 0.125f);
    EXPECT_EQ (timeline.getSample (1).section, 2u);
    EXPECT_EQ (timeline.getSample (239).section, 240u);
}

TEST (DirectorTimeline, ASampleStandingForSeveralTicksFillsThemAndMarksItsHitsOnce)
{
    // before is the number of samples pushed first, ticks is the count passed to recordSamples,
    // and count is the expected sample count afterwards.
    struct Case { unsigned int before, ticks, count; };

    // Ticks that did not come while the window was out of sight, after a few that did; more than
    // the ring holds fill it.
    for (const auto& c : { Case { 3, 0, 3 }, Case { 3, 1, 4 }, Case { 3, 8, 11 }, Case { 238, 5, 240 }, Case { 3, 1000, 240 } })
    {
        SCOPED_TRACE (std::to_string (c.ticks) + " ticks after " + std::to_string (c.before));
        DirectorTimeline timeline;

        for (unsigned int i = 0; i < c.before; ++i)
            timeline.pushSample (tick (0.1f, 0.9f, 0.9f));

        auto state = tick (0.6f, 0.8f, 0.7f);
        state.section = 5;
        timeline.recordSamples (state, c.ticks);

        ASSERT_EQ (timeline.getSampleCount(), c.count);
        // The write index advances by at most 240 ticks: with 238 before and 5 ticks it is 243 mod
        // 240 = 3.
        EXPECT_EQ (timeline.getWriteIndex(), (c.before + std::min (c.ticks, 240u)) % 240u);

        const auto stored = std::min (c.ticks, 240u);

        for (unsigned int i = 0; i < stored; ++i)
        {
            // writeIndex + 240 - 1 - i addresses the sample i steps before the newest; the index
            // can exceed 239, so this relies on getSample wrapping it.
            const auto& sample = timeline.getSample (timeline.getWriteIndex() + 240u - 1u - i);
            SCOPED_TRACE ("the sample " + std::to_string (i) + " before the newest");
            EXPECT_FLOAT_EQ (sample.energy, 0.6f);
            EXPECT_EQ (sample.section, 5u);
            // Only the newest of the recorded copies carries the hits; the earlier copies have
            // kick and snare 0, so each hit is marked once.
            EXPECT_FLOAT_EQ (sample.kick, i == 0 ? 0.8f : 0.0f);
            EXPECT_FLOAT_EQ (sample.snare, i == 0 ? 0.7f : 0.0f);
        }

        // Only when nothing was overwritten and samples were pushed first does the slot just older
        // than the recorded run still hold a pushed sample with kick 0.9. Case {3, 1000} skips
        // this because 243 > 240.
        if (c.before + stored <= 240u && c.before > 0)
        {
            EXPECT_FLOAT_EQ (timeline.getSample (timeline.getWriteIndex() + 240u - 1u - stored).kick, 0.9f) << "the ticks before are kept";
        }
    }
}

TEST (DirectorTimeline, FullRingScrollsLeftByOneStep)
{
    DirectorTimeline timeline;
    timeline.setSize (timelineWidth, timelineHeight);

    // Energies cycle through 0 to 16 sixteenths, so neighbouring samples differ and a one-step
    // shift shows in the y values.
    for (int n = 0; n < 240; ++n)
        timeline.pushSample (tick ((float) (n % 17) / 16.0f, 0.0f, 1.0f));

    const auto before = dotCentres (paintTimeline (timeline));
    ASSERT_EQ (before.size(), 240u);
    // The stored samples spread over the whole 240-wide plot, from x = 12 for the oldest to 252
    // for the newest.
    EXPECT_FLOAT_EQ (before.front().x, 12.0f);
    EXPECT_FLOAT_EQ (before.back().x, 252.0f);

    timeline.pushSample (tick (0.3f, 0.0f, 1.0f));
    const auto after = dotCentres (paintTimeline (timeline));
    ASSERT_EQ (after.size(), 240u);

    // After one more push each point keeps its x but takes the y its newer neighbour had, so the
    // curve moved left by one step.
    for (size_t k = 0; k + 1 < after.size(); ++k)
    {
        ASSERT_FLOAT_EQ (after[k].x, before[k].x) << k;
        ASSERT_FLOAT_EQ (after[k].y, before[k + 1].y) << k;
    }

    // The new sample 0.3 lands at 110 - 80 * 0.3 * 0.88 = 88.88.
    EXPECT_NEAR (after.back().y, plotBottom - plotHeight * 0.3f * 0.88f, 1.0e-4f);
}

TEST (DirectorTimeline, SamplesSpreadAcrossThePlotWithEnergyAt88Percent)
{
    struct Case { float energy; float x; float y; };
    // With four samples x steps by 240 / 3 = 80 from 12; y is 110 - 80 * 0.88 * energy, so 0.5
    // gives 110 - 35.2 = 74.8.
    const Case cases[] = {
        { 0.0f, 12.0f, plotBottom },                       // on the baseline
        { 1.0f, 92.0f, plotBottom - 0.88f * plotHeight },  // 88 % of the plot height above it
        { 0.5f, 172.0f, plotBottom - 0.44f * plotHeight },
        { 0.25f, 252.0f, plotBottom - 0.22f * plotHeight },
    };

    DirectorTimeline timeline;
    timeline.setSize (timelineWidth, timelineHeight);

    for (const auto& c : cases)
        timeline.pushSample (tick (c.energy, 0.0f, 1.0f));

    const auto points = dotCentres (paintTimeline (timeline));
    ASSERT_EQ (points.size(), std::size (cases));

    for (size_t i = 0; i < points.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (points[i].x, cases[i].x, 1.0e-4f);
        EXPECT_NEAR (points[i].y, cases[i].y, 1.0e-4f);
    }
}

TEST (DirectorTimeline, OneSampleDrawsATriangleUpFromTheLeftEnd)
{
    DirectorTimeline timeline;
    timeline.setSize (timelineWidth, timelineHeight);
    timeline.pushSample (tick (0.5f, 1.0f, 0.0f));

    const auto shot = paintTimeline (timeline);
    // Energy 0.5 gives y = 110 - 35.2 = 74.8.
    const float y = plotBottom - plotHeight * 0.5f * 0.88f;

    const auto area = shot.indexOf (isAreaFill);
    ASSERT_GE (area, 0);
    // A single sample sits at the left end, yet the area's bounds still span the whole plot width,
    // from y up to the baseline.
    EXPECT_EQ (shot.calls[(size_t) area].bounds, juce::Rectangle<float> (12.0f, y, 240.0f, plotBottom - y));

    const auto kicks = shot.kickLines();
    ASSERT_EQ (kicks.size(), 1u);
    // The kick line is 1 pixel wide and runs from the sample's point down to the baseline.
    EXPECT_EQ (kicks[0].bounds, juce::Rectangle<float> (12.0f, y, 1.0f, plotBottom - y));

    // The slope runs down to the right: the plot's upper right stays empty, the lower left is filled.
    EXPECT_EQ (shot.image.getPixelAt (240, 80), panel);
    EXPECT_NE (shot.image.getPixelAt (20, 100), panel);
}

TEST (DirectorTimeline, KickAndSnareThresholdsAndAlphas)
{
    struct Case { float kick, snare; int kickAlpha, snareAlpha; };   // -1: nothing drawn
    const Case cases[] = {
        { 0.42f, 0.38f, -1,  -1 },    // exactly at the thresholds
        { 0.43f, 0.39f, 135, 106 },   // 0.5295 and 0.4145 of 255
        { 0.6f,  0.6f,  163, 135 },
        { 2.0f,  2.0f,  255, 255 },   // alpha clamps at 1
        { 0.0f,  0.0f,  -1,  -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kick) + " / " + juce::String (c.snare));
        DirectorTimeline timeline;
        timeline.setSize (timelineWidth, timelineHeight);
        // Energy 0.5 puts the single sample at (12, 74.8), which is where the snare dot must be
        // centred.
        timeline.pushSample (tick (0.5f, c.kick, c.snare));

        const auto shot = paintTimeline (timeline);
        const auto kicks = shot.kickLines();
        const auto snares = shot.snareDots();

        // A case at or below both thresholds expects no kick line and no snare dot at all.
        ASSERT_EQ (kicks.size(), c.kickAlpha < 0 ? 0u : 1u);
        ASSERT_EQ (snares.size(), c.snareAlpha < 0 ? 0u : 1u);

        if (c.kickAlpha >= 0)
        {
            EXPECT_EQ (kicks[0].fill.colour.getAlpha(), c.kickAlpha);
        }

        if (c.snareAlpha >= 0)
        {
            EXPECT_EQ (snares[0].fill.colour.getAlpha(), c.snareAlpha);
            // The dot is 3 x 3 and centred on the sample point (12, 74.8), so its corner is 1.5 up
            // and to the left of it.
            EXPECT_EQ (snares[0].bounds, juce::Rectangle<float> (10.5f, 74.8f - 1.5f, 3.0f, 3.0f));
        }
    }
}

TEST (DirectorTimeline, GridAndPaintOrder)
{
    DirectorTimeline timeline;
    timeline.setSize (timelineWidth, timelineHeight);
    timeline.pushSample (tick (0.2f, 1.0f, 1.0f));
    timeline.pushSample (tick (0.8f, 1.0f, 1.0f));

    const auto shot = paintTimeline (timeline);
    const auto lines = shot.gridLines();
    ASSERT_EQ (lines.size(), 9u);

    for (size_t i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (lines[i].bounds, juce::Rectangle<float> (12.0f + 30.0f * (float) i, plotTop, 1.0f, plotHeight));
        EXPECT_EQ (lines[i].fill.colour.getAlpha(), i % 4 == 0 ? 0x52 : 0x29);
    }

    // Markers, then the translucent area, then the curve over everything.
    const auto area = shot.indexOf (isAreaFill);
    // The area must be the second-to-last call, which leaves only the curve's stroke after it.
    ASSERT_EQ ((size_t) area + 2, shot.calls.size());
    const auto& areaCall = shot.calls[(size_t) area];
    const auto& gradient = *areaCall.fill.gradient;
    EXPECT_EQ (gradient.getColour (0), juce::Colour (0x6b8b57ff));
    EXPECT_EQ (gradient.getColour (1), juce::Colour (0x142be0d9));
    // The gradient runs diagonally from the plot's top left to its bottom right.
    EXPECT_EQ (gradient.point1, juce::Point<float> (12.0f, plotTop));
    EXPECT_EQ (gradient.point2, juce::Point<float> (252.0f, plotBottom));

    // No call before the area has the stroke's colour and alpha, so the stroke is drawn only after
    // the area.
    for (size_t i = 0; i < (size_t) area; ++i)
        EXPECT_FALSE (shot.sameRgb (shot.calls[i], cyan) && shot.calls[i].fill.colour.getAlpha() == 0xb8);

    const auto& stroke = shot.calls.back();
    EXPECT_EQ (stroke.fill.colour, juce::Colour (0xb82be0d9));
    EXPECT_TRUE (stroke.bounds.contains (areaCall.bounds));
    // Both samples hit hard, so each one gets exactly one kick line and one snare dot.
    EXPECT_EQ (shot.kickLines().size(), 2u);
    EXPECT_EQ (shot.snareDots().size(), 2u);
}

TEST (DirectorTimeline, SmallComponents)
{
    // Narrower than 24 pixels: no plot timelineWidth, every sample at x = 12. Up to 40 high: no plot timelineHeight,
    // so no grid and no kick lines, and the samples lie on the baseline.
    struct Case { int w, h; size_t gridLines, kickLines; float baseline; };
    // Widths 23 and 0 fall below 24 yet still draw nine grid lines and three kick lines; heights
    // of 40 or less draw neither. The expected baseline is 30 at height 40 and 10 at heights 10
    // and 0.
    const Case cases[] = {
        { 23, 120, 9, 3, 110.0f },
        { 0,  120, 9, 3, 110.0f },
        { 200, 40, 0, 0, 30.0f },
        { 200, 10, 0, 0, 10.0f },
        { 0,  0,   0, 0, 10.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        DirectorTimeline timeline;
        timeline.setSize (c.w, c.h);

        for (const float energy : { 0.2f, 0.9f, 0.5f })
            timeline.pushSample (tick (energy, 1.0f, 1.0f));

        const auto shot = paintTimeline (timeline);
        EXPECT_EQ (shot.gridLines().size(), c.gridLines);
        EXPECT_EQ (shot.kickLines().size(), c.kickLines);

        const auto points = dotCentres (shot);
        ASSERT_EQ (points.size(), 3u);

        if (c.w < 24)
        {
            // With too little width every grid line, kick line and point collapses onto x = 12.
            for (const auto& line : shot.gridLines())
                EXPECT_EQ (line.bounds.getX(), 12.0f);

            for (const auto& line : shot.kickLines())
                EXPECT_EQ (line.bounds.getX(), 12.0f);

            for (const auto& p : points)
                EXPECT_FLOAT_EQ (p.x, 12.0f);
        }

        // When no kick lines are drawn the plot has no height, so every point sits on that case's
        // baseline whatever its energy.
        if (c.kickLines == 0)
        {
            for (const auto& p : points)
                EXPECT_FLOAT_EQ (p.y, c.baseline);
        }
    }
}
