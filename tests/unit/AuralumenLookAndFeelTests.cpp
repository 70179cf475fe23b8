/*
 * Tests the look-and-feel's colour arithmetic, its colour table and its drawing of rotary knobs
 * and button backgrounds. Each drawing goes through paintOnto, which keeps both the pixels and the
 * calls that the RecordingGraphicsContext recorded. findFill and findGradientFrom pick out a path
 * call by its solid colour or by its gradient's first colour, and the tests check that call's
 * bounds and gradient points against geometry worked out by hand. Colours are compared as raw ARGB
 * numbers, so a single truncated channel fails a case.
 */
#include "editor/AuralumenLookAndFeel.h"
#include "tests/unit/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

#include <optional>

using namespace auralumen;
using auralumen::testing::countDifferentPixels;
using auralumen::testing::makeCanvas;
using auralumen::testing::RecordingGraphicsContext;

namespace
{
    using Call = RecordingGraphicsContext::Call;
    using Kind = RecordingGraphicsContext::Kind;

    // A float pi for the angles in the cases, such as -0.75 pi to 0.75 pi for a sweep of three
    // quarters of a turn.
    constexpr float pi = 3.14159265f;

    // One drawing, kept both as pixels and as the list of recorded calls, so a test can check
    // either one.
    struct Painted
    {
        juce::Image image;
        std::vector<Call> calls;
    };

    template <typename Draw>
    Painted paintOnto (int width, int height, Draw&& draw)
    {
        // The canvas goes into the result first because the context draws into that same image.
        Painted painted { makeCanvas (width, height), {} };
        RecordingGraphicsContext context (painted.image);
        {
            // The Graphics lives only in this inner block, so it has ended before the calls are
            // copied out of the context.
            juce::Graphics g (context);
            draw (g);
        }
        painted.calls = context.calls;
        return painted;
    }

    // Returns the first path call filled with exactly this solid colour, or nothing. The pointer,
    // the track and the button fills are each found this way by their colour.
    std::optional<Call> findFill (const std::vector<Call>& calls, juce::Colour colour)
    {
        for (const auto& c : calls)
            if (c.kind == Kind::path && c.fill.isColour() && c.fill.colour == colour)
                return c;
        return std::nullopt;
    }

    // Returns the first path call whose gradient starts at `first`. The value arc starts at cyan
    // and the knob body at 0xff434850, which is how the two gradients are told apart.
    std::optional<Call> findGradientFrom (const std::vector<Call>& calls, juce::Colour first)
    {
        for (const auto& c : calls)
            if (c.kind == Kind::path && c.fill.isGradient() && c.fill.gradient->getColour (0) == first)
                return c;
        return std::nullopt;
    }

    // Checks all four edges within 0.001, so that both position and size must match.
    void expectRectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
    {
        constexpr float tolerance = 1.0e-3f;
        EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString();
        EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString();
        EXPECT_NEAR (actual.getRight(), expected.getRight(), tolerance) << actual.toString();
        EXPECT_NEAR (actual.getBottom(), expected.getBottom(), tolerance) << actual.toString();
    }

    void expectPointNear (juce::Point<float> actual, juce::Point<float> expected)
    {
        EXPECT_NEAR (actual.x, expected.x, 1.0e-3f) << actual.toString();
        EXPECT_NEAR (actual.y, expected.y, 1.0e-3f) << actual.toString();
    }
}

TEST (AuralumenLookAndFeel, ColourArithmeticTruncatesAndKeepsAlpha)
{
    // When brightenK is empty the case tests darkenColour. The expected values are each channel
    // scaled by 0.8 and truncated: 0x2b = 43 gives 34.4 and is stored as 34 = 0x22. Brightening is
    // 255 - (255 - v) * k, truncated: 0x1e = 30 with k = 0.8333 gives 67.5, stored as 0x43. Alpha
    // is never changed.
    struct Case { const char* name; juce::uint32 input; std::optional<float> brightenK; juce::uint32 expected; };
    const Case cases[] = {
        { "pressed cyan",                 0xff2be0d9, std::nullopt, 0xff22b3ad },
        { "darken keeps alpha",           0x80ffffff, std::nullopt, 0x80cccccc },
        { "darken black",                 0xff000000, std::nullopt, 0xff000000 },
        { "knob body start",              0xff1e242e, 0.8333333f,   0xff434850 },
        { "highlighted cyan",             0xff2be0d9, 0.88495576f,  0xff43e3dd },
        { "brighten halfway truncates",   0x40000000, 0.5f,         0x407f7f7f },
        { "brighten by 1 changes nothing", 0xff123456, 1.0f,        0xff123456 },
        { "brighten white",               0xffffffff, 0.5f,         0xffffffff },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::Colour input (c.input);
        const auto result = c.brightenK ? brightenColour (input, *c.brightenK) : darkenColour (input);
        EXPECT_EQ (result.getARGB(), c.expected) << result.toDisplayString (true);
    }
}

TEST (AuralumenLookAndFeel, MakeLookAndFeelSetsSevenColoursOverTheDarkScheme)
{
    const auto lf = makeLookAndFeel();
    ASSERT_NE (lf, nullptr);

    // The identifiers as numbers, so a wrong framework enumerator is caught too.
    const std::pair<int, juce::uint32> set[] = {
        { 0x1000b00, 0xff1e242e },   // combo box background
        { 0x1000c00, 0xff444f5e },   // combo box outline
        { 0x1000a00, 0xffe8edf1 },   // combo box text
        { 0x1000700, 0xff13171f },   // pop-up menu background
        { 0x1000600, 0xffe8edf1 },   // pop-up menu text
        { 0x1005813, 0xffe8edf1 },   // tab text
        { 0x1005815, 0xff2be0d9 },   // front tab text
    };

    for (const auto& [id, argb] : set)
        EXPECT_EQ (lf->findColour (id).getARGB(), argb) << std::hex << id;

    // Every identifier that is not among the seven must keep the colour of a default
    // LookAndFeel_V4.
    const juce::LookAndFeel_V4 reference;

    for (const int id : { (int) juce::ResizableWindow::backgroundColourId, (int) juce::TextButton::buttonColourId,
                          (int) juce::TextButton::textColourOffId, (int) juce::Slider::thumbColourId,
                          (int) juce::PopupMenu::highlightedBackgroundColourId, (int) juce::Label::textColourId })
        EXPECT_EQ (lf->findColour (id), reference.findColour (id)) << std::hex << id;
}

TEST (AuralumenLookAndFeel, KnobGeometry)
{
    struct Case
    {
        const char* name;
        int x, y, width, height;
        float start, end, position;
        juce::Point<float> centre;
        float radius;
        juce::Rectangle<float> body;
        juce::Rectangle<float> pointer;   // bounds of the 2-wide pointer
    };

    // The cases follow one geometry. The area is inset by 7 on each side, and the square is the
    // smaller inner side, never less than 0. The radius is half the square, and the body is a
    // circle of radius minus 8. The pointer runs from the centre and is radius minus 15 long. When
    // the radius is 0 the pointer length is -15, so it points the other way, and the body
    // rectangle sits at centre plus 8 with no size.
    const Case cases[] = {
        // Square 86 at (7, 7); pointer straight up, 28 long.
        { "100 x 100", 0, 0, 100, 100, -0.75f * pi, 0.75f * pi, 0.5f,
          { 50, 50 }, 43, { 15, 15, 70, 70 }, { 49, 22, 2, 28 } },
        // Inner area 106 x 66 from (17, 27): the square is centred across; pointer to three o'clock.
        { "offset and wide", 10, 20, 120, 80, 0.0f, pi, 0.5f,
          { 70, 60 }, 33, { 45, 35, 50, 50 }, { 70, 59, 18, 2 } },
        // Under 14 pixels there is no knob: radius 0 and the pointer turns round, 15 long.
        { "10 x 10", 0, 0, 10, 10, -0.75f * pi, 0.75f * pi, 0.5f,
          { 7, 7 }, 0, { 15, 15, 0, 0 }, { 6, 7, 2, 15 } },
        { "14 wide, tall", 5, 5, 14, 200, -0.75f * pi, 0.75f * pi, 0.5f,
          { 12, 105 }, 0, { 20, 113, 0, 0 }, { 11, 105, 2, 15 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AuralumenLookAndFeel lf;
        juce::Slider slider;
        const auto painted = paintOnto (200, 240, [&] (juce::Graphics& g)
        {
            lf.drawRotarySlider (g, c.x, c.y, c.width, c.height, c.position, c.start, c.end, slider);
        });

        // The track is drawn in 0xa6444f5e, a translucent form of the outline colour, and is found
        // by that exact value.
        const auto track = findFill (painted.calls, juce::Colour (0xa6444f5e));
        const auto valueArc = findGradientFrom (painted.calls, juce::Colour (0xff2be0d9));
        const auto body = findGradientFrom (painted.calls, juce::Colour (0xff434850));
        const auto pointer = findFill (painted.calls, juce::Colour (0xffe8edf1));

        ASSERT_TRUE (pointer.has_value());
        expectRectNear (pointer->bounds, c.pointer);

        // A knob with a radius must draw the track, the value arc and the body. Without a radius,
        // only the pointer is required.
        if (c.radius > 0.0f)
        {
            ASSERT_TRUE (track && valueArc && body);

            // Both tracks pass twelve o'clock, where the stroke reaches the radius plus half its 4 pixels.
            // The arc is flattened into short lines, hence the tolerance.
            EXPECT_NEAR (track->bounds.getY(), c.centre.y - c.radius - 2.0f, 0.1f);
            expectRectNear (body->bounds, c.body);

            const auto& arc = *valueArc->fill.gradient;
            EXPECT_EQ (arc.getColour (1), juce::Colour (0xfff24aaf));
            // The arc's gradient runs horizontally across the full diameter, from the left edge of
            // the knob to its right edge.
            expectPointNear (arc.point1, { c.centre.x - c.radius, c.centre.y });
            expectPointNear (arc.point2, { c.centre.x + c.radius, c.centre.y });

            const auto& shade = *body->fill.gradient;
            EXPECT_EQ (shade.getColour (1), juce::Colour (0xff07090e));
            // The body's shading runs diagonally, from the top-left corner of the knob's square to
            // the bottom-right corner.
            expectPointNear (shade.point1, { c.centre.x - c.radius, c.centre.y - c.radius });
            expectPointNear (shade.point2, { c.centre.x + c.radius, c.centre.y + c.radius });
        }
        else
        {
            EXPECT_FALSE (track.has_value());
            EXPECT_FALSE (valueArc.has_value());

            // Without a radius the body may be left out or drawn with empty bounds, and both pass.
            if (body)
            {
                EXPECT_TRUE (body->bounds.isEmpty()) << body->bounds.toString();
            }
        }
    }
}

TEST (AuralumenLookAndFeel, ValueArcFollowsThePosition)
{
    // Start at nine o'clock, end at three: the arc's highest point is reached only past half way.
    AuralumenLookAndFeel lf;
    juce::Slider slider;

    // Edges of the arc's stroke (4 wide, round ends) on a 100 x 100 knob: centre (50, 50), radius 43.
    struct Case { float position; float top; float right; };
    // The left edge is always 50 - 43 - 2 = 5, where the arc starts at nine o'clock. At 0.25 the
    // arc ends halfway to twelve o'clock, at x = 50 - 43 * 0.707 ≈ 19.6, so its top is 2 above
    // that point and its right edge 2 to the right. At 0.5 it ends at twelve o'clock, so the top
    // is 5 and the right edge is 52. At 1.0 it reaches three o'clock, so the right edge is 95.
    const Case cases[] = {
        { 0.25f, 50.0f - 43.0f * 0.70710678f - 2.0f, 50.0f - 43.0f * 0.70710678f + 2.0f },
        { 0.5f, 5.0f, 52.0f },
        { 1.0f, 5.0f, 95.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        const auto painted = paintOnto (100, 100, [&] (juce::Graphics& g)
        {
            lf.drawRotarySlider (g, 0, 0, 100, 100, c.position, -0.5f * pi, 0.5f * pi, slider);
        });

        const auto valueArc = findGradientFrom (painted.calls, juce::Colour (0xff2be0d9));
        ASSERT_TRUE (valueArc.has_value());
        // The bounds take in the control points of the round ends' curves, hence the tolerance.
        EXPECT_NEAR (valueArc->bounds.getX(), 5.0f, 0.5f);
        EXPECT_NEAR (valueArc->bounds.getY(), c.top, 0.5f);
        EXPECT_NEAR (valueArc->bounds.getRight(), c.right, 0.5f);
    }
}

TEST (AuralumenLookAndFeel, ButtonFills)
{
    // A disabled button is filled with this colour whatever its own colour, hover or press.
    constexpr juce::uint32 disabled = 0x8c1e242e;

    struct Case { const char* name; juce::uint32 colour; bool highlighted, down, enabled, parentEnabled; juce::uint32 fill; };
    // The cases show the order of precedence. Disabled wins over pressed, and pressed wins over
    // highlighted. Pressed darkens the colour and highlighted brightens it with k ≈ 0.885, as in
    // the colour-arithmetic test. A disabled parent counts as disabled.
    const Case cases[] = {
        { "plain",                   0xff2be0d9, false, false, true,  true,  0xff2be0d9 },
        { "pressed",                 0xff2be0d9, false, true,  true,  true,  0xff22b3ad },
        { "highlighted",             0xff2be0d9, true,  false, true,  true,  0xff43e3dd },
        { "pressed wins over hover", 0xff2be0d9, true,  true,  true,  true,  0xff22b3ad },
        { "pressed keeps alpha",     0x802be0d9, false, true,  true,  true,  0x8022b3ad },
        { "disabled",                0xff2be0d9, false, false, false, true,  disabled },
        { "disabled, pressed",       0xfff24aaf, true,  true,  false, true,  disabled },
        { "parent disabled",         0xff8b57ff, false, true,  true,  false, disabled },
    };

    std::optional<juce::Image> firstDisabled;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AuralumenLookAndFeel lf;
        juce::Component parent;
        juce::TextButton button;
        parent.setSize (200, 100);
        parent.addAndMakeVisible (button);
        button.setBounds (10, 10, 120, 30);
        button.setEnabled (c.enabled);
        parent.setEnabled (c.parentEnabled);

        const auto painted = paintOnto (120, 30, [&] (juce::Graphics& g)
        {
            lf.drawButtonBackground (g, button, juce::Colour (c.colour), c.highlighted, c.down);
        });

        // Exactly two calls are expected, in order: the fill first, then the outline drawn over
        // it.
        ASSERT_EQ (painted.calls.size(), 2u);
        const auto& fill = painted.calls[0];
        const auto& outline = painted.calls[1];

        ASSERT_TRUE (fill.fill.isColour());
        EXPECT_EQ (fill.fill.colour.getARGB(), c.fill) << fill.fill.colour.toDisplayString (true);
        // The fill is inset by half a pixel, while the outline takes the full 120 x 30.
        expectRectNear (fill.bounds, { 0.5f, 0.5f, 119.0f, 29.0f });

        ASSERT_TRUE (outline.fill.isColour());
        EXPECT_EQ (outline.fill.colour.getARGB(), 0xb2444f5eu);
        expectRectNear (outline.bounds, { 0.0f, 0.0f, 120.0f, 30.0f });

        // Every disabled drawing must match the first one pixel for pixel, so neither the colour
        // nor the press state can leak into the drawing.
        if (c.fill == disabled)
        {
            if (firstDisabled)
                EXPECT_EQ (countDifferentPixels (painted.image, *firstDisabled), 0);
            else
                firstDisabled = painted.image;
        }
    }
}
