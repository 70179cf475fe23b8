/*
 * Checks the procedural renderer `paintProceduralFrame` and the path builders it draws with. Small
 * helpers build a loud music input and render it onto a fresh canvas from `makeCanvas`. Other
 * helpers walk a `juce::Path` with its iterator, either to count elements by type or to collect
 * the points of each sub-path. Whole-frame tests compare images with `countDifferentPixels` or
 * inspect the drawing calls that `RecordingGraphicsContext` records. Layer tests build one figure
 * into an empty path and check its element counts and exact geometry. No state is shared between
 * tests; each renders its own images.
 */
#include "render/SoftwareRenderer.h"
#include "render/StyleTables.h"
#include "tests/unit/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace auralumen;
using auralumen::testing::countDifferentPixels;
using auralumen::testing::makeCanvas;
using auralumen::testing::RecordingGraphicsContext;

namespace
{
    // A loud moment of music with every drive active.
    ProceduralFrameInput musicInput (std::uint32_t style)
    {
        // Every drive and band is set non-zero, so silencing the audio fields changes the input,
        // which the reactivity test relies on.
        ProceduralFrameInput in;
        in.styleIndex = style;
        in.fractalVariant = 1;
        in.seed = 0x5EED1234ABCDull;
        in.intensity = 0.7f;
        in.motion = 0.6f;
        in.chaos = 0.4f;
        in.effects = 0.55f;
        in.energyMix = 0.5f;
        in.colour = 0.3f;
        in.bass = 0.6f;
        in.mid = 0.4f;
        in.treble = 0.5f;
        in.onset = 0.6f;
        in.kickDrive = 0.7f;
        in.snareDrive = 0.5f;
        in.hatDrive = 0.4f;
        in.spectralMotion = 0.3f;
        in.stereoWidth = 0.4f;
        in.beatPhase = 0.2f;
        in.reactivity = 0.9f;
        return in;
    }

    // Each call paints over the full bounds of a new canvas, so the result depends only on `in`,
    // `seconds` and the size, which is 200 x 150 by default.
    juce::Image renderFrame (const ProceduralFrameInput& in, double seconds, int width = 200, int height = 150)
    {
        auto image = makeCanvas (width, height);
        juce::Graphics g (image);
        paintProceduralFrame (g, image.getBounds().toFloat(), in, seconds);
        return image;
    }

    struct PathCounts
    {
        // `curves` takes every element that is not a move, line or close, such as quadratic and
        // cubic segments; the figure tests expect it to stay zero.
        int subPaths = 0, lines = 0, closes = 0, curves = 0;
    };

    PathCounts countElements (const juce::Path& path)
    {
        PathCounts c;
        juce::Path::Iterator it (path);

        while (it.next())
        {
            switch (it.elementType)
            {
                case juce::Path::Iterator::startNewSubPath: ++c.subPaths; break;
                case juce::Path::Iterator::lineTo:          ++c.lines; break;
                case juce::Path::Iterator::closePath:       ++c.closes; break;
                default:                                    ++c.curves; break;
            }
        }

        return c;
    }

    /** The points of each sub-path, in order. */
    std::vector<std::vector<juce::Point<float>>> subPathPoints (const juce::Path& path)
    {
        std::vector<std::vector<juce::Point<float>>> result;
        juce::Path::Iterator it (path);

        while (it.next())
        {
            // A move opens a new point list and a line appends to the newest one; closes and
            // curves add no point, so a closed shape does not repeat its first point at the end.
            if (it.elementType == juce::Path::Iterator::startNewSubPath)
                result.push_back ({ { it.x1, it.y1 } });
            else if (it.elementType == juce::Path::Iterator::lineTo)
                result.back().push_back ({ it.x1, it.y1 });
        }

        return result;
    }
}

//==============================================================================
TEST (SoftwareRenderer, EmptyOrNegativeAreaDrawsNothing)
{
    // Five rectangles, each with zero or negative width or height.
    const juce::Rectangle<float> areas[] = { { 0, 0, 0, 100 }, { 0, 0, 100, 0 }, { 0, 0, 0, 0 },
                                             { 10, 10, -5, 50 }, { 10, 10, 50, -5 } };

    for (const auto& area : areas)
    {
        SCOPED_TRACE (area.toString());
        // A second blank canvas of the same size is the reference that "no pixel changed" is
        // measured against.
        const auto untouched = makeCanvas (64, 64);
        auto image = makeCanvas (64, 64);
        // The recording context stores each drawing call; the inner scope ends the `Graphics`
        // before the checks run.
        RecordingGraphicsContext context (image);
        {
            juce::Graphics g (context);
            paintProceduralFrame (g, area, musicInput (1), 1.0);
        }

        // Both must hold: no call reached the context, and no pixel differs from the blank canvas.
        EXPECT_TRUE (context.calls.empty());
        EXPECT_EQ (countDifferentPixels (image, untouched), 0);
    }
}

TEST (SoftwareRenderer, MirroredRecipesStrokeThreeTimesOthersTwice)
{
    // Style 0 resolves through the seed; the count follows the resolved style's recipe.
    for (std::uint32_t style = 0; style <= 30; ++style)
    {
        SCOPED_TRACE (style);
        const auto in = musicInput (style);
        // The expected stroke count comes from the recipe of the resolved style, so style 0 is
        // checked against whichever style the seed selects.
        const bool mirror = getStyleRecipe (resolveProceduralStyle (in)).mirror;

        auto image = makeCanvas (160, 120);
        RecordingGraphicsContext context (image);
        {
            juce::Graphics g (context);
            paintProceduralFrame (g, image.getBounds().toFloat(), in, 0.75);
        }

        // Only strokes: nothing filled or cleared.
        ASSERT_EQ (context.calls.size(), mirror ? 3u : 2u);
        // Every recorded call must be a path call, which rules out any fill of the background.
        ASSERT_EQ (context.count (RecordingGraphicsContext::Kind::path), mirror ? 3 : 2);

        const auto& calls = context.calls;
        // The last two calls are the glow and then the core; a mirrored recipe adds one more call
        // in front of them.
        const auto glow = calls[calls.size() - 2].fill.colour;
        const auto core = calls.back().fill.colour;

        // The thin core line goes on top of the wider, fainter glow.
        EXPECT_GT (core.getAlpha(), glow.getAlpha());
        // The glow bounds, widened by 0.01 to absorb rounding, must contain the core bounds, since
        // the glow is the wider stroke.
        EXPECT_TRUE (calls[calls.size() - 2].bounds.expanded (0.01f).contains (calls.back().bounds));

        if (mirror)
        {
            const auto mirrored = calls[0].fill.colour;
            EXPECT_EQ (mirrored.withAlpha ((juce::uint8) 255), glow.withAlpha ((juce::uint8) 255));
            // The mirrored copy keeps the glow's RGB, and its alpha is the glow alpha times 0.52,
            // rounded; for example, alpha 100 gives 52.
            EXPECT_EQ (mirrored.getAlpha(), (juce::uint8) juce::roundToInt (glow.getAlpha() * 0.52f));
        }
    }
}

TEST (SoftwareRenderer, AutoAndOutOfRangeStylesPickANamedStylePerScene)
{
    auto in = musicInput (6);
    in.fractalVariant = 2;
    in.seed = 7;   // (2 XOR 7) mod 30 + 1 = 6: the Koch edges of style 6
    const auto style6 = renderFrame (in, 1.5);

    // Style 0 and any index above 30 must resolve exactly like an explicit style 6 and draw the
    // same pixels.
    for (const std::uint32_t style : { 0u, 31u, 1000u, 0xFFFFFFFFu })
    {
        SCOPED_TRACE (style);
        in.styleIndex = style;
        // This checks the resolved number directly, apart from the pixel comparison below.
        EXPECT_EQ (resolveProceduralStyle (in), 6u);
        EXPECT_EQ (countDifferentPixels (renderFrame (in, 1.5), style6), 0);
    }

    // Another scene of the same plan takes another style: (3 XOR 7) mod 30 + 1 = 5.
    in.styleIndex = 0;
    in.fractalVariant = 3;
    const auto autoOtherScene = renderFrame (in, 1.5);
    in.styleIndex = 5;
    EXPECT_EQ (countDifferentPixels (autoOtherScene, renderFrame (in, 1.5)), 0);
    // The automatic pick for variant 3 must differ from style 6, which shows that the scene
    // variant takes part in the choice.
    EXPECT_GT (countDifferentPixels (autoOtherScene, style6), 0);

    // The whole 64-bit seed takes part.
    in.styleIndex = 0;
    in.fractalVariant = 0;
    in.seed = 0x100000000ull;   // 2^32 mod 30 = 16
    // 2^32 XOR 0 is 2^32, mod 30 gives 16, and adding 1 gives 17; if only the low 32 bits were
    // used, the seed would count as 0 and resolve to 1.
    EXPECT_EQ (resolveProceduralStyle (in), 17u);
}

TEST (SoftwareRenderer, SameInputDrawsIdenticalPixelsAndTimeTurnsTheFigure)
{
    for (std::uint32_t style = 1; style <= 30; ++style)
    {
        SCOPED_TRACE (style);
        const auto in = musicInput (style);
        // The same input at the same time must give identical pixels, while half a second later
        // must change some pixels.
        const auto first = renderFrame (in, 2.25);

        EXPECT_EQ (countDifferentPixels (first, renderFrame (in, 2.25)), 0);
        EXPECT_GT (countDifferentPixels (first, renderFrame (in, 2.75)), 0);
    }
}

TEST (SoftwareRenderer, ConcurrentCallsDrawTheSamePixelsAsOneThread)
{
    constexpr int numStyles = 30;
    constexpr double seconds = 3.7;
    std::vector<juce::Image> reference;

    // Reference images are rendered on one thread before any worker starts.
    for (int s = 1; s <= numStyles; ++s)
        reference.push_back (renderFrame (musicInput ((std::uint32_t) s), seconds));

    // Both workers spin on `go`, so they start rendering at about the same moment and their work
    // overlaps.
    std::atomic<bool> go { false };
    std::vector<juce::Image> results[2];

    auto worker = [&] (int index)
    {
        while (! go.load())
            std::this_thread::yield();

        // The two threads walk the styles in opposite orders so different algorithms overlap.
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < numStyles; ++k)
            {
                // Thread 0 walks styles 1 to 30 and thread 1 walks 30 down to 1.
                const int s = index == 0 ? k + 1 : numStyles - k;
                auto image = renderFrame (musicInput ((std::uint32_t) s), seconds);

                // Only the third round is kept; the first two rounds exist only to add overlapping
                // work.
                if (round == 2)
                    results[index].push_back (std::move (image));
            }
    };

    std::thread a (worker, 0), b (worker, 1);
    go = true;
    a.join();
    b.join();

    ASSERT_EQ (results[0].size(), (size_t) numStyles);
    ASSERT_EQ (results[1].size(), (size_t) numStyles);

    for (int k = 0; k < numStyles; ++k)
    {
        EXPECT_EQ (countDifferentPixels (results[0][(size_t) k], reference[(size_t) k]), 0) << "style " << k + 1;
        // `results[1][k]` holds style 30 − k, so it is compared with reference index 29 − k.
        EXPECT_EQ (countDifferentPixels (results[1][(size_t) k], reference[(size_t) (numStyles - 1 - k)]), 0)
            << "style " << numStyles - k;
    }
}

TEST (SoftwareRenderer, ZeroReactivityLeavesOnlyTheEnergyMix)
{
    for (std::uint32_t style = 1; style <= 30; ++style)
    {
        SCOPED_TRACE (style);
        auto loud = musicInput (style);
        auto silent = loud;
        // Only the audio bands and drives are zeroed; `intensity`, `energyMix` and the other
        // controls stay equal in both inputs.
        silent.bass = silent.mid = silent.treble = silent.onset = 0.0f;
        silent.kickDrive = silent.snareDrive = silent.hatDrive = silent.spectralMotion = 0.0f;

        loud.reactivity = silent.reactivity = 0.0f;
        // With reactivity 0, the audio drives must have no visible effect.
        EXPECT_EQ (countDifferentPixels (renderFrame (loud, 1.0), renderFrame (silent, 1.0)), 0);

        loud.reactivity = silent.reactivity = 1.0f;
        // With reactivity 1, the same inputs must differ, which shows the check above is not
        // passing for a trivial reason.
        EXPECT_GT (countDifferentPixels (renderFrame (loud, 1.0), renderFrame (silent, 1.0)), 0);
    }
}

TEST (SoftwareRenderer, BeatPhaseIsClampedBeforeThePulse)
{
    // Style 1 with a strong bass drive: the pulse visibly scales the mandala.
    auto in = musicInput (1);
    in.bass = 0.8f;
    in.kickDrive = 0.9f;

    // The lambda changes the shared `in` in place and renders it at 0.5 s.
    auto at = [&] (float beatPhase)
    {
        in.beatPhase = beatPhase;
        return renderFrame (in, 0.5);
    };

    // A phase below 0 must draw like 0, and a phase above 1 must draw like 1; the third check
    // shows that the phase does matter inside that range.
    EXPECT_EQ (countDifferentPixels (at (-1.0f), at (0.0f)), 0);
    EXPECT_EQ (countDifferentPixels (at (3.0f), at (1.0f)), 0);
    EXPECT_GT (countDifferentPixels (at (0.0f), at (0.6f)), 0);
}

//==============================================================================
TEST (SoftwareRendererLayers, FiguresHaveTheirBoundedSizes)
{
    const juce::Point<float> c (100.0f, 100.0f);
    const juce::Rectangle<float> box (10.0f, 10.0f, 180.0f, 180.0f);

    struct Case
    {
        const char* name;
        std::function<void (juce::Path&)> build;
        int subPaths, lines, closes;
    };

    // The expected circuit line count assumes trace i has i % 4 + 5 segments: 9 full cycles of 5 +
    // 6 + 7 + 8 give 234, and trace 36 adds 5, for 239.
    int circuitSegments = 0;
    for (int i = 0; i < 37; ++i)
        circuitSegments += i % 4 + 5;

    // Expected counts follow the figure sizes, for example 4^4 = 256 Koch lines; 3^6 = 729
    // Sierpinski triangles of two lines plus a close; 2^9 − 1 = 511 single-line branches; and 2^5
    // − 1 = 31 lines for dragon depth 0, against 2047 for both depth 7 and depth 9.
    const Case cases[] = {
        { "Koch depth 4", [&] (juce::Path& p) { p.startNewSubPath (0, 0); addKochEdge (p, { 0, 0 }, { 90, 0 }, 4, 1.0f); }, 1, 256, 0 },
        { "Sierpinski depth 6", [&] (juce::Path& p) { addSierpinskiTriangle (p, { 100, 0 }, { 0, 180 }, { 200, 180 }, 6); }, 729, 1458, 729 },
        { "branches depth 9", [&] (juce::Path& p) { addBranches (p, c, 40.0f, 0.3f, 9, 0.4f, 0.05f); }, 511, 511, 0 },
        { "spiral 12 x 150", [&] (juce::Path& p) { addSpiralArms (p, c, 80.0f, 0.2f, 12, 150, 0.7f); }, 12, 12 * 149, 0 },
        { "mandala 14 x 76", [&] (juce::Path& p) { addMandalaPetals (p, c, 80.0f, 0.2f, 14, 76, 0.5f); }, 14, 14 * 76, 0 },
        { "polygons 8 levels", [&] (juce::Path& p) { addPolygonFrames (p, c, 80.0f, 0.2f, 8, 0.15f); },
          16, 6 * 3 + 5 * 4 + 5 * 5, 16 },
        { "dragon depth 7", [&] (juce::Path& p) { addDragonCurve (p, c, 80.0f, 0.0f, 7); }, 1, 2047, 0 },
        { "dragon depth 9 (cut to 11 folds)", [&] (juce::Path& p) { addDragonCurve (p, c, 80.0f, 0.0f, 9); }, 1, 2047, 0 },
        { "dragon depth 0 (at least 5 folds)", [&] (juce::Path& p) { addDragonCurve (p, c, 80.0f, 0.0f, 0); }, 1, 31, 0 },
        { "lightning 9 rays", [&] (juce::Path& p) { addLightningForks (p, c, 80.0f, 0.2f, 9, 1.0f, 99); }, 45, 135, 0 },
        { "Lissajous 270 points", [&] (juce::Path& p) { addLissajousRibbon (p, c, 80.0f, 0.2f, 7, 270, 0.3f); }, 1, 270, 0 },
        { "circuit 37 traces", [&] (juce::Path& p) { addCircuitTraces (p, box, 37, 0.4f, 1.2f, 5); }, 37, circuitSegments, 0 },
        { "Cantor 8 levels", [&] (juce::Path& p) { addCantorBars (p, box, 8, 0.98f); }, 511, 511, 0 },
        { "shards 14", [&] (juce::Path& p) { addCrystalShards (p, c, 80.0f, 0.2f, 14, 0.5f); }, 14, 28, 14 },
    };

    // Each case builds into its own empty path, and every figure must use straight segments only.
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        juce::Path path;
        k.build (path);
        const auto counts = countElements (path);
        EXPECT_EQ (counts.subPaths, k.subPaths);
        EXPECT_EQ (counts.lines, k.lines);
        EXPECT_EQ (counts.closes, k.closes);
        EXPECT_EQ (counts.curves, 0);
    }
}

TEST (SoftwareRendererLayers, KochSignPicksTheSideOfTheBump)
{
    for (const float sign : { 1.0f, -1.0f })
    {
        juce::Path path;
        path.startNewSubPath (0.0f, 0.0f);
        // At depth 1 the edge from (0,0) to (3,0) becomes four segments of length 1; the apex of
        // the bump sits at x 1.5 and height √3/2, on the side that `sign` picks.
        addKochEdge (path, { 0.0f, 0.0f }, { 3.0f, 0.0f }, 1, sign);
        const auto points = subPathPoints (path)[0];

        ASSERT_EQ (points.size(), 5u);
        EXPECT_NEAR (points[2].x, 1.5f, 1.0e-5f);
        EXPECT_NEAR (points[2].y, sign * std::sqrt (3.0f) / 2.0f, 1.0e-5f);
        EXPECT_NEAR (points[4].x, 3.0f, 1.0e-5f);
        EXPECT_NEAR (points[4].y, 0.0f, 1.0e-5f);
    }
}

TEST (SoftwareRendererLayers, DragonCurveFollowsThePaperFoldingSequence)
{
    // Turn k (counting from 1), with k = 2^a (2b + 1), is a left (+) turn when b is
    // even: the regular paper-folding sequence, whose curve never uses an edge twice.
    for (int depth : { 1, 4, 7 })
    {
        SCOPED_TRACE (depth);
        juce::Path path;
        addDragonCurve (path, { 0.0f, 0.0f }, 100.0f, 0.0f, depth);
        const auto points = subPathPoints (path)[0];
        // The first segment sets the unit step; it must point along +x, because the figure is
        // built at angle 0.
        const float step = points[1].x - points[0].x;
        ASSERT_GT (step, 0.0f);

        // Points are mapped to integer grid coordinates counted in steps from the start point.
        auto lattice = [&] (juce::Point<float> p)
        {
            return std::make_pair (juce::roundToInt ((p.x - points[0].x) / step), juce::roundToInt ((p.y - points[0].y) / step));
        };

        std::set<std::pair<std::pair<int, int>, std::pair<int, int>>> edges;

        for (size_t i = 1; i < points.size(); ++i)
        {
            const auto a = lattice (points[i - 1]), b = lattice (points[i]);
            // Consecutive points must be exactly one grid step apart.
            ASSERT_EQ (std::abs (a.first - b.first) + std::abs (a.second - b.second), 1) << "segment " << i;
            // `minmax` makes each edge undirected, so walking back over an edge in either
            // direction makes the insert fail.
            EXPECT_TRUE (edges.insert (std::minmax (a, b)).second) << "segment " << i << " retraced";

            if (i + 1 < points.size())
            {
                const auto c = lattice (points[i + 1]);
                // The z component of the cross product of two consecutive unit steps is +1 for a
                // left turn and −1 for a right turn in these coordinates.
                const int cross = (b.first - a.first) * (c.second - b.second) - (b.second - a.second) * (c.first - b.first);

                // Dividing out factors of two leaves the odd part 2b + 1, and k % 4 == 1 exactly
                // when b is even; for example, turn 6 leaves 3 and expects −1, while turn 5 leaves
                // 5 and expects +1.
                int k = (int) i;
                while (k % 2 == 0)
                    k /= 2;

                EXPECT_EQ (cross, (k % 4 == 1) ? 1 : -1) << "turn " << i;
            }
        }
    }
}

TEST (SoftwareRendererLayers, CantorBarsAreDrawnDepthFirstRightThirdFirst)
{
    // A width of 81 makes every third exact: 27, 9 and 3.
    const juce::Rectangle<float> box (0.0f, 0.0f, 81.0f, 90.0f);
    juce::Path path;
    addCantorBars (path, box, 3, 1.0f);
    const auto bars = subPathPoints (path);

    // Three levels below the full bar give 1 + 2 + 4 + 8 = 15 bars.
    ASSERT_EQ (bars.size(), 15u);
    // Level 0 spans the box; then the right third and its right third before any left part.
    EXPECT_FLOAT_EQ (bars[0][0].x, 0.0f);
    EXPECT_FLOAT_EQ (bars[0][1].x, 81.0f);
    // 54 is where the right third of 81 starts, and 72 = 54 + 18 starts the right third of that
    // third.
    EXPECT_FLOAT_EQ (bars[1][0].x, 54.0f);
    EXPECT_FLOAT_EQ (bars[2][0].x, 72.0f);
    EXPECT_FLOAT_EQ (bars[2][1].x, 81.0f);

    // Row l holds 2^l bars of a third of the row above.
    std::map<float, int> perRow;
    for (const auto& bar : bars)
        ++perRow[bar[0].y];

    ASSERT_EQ (perRow.size(), 4u);
    int expected = 1;
    for (const auto& [y, n] : perRow)
    {
        EXPECT_EQ (n, expected) << "row at " << y;
        expected *= 2;
    }
}

TEST (SoftwareRendererLayers, LightningIsFixedBySeedAndReachesOut)
{
    const juce::Point<float> c (100.0f, 100.0f);
    juce::Path a, b, other;
    addLightningForks (a, c, 80.0f, 0.3f, 5, 1.2f, 1234);
    addLightningForks (b, c, 80.0f, 0.3f, 5, 1.2f, 1234);
    addLightningForks (other, c, 80.0f, 0.3f, 5, 1.2f, 1235);

    // The same seed must give equal paths, and seed + 1 must give a different path.
    EXPECT_TRUE (a == b);
    EXPECT_FALSE (a == other);

    // Each bolt steps out from the centre by a thirteenth of the radius per segment.
    const auto bolts = subPathPoints (a);
    // Five rays give 25 sub-paths, the same five per ray as the 45 of nine rays.
    ASSERT_EQ (bolts.size(), 25u);
    const auto& firstBolt = bolts[0];
    ASSERT_EQ (firstBolt.size(), 9u);   // centre and j = 1 .. 8, then the fork starts
    for (size_t j = 1; j < firstBolt.size(); ++j)
        EXPECT_NEAR (firstBolt[j].getDistanceFrom (c), (float) j * 80.0f / 13.0f, 1.0e-3f);
}
