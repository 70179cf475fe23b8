/*
 * Builds one procedural figure per frame as a juce::Path and strokes it, driven by audio features
 * and a time in seconds. paintProceduralFrame resolves a style, reads that style's recipe and
 * look, turns the input levels into clamped weights (bass, mid, treble, transient, overall drive),
 * and derives a colour, a stroke width, a radius and a rotation phase from them. The recipe's
 * algorithm number then picks one of twelve path builders, each of which only appends sub-paths.
 * The path is stroked as an optional mirrored copy, then a wide glow, then a thin core. The random
 * styles reseed Lcg48 on every call, so equal inputs and time give the same picture.
 */
#include "render/SoftwareRenderer.h"

#include "render/ColourAlpha.h"
#include "render/Lcg48.h"
#include "render/RenderMath.h"
#include "render/StyleTables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace auralumen
{

namespace
{

using rendermath::pi;
using rendermath::twoPi;
using rendermath::clamp01;

using Point = juce::Point<float>;

float clampTo (float v, float lo, float hi) noexcept { return std::clamp (v, lo, hi); }

// Angle 0 points right and pi / 2 points down, because screen y grows downward.
Point pointAt (Point centre, float angle, float distance) noexcept
{
    return { centre.x + std::cos (angle) * distance, centre.y + std::sin (angle) * distance };
}

// Used as a coin flip on the generator's raw bits to choose a sign or a turn direction.
bool bit30Set (std::uint32_t v) noexcept           { return (v & (1u << 30)) != 0; }

/** The area shrunk by inset on every side, its size kept at or above 0. */
juce::Rectangle<float> insetBox (juce::Rectangle<float> area, float inset) noexcept
{
    return { area.getX() + inset, area.getY() + inset,
             std::max (area.getWidth() - 2.0f * inset, 0.0f),
             std::max (area.getHeight() - 2.0f * inset, 0.0f) };
}

// Curved joints and rounded caps keep the many short segments of the fractals from showing spikes
// at sharp corners.
void strokeFigure (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness)
{
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));
}

} // namespace

//==============================================================================
void addKochEdge (juce::Path& path, Point a, Point b, int depth, float sign)
{
    // At depth 0 the edge is one straight line. Each level replaces a segment with four, so an
    // edge has 4^depth segments. The depth-4 triangle in style case 0 gets 3 * 256 = 768.
    if (depth <= 0)
    {
        path.lineTo (b);
        return;
    }

    const auto d = b - a;
    const auto third = d / 3.0f;
    const auto p1 = a + third;
    const auto p3 = a + d * 2.0f / 3.0f;
    // The peak is p1 plus the middle third rotated by 60 degrees, which is the apex of an
    // equilateral bump. sign picks which side of a-b the bump stands on.
    const auto theta = sign * pi / 3.0f;
    const auto peak = p1 + Point (third.x * std::cos (theta) - third.y * std::sin (theta),
                                  third.x * std::sin (theta) + third.y * std::cos (theta));

    // The four calls run a -> p1 -> peak -> p3 -> b in order, so every lineTo continues from where
    // the previous one ended.
    addKochEdge (path, a, p1, depth - 1, sign);
    addKochEdge (path, p1, peak, depth - 1, sign);
    addKochEdge (path, peak, p3, depth - 1, sign);
    addKochEdge (path, p3, b, depth - 1, sign);
}

void addSierpinskiTriangle (juce::Path& path, Point a, Point b, Point c, int depth)
{
    // Only the leaves add geometry, as closed triangles. Every level keeps three corner triangles
    // and leaves the middle one empty.
    if (depth <= 0)
    {
        path.startNewSubPath (a);
        path.lineTo (b);
        path.lineTo (c);
        path.closeSubPath();
        return;
    }

    const auto ab = (a + b) * 0.5f;
    const auto ac = (a + c) * 0.5f;
    const auto bc = (b + c) * 0.5f;

    addSierpinskiTriangle (path, a, ab, ac, depth - 1);
    addSierpinskiTriangle (path, ab, b, bc, depth - 1);
    addSierpinskiTriangle (path, ac, bc, c, depth - 1);
}

void addBranches (juce::Path& path, Point start, float length, float angle, int depth, float spread, float sway)
{
    if (depth <= 0)
        return;

    // y subtracts the cosine, so angle 0 grows upward on screen and pi / 2 grows to the right.
    const Point end (start.x + std::sin (angle) * length, start.y - std::cos (angle) * length);
    path.startNewSubPath (start);
    path.lineTo (end);

    // The children differ slightly in length and the sway flips on the first one,
    // so the tree never looks perfectly symmetric.
    addBranches (path, end, length * 0.72f, angle - spread + sway, depth - 1, spread, sway * -0.7f);
    addBranches (path, end, length * 0.7f, angle + spread + sway, depth - 1, spread, sway * 0.7f);
}

void addSpiralArms (juce::Path& path, Point centre, float radius, float phase, int arms, int points, float twist)
{
    jassert (points >= 2);

    // The arms are spaced evenly around the full turn, and each arm winds through twist * 2.5 +
    // 1.8 turns from the centre outward.
    for (int j = 0; j < arms; ++j)
    {
        for (int i = 0; i < points; ++i)
        {
            // t runs from 0 to 1 along an arm, and the distance is radius * t * (0.75t + 0.25). At
            // t = 0.5 that is 0.3125 R and at t = 1 it is R, so the points crowd near the centre.
            const float t = (float) i / (float) (points - 1);
            const float angle = (float) j * twoPi / (float) arms + phase + t * twoPi * (twist * 2.5f + 1.8f);
            const auto p = pointAt (centre, angle, radius * t * (t * 0.75f + 0.25f));

            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
    }
}

void addMandalaPetals (juce::Path& path, Point centre, float radius, float phase, int rings, int points, float wobble)
{
    for (int k = 0; k < rings; ++k)
    {
        // Each ring is the same petal curve, turned by l and weighted toward direction l by the
        // cosine term.
        const float l = (float) k * twoPi / (float) rings;

        // i runs up to points inclusive, so g ends at 2 pi and each ring closes on its first
        // point.
        for (int i = 0; i <= points; ++i)
        {
            const float g = (float) i * twoPi / (float) points;
            const float angle = std::sin (3.0f * g) * wobble * 0.18f + phase + l + g;
            // The first factor lies in 0.38..1 and the second in 0.36..1, so a point sits between
            // about 0.14 R and R from the centre.
            const float distance = (std::abs (std::sin (g / 2.0f)) * 0.62f + 0.38f) * radius
                                     * (std::cos (g - l) * 0.32f + 0.68f);
            const auto p = pointAt (centre, angle, distance);

            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
    }
}

void addPolygonFrames (juce::Path& path, Point centre, float radius, float phase, int levels, float step)
{
    const int count = 2 * levels;

    for (int l = 0; l < count; ++l)
    {
        // The side count repeats 4, 5, 6 while the radius shrinks linearly. For levels 3 (count 6)
        // the radii are R, 6/7 R, 5/7 R, 4/7 R, 3/7 R and 2/7 R, and each polygon is turned step
        // radians further than the last.
        const int sides = l % 3 + 4;
        const float r = (1.0f - (float) l / (float) (count + 1)) * radius;
        path.addPolygon (centre, sides, r, step * (float) l + phase);
    }
}

void addDragonCurve (juce::Path& path, Point centre, float size, float angle, int depth)
{
    // With the callers' depth of 3..7 this is 7..11 folds. After f folds the sequence holds 2^f -
    // 1 turns, so the highest index written is 2046, inside the 4096 slots.
    const int folds = std::clamp (depth + 4, 5, 11);

    // Paper-folding turn sequence: each fold appends a turn and then the sequence so
    // far reversed and negated. 11 folds give 2047 turns.
    std::array<std::int32_t, 4096> turns {};
    int n = 0;

    for (int f = 0; f < folds; ++f)
    {
        // The first three folds give 1; then 1, 1, -1; then 1, 1, -1, 1, 1, -1, -1.
        turns[(size_t) n] = 1;

        for (int k = 0; k < n; ++k)
            turns[(size_t) (n + 1 + k)] = -turns[(size_t) (n - 1 - k)];

        n = 2 * n + 1;
    }

    // The step shrinks with the square root of the segment count so the curve keeps a similar
    // extent. At 7 folds n = 127, and the step is 1.7 * size / sqrt(128), about 0.15 * size.
    const float segment = size * 1.7f / std::sqrt ((float) (n + 1));
    Point p (centre.x - size * 0.48f, centre.y);
    path.startNewSubPath (p);

    for (int i = 0; i < n; ++i)
    {
        p += Point (std::cos (angle) * segment, std::sin (angle) * segment);
        path.lineTo (p);
        // Each step is followed by a quarter turn, left or right as the sequence says.
        angle += (float) turns[(size_t) i] * pi / 2.0f;
    }
}

void addLightningForks (juce::Path& path, Point centre, float radius, float phase, int rays, float energy,
                        std::uint64_t seed)
{
    // jag is the total angular spread of a ray's jitter. Each vertex sits at j / 13 of the radius,
    // with its angle moved by up to half of jag either way from the ray's base direction.
    const float jag = energy * 0.55f + 0.18f;
    Lcg48 random (seed);

    for (int i = 0; i < rays; ++i)
    {
        // The max keeps zero rays from dividing by zero.
        const float base = (float) i * twoPi / (float) std::max (rays, 1) + phase;
        path.startNewSubPath (centre);

        for (int j = 1; j <= 13; ++j)
        {
            const float u = random.nextUnit();
            const auto q = pointAt (centre, (u - 0.5f) * jag + base, (float) j * radius / 13.0f);
            path.lineTo (q);

            // Forks grow only at j = 8 and j = 12. The second startNewSubPath at q makes the main
            // bolt carry on from q rather than from the twig's tip.
            if (j > 4 && j % 4 == 0)
            {
                path.startNewSubPath (q);
                // The generator is always drawn in the same order: a unit, then bits, then a unit.
                // So one seed always yields the same bolt.
                const float turn = bit30Set (random.nextBits()) ? 0.58f : -0.58f;
                const float u2 = random.nextUnit();
                path.lineTo (pointAt (q, base + turn, radius * (u2 * 0.1f + 0.08f)));
                path.startNewSubPath (q);
            }
        }
    }
}

void addLissajousRibbon (juce::Path& path, Point centre, float radius, float phase, int lobes, int points, float offset)
{
    jassert (points >= 1);

    if (points < 0)
        return;

    // The whole figure is rotated by a quarter of the phase, with a along the rotated vertical
    // axis and b along the rotated horizontal one.
    const float s = std::sin (phase * 0.25f);
    const float c = std::cos (phase * 0.25f);

    // There are points + 1 vertices, and the last one at t = 2 pi lands back on the first, closing
    // the ribbon.
    for (int m = 0; m <= points; ++m)
    {
        const float t = (float) m * twoPi / (float) points;
        const float a = std::sin (t * (float) (lobes + 1) + offset * 2.0f) * radius;
        const float b = std::sin (t * (float) lobes + phase) * radius;
        const Point p (centre.x + b * c - a * s, centre.y + b * s + a * c);

        if (m == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
}

void addCircuitTraces (juce::Path& path, juce::Rectangle<float> box, int traces, float spin, float drive,
                       std::uint64_t seed)
{
    Lcg48 random (seed);

    for (int i = 0; i < traces; ++i)
    {
        // y is drawn before x. Changing this order changes every trace for a given seed.
        const float uy = random.nextUnit();
        const float ux = random.nextUnit();
        Point p (box.getX() + ux * box.getWidth(), box.getY() + uy * box.getHeight());
        path.startNewSubPath (p);

        const float wob = std::sin ((float) i + spin) * drive * 2.0f;
        // j runs from 0 to lastSegment inclusive, so traces have 5 to 8 segments, alternating
        // horizontal and vertical.
        const int lastSegment = i % 4 + 4;

        for (int j = 0; j <= lastSegment; ++j)
        {
            const bool horizontal = (i + j) % 2 == 0;
            const float u = random.nextUnit();
            const float sign = bit30Set (random.nextBits()) ? 1.0f : -1.0f;
            // The length is a fraction of the box side along the segment's direction. With drive 0
            // that is 5% to 17%, with a random sign. wob and the cosine term shift every step
            // slightly off the grid.
            const float len = (u * 0.12f + 0.05f + drive * 0.035f)
                                * (horizontal ? box.getWidth() : box.getHeight()) * sign;

            p = Point (p.x + (horizontal ? len : 0.0f) + wob,
                       p.y + (horizontal ? 0.0f : len) + std::cos ((float) j + spin) * drive * 2.0f);
            path.lineTo (p);
        }
    }
}

void addCantorBars (juce::Path& path, juce::Rectangle<float> box, int levels, float gap)
{
    struct Span
    {
        float x, width;
        std::int32_t level;
    };

    constexpr int capacity = 512;
    std::array<Span, capacity> stack;
    int size = 0;
    stack[(size_t) size++] = { box.getX(), box.getWidth(), 0 };

    while (size > 0)
    {
        const int sizeBeforePop = size;
        // The last span pushed is popped first, so the right-hand third of a bar is drawn before
        // the left, depth first.
        const auto span = stack[(size_t) --size];
        // Level k sits at (k + 0.5) / (levels + 1) of the box height. With levels 3, the rows are
        // at 12.5%, 37.5%, 62.5% and 87.5%.
        const float y = ((float) span.level + 0.5f) * box.getHeight() / (float) (levels + 1) + box.getY();

        path.startNewSubPath (span.x, y);
        // Each bar is drawn gap times its span width, so a gap below 1 leaves a small space at its
        // right end.
        path.lineTo (span.x + span.width * gap, y);

        // After the pop the size is sizeBeforePop - 1. Two pushes then reach at most capacity - 1,
        // so the fixed stack is never overrun.
        if (span.level < levels && sizeBeforePop <= capacity - 2)
        {
            stack[(size_t) size++] = { span.x, span.width / 3.0f, span.level + 1 };
            stack[(size_t) size++] = { span.x + span.width * 2.0f / 3.0f, span.width / 3.0f, span.level + 1 };
        }
    }
}

void addCrystalShards (juce::Path& path, Point centre, float radius, float phase, int shards, float tipPhase)
{
    for (int i = 0; i < shards; ++i)
    {
        const float a = (float) i * twoPi / (float) shards + phase;
        // The base lies between 0.02 R and 0.18 R from the centre and the tip between 0.44 R and
        // R. The half-width of 0.055 R is perpendicular to the shard's direction.
        const float baseDistance = (std::sin ((float) i * 2.1f) * 0.08f + 0.1f) * radius;
        const float tipDistance = (std::sin ((float) i * 4.7f + tipPhase) * 0.28f + 0.72f) * radius;
        const Point halfWidth (-std::sin (a) * radius * 0.055f, std::cos (a) * radius * 0.055f);
        const auto base = pointAt (centre, a, baseDistance);

        path.startNewSubPath (base - halfWidth);
        path.lineTo (pointAt (centre, a, tipDistance));
        path.lineTo (base + halfWidth);
        path.closeSubPath();
    }
}

//==============================================================================
std::uint32_t resolveProceduralStyle (const ProceduralFrameInput& input) noexcept
{
    // A valid styleIndex always wins. Otherwise the style comes from the variant and the seed, so
    // one scene keeps one style.
    if (input.styleIndex >= 1 && input.styleIndex <= numNamedStyles)
        return input.styleIndex;

    // For example, variant 2 and seed 1 give (2 XOR 1) = 3, which maps to style 4 whenever there
    // are more than 3 named styles.
    return (std::uint32_t) ((((std::uint64_t) input.fractalVariant) ^ input.seed) % numNamedStyles + 1);
}

void paintProceduralFrame (juce::Graphics& g, juce::Rectangle<float> area, const ProceduralFrameInput& input,
                           double seconds)
{
    const float w = area.getWidth();
    const float h = area.getHeight();

    // Written as a negation, so a NaN size is rejected too.
    if (! (w > 0.0f && h > 0.0f))
        return;

    const auto style = resolveProceduralStyle (input);
    const auto recipe = getStyleRecipe (style);
    const auto look = getStyleLook (style);
    const auto& p = recipe.params;
    const float c0 = look.coefficients[0];
    const float c1 = look.coefficients[1];

    const float I = intensityCurve (input.intensity);
    const float Mc = motionCurve (input.motion);
    const float C = chaosCurve (input.chaos);
    // This eases the effects control: 0 gives 0, 0.5 gives about 0.71 and 1 gives 1.
    const float fx = std::sin (clamp01 (input.effects) * 1.5707964f);

    const float size = std::min (w, h);
    const float cx = area.getX() + w * 0.5f;
    const float cy = area.getY() + h * 0.5f;
    const Point centre (cx, cy);
    const float R0 = clamp01 (input.reactivity);

    // Each band weight mixes its inputs, scales them by the recipe parameter and by reactivity,
    // and is clamped. With reactivity 0, every weight and the audio part of drive fall to 0.
    const float bassW = clampTo ((input.bass * 0.64f + input.kickDrive * 0.88f) * p[1] * R0, 0.0f, 1.5f);
    const float midW = clampTo ((input.spectralMotion * 0.35f + input.mid) * p[2] * R0, 0.0f, 1.3f);
    const float trebW = clampTo ((input.hatDrive * 0.82f + input.treble * 0.72f) * p[3] * R0, 0.0f, 1.4f);
    const float transW = clampTo ((input.onset * 0.65f + input.snareDrive * 0.75f + input.kickDrive * 0.35f) * p[4] * R0,
                                  0.0f, 1.5f);
    const float drive = clampTo (input.energyMix * 0.26f + bassW * 0.34f + midW * 0.2f + trebW * 0.18f + transW * 0.32f,
                                 0.0f, 1.65f);

    // The pulse decays from 1 on the beat to exp(-2), about 0.14, a quarter of a beat later.
    const float pulse = std::exp (-8.0f * clamp01 (input.beatPhase));
    // spin grows linearly with time at a rate set by motion and p[5]. The low 16 bits of the seed
    // add a fixed offset of up to about 7.2 radians, so scenes start out of step.
    const float spin = (float) seconds * Mc * (p[5] * 2.4f + 0.12f) + (float) (input.seed & 0xFFFF) * 0.00011f;
    // alpha stays within 0.02..0.92, so the figure never vanishes entirely and never covers fully.
    const float alpha = clampTo (I * 0.34f + 0.025f + fx * 0.3f + (I * 0.2f + 0.08f) * drive, 0.02f, 0.92f);

    const float hue = std::fmod (clamp01 (input.colour) * 0.82f + p[0] + c0 * 0.32f
                                   + (float) (input.fractalVariant & 3) * 0.035f + spin * 0.018f + midW * 0.035f,
                                 1.0f);
    // The core uses full brightness and the look's saturation. The glow hue is shifted by about a
    // third of the wheel, and its alpha is a share of the core's.
    const juce::Colour coreColour (hue, c1, 1.0f, alphaToByte (alpha));
    const juce::Colour glowColour (std::fmod (hue + 0.32f + trebW * 0.08f, 1.0f), clampTo (c1 * 0.84f, 0.25f, 1.0f),
                                   1.0f, alphaToByte ((transW * 0.16f + 0.48f) * alpha));

    // With I 0.5 and fx, trebW and transW at 0, the core is 1.4 px wide. The glow is drawn (p[6] *
    // 1.8 + 2.2) times wider.
    const float width = I * 2.1f + 0.35f + fx * 1.55f + trebW * 1.2f + (I * 1.15f + 0.45f) * transW;
    // The radius is always between 0.22 and 0.52 of the shorter side of the area.
    const float scale = clampTo (I * 0.1f + 0.25f + p[6] * 0.1f + bassW * 0.085f + pulse * bassW * 0.025f, 0.22f, 0.52f);
    const float R = size * scale;
    const float phase = spin + midW * 0.18f + std::sin (spin * 1.7f) * p[7] * (drive * 0.08f + 0.08f)
                          + std::sin ((float) style * 0.37f + spin * 2.9f) * C * 0.72f;

    juce::Path figure;

    switch (recipe.algorithm)
    {
        case 0:
        {
            // The three vertices lie at -90, +30 and +150 degrees plus phase, forming an
            // equilateral triangle that points up at phase 0. The sub-path is started at a because
            // addKochEdge adds only end points.
            const int depth = std::clamp (recipe.depth, 2, 4);
            const float sign = p[7] > 0.5f ? -1.0f : 1.0f;
            const auto a = pointAt (centre, phase - pi / 2.0f, R);
            const auto b = pointAt (centre, phase + pi / 6.0f, R);
            const auto c = pointAt (centre, phase + 5.0f * pi / 6.0f, R);
            figure.startNewSubPath (a);
            addKochEdge (figure, a, b, depth, sign);
            addKochEdge (figure, b, c, depth, sign);
            addKochEdge (figure, c, a, depth, sign);
            break;
        }

        case 1:
            addSierpinskiTriangle (figure, { cx, cy - R }, { cx - 0.88f * R, cy + 0.72f * R },
                                   { cx + 0.88f * R, cy + 0.72f * R }, std::clamp (recipe.depth, 3, 6));
            figure.applyTransform (juce::AffineTransform::rotation (phase * 0.34f, cx, cy));
            break;

        case 2:
        {
            // Trees radiate from the centre at even angles, with at least one tree. Each tree has
            // its own sway, taken from a sine of its index.
            const int n = std::max (1, recipe.count / 2);
            const int depth = std::clamp (recipe.depth, 5, 9);
            const float spread = p[7] * 0.36f + 0.18f + C * 0.62f + trebW * 0.08f;

            for (int i = 0; i < n; ++i)
                addBranches (figure, centre, R * 0.42f, (float) i * twoPi / (float) n + phase, depth, spread,
                             std::sin ((float) i + spin * 1.3f) * (midW * 0.05f + 0.025f));
            break;
        }

        case 3:
        {
            const float twist = clampTo (p[7] * 0.35f + C * 1.45f + midW * 0.12f, 0.0f, 1.8f);
            // More points as p[6] and treble rise, from at least 70, keep the curve smooth as the
            // arms wind tighter.
            const int points = juce::roundToInt (p[6] * 55.0f + trebW * 18.0f) + 70;
            addSpiralArms (figure, centre, R, phase, std::clamp (recipe.count, 2, 12), points, twist);
            break;
        }

        case 4:
        {
            const int points = juce::roundToInt (p[6] * 34.0f) + 42;
            addMandalaPetals (figure, centre, R, phase, std::clamp (recipe.count, 3, 14), points, midW * 0.35f + p[7]);
            break;
        }

        case 5:
            addPolygonFrames (figure, centre, R, phase, std::clamp (recipe.depth, 3, 8),
                              (transW * 0.28f + p[7]) * 0.22f + 0.12f);
            break;

        case 6:
            addDragonCurve (figure, centre, R, phase, std::clamp (recipe.depth, 3, 7));
            break;

        case 7:
        {
            const float energy = clampTo (C * 1.55f + p[7] * 0.4f + transW * 0.4f, 0.0f, 1.8f);
            // The bolts jump to a new shape (transW * 18 + 5) times per second.
            const double slotRate = (double) (transW * 18.0f + 5.0f);
            // The integer part of slotRate * seconds changes slotRate times a second: 5 times with
            // no transients, 23 with transW 1. The style sits in the high 32 bits so that styles
            // sharing a slot and seed still differ.
            const auto seed = floorToUnsigned64 (slotRate * seconds) ^ ((std::uint64_t) style << 32) ^ input.seed;
            addLightningForks (figure, centre, R, phase, std::clamp (recipe.count, 2, 9), energy, seed);
            break;
        }

        case 8:
        {
            const int points = juce::roundToInt (p[6] * 90.0f) + 180;
            addLissajousRibbon (figure, centre, R, phase, std::clamp (recipe.count / 2, 2, 7), points,
                                midW * 0.45f + p[7]);
            break;
        }

        case 9:
        {
            const int traces = juce::roundToInt (p[6] * 18.0f + trebW * 8.0f) + 8;
            // The style times a constant, wrapped to 32 bits, gives each style its own layout for
            // the same seed.
            const auto seed = input.seed ^ (std::uint64_t) (std::uint32_t) (style * 0x9E3779B9u);
            addCircuitTraces (figure, insetBox (area, size * 0.08f), traces, spin, drive, seed);
            break;
        }

        case 10:
            // The gap ranges from 0.98 with no bass to 1.01 at the clamp of 1.5.
            addCantorBars (figure, insetBox (area, size * 0.1f), std::clamp (recipe.depth, 3, 8), bassW * 0.02f + 0.98f);
            figure.applyTransform (juce::AffineTransform::rotation (phase * 0.12f, cx, cy));
            break;

        case 11:
            addCrystalShards (figure, centre, R, phase, std::clamp (recipe.count, 4, 14), p[7] + transW);
            break;

        default:
            break;
    }

    // The mirror is flipped vertically and squeezed to 0.94 about the centre, widened by stereo
    // width and bass, tilted by ma, and drawn first at 52% of the glow's alpha, so it sits beneath
    // the main figure.
    if (recipe.mirror)
    {
        const float sx = input.stereoWidth * 0.16f + 0.91f + bassW * 0.025f;
        const float ma = p[7] * 0.08f + 0.05f + transW * 0.035f;
        auto mirrored = figure;
        mirrored.applyTransform (juce::AffineTransform::scale (sx, -0.94f, cx, cy)
                                     .followedBy (juce::AffineTransform::rotation (ma, cx, cy)));
        const auto mirrorAlpha = (juce::uint8) juce::roundToInt ((float) glowColour.getAlpha() * 0.52f);
        strokeFigure (g, mirrored, glowColour.withAlpha (mirrorAlpha), (p[6] + 1.4f) * width);
    }

    // The glow goes first so the thinner core line lands on top of it.
    strokeFigure (g, figure, glowColour, (p[6] * 1.8f + 2.2f) * width);
    strokeFigure (g, figure, coreColour, width);
}

} // namespace auralumen
