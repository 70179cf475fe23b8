/*
 * Checks the style tables and the four response curves. getStyleLook and getStyleRecipe must give
 * the default rows for any index outside 1 to 30, their own rows at both ends of that range, and
 * named rows that stay inside the ranges each recipe algorithm reads. Rows are compared field by
 * field with exact float equality, so any edit to a table row fails here and names the field. The
 * curves must clamp to 0..1, raise to their exponent, and treat NaN as the control's default.
 */
#include "render/StyleTables.h"
#include "engine/VisualControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

using namespace auralumen;

namespace
{
    // Exact default rows, with ten look coefficients and eight recipe params. A change to the
    // default rows in the tables must be repeated here.
    const StyleLook expectedDefaultLook { 0, { 0.0f, 0.7f, 0.1f, 0.1f, 0.55f, 0.3f, 0.25f, 0.18f, 0.25f, 0.1f } };
    const StyleRecipe expectedDefaultRecipe { 4, 6, 4, { 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.25f }, false };

    // Loops over the expected array's size, and the streamed index labels a failing coefficient as
    // c0 to c9.
    void expectSameLook (const StyleLook& actual, const StyleLook& expected)
    {
        EXPECT_EQ (actual.pattern, expected.pattern);
        for (size_t i = 0; i < expected.coefficients.size(); ++i)
            EXPECT_EQ (actual.coefficients[i], expected.coefficients[i]) << "c" << i;
    }

    void expectSameRecipe (const StyleRecipe& actual, const StyleRecipe& expected)
    {
        EXPECT_EQ (actual.algorithm, expected.algorithm);
        EXPECT_EQ (actual.count, expected.count);
        EXPECT_EQ (actual.depth, expected.depth);
        EXPECT_EQ (actual.mirror, expected.mirror);
        for (size_t i = 0; i < expected.params.size(); ++i)
            EXPECT_EQ (actual.params[i], expected.params[i]) << "p" << i;
    }
}

// 0 and 31 sit just outside 1 to 30, while 1000 and the largest uint32 fall far past the table, so
// an index that wrapped or read past the end would be caught.
TEST (StyleTables, IndicesOutsideTheNamedStylesGiveTheDefaultRows)
{
    for (const std::uint32_t style : { 0u, 31u, 1000u, 0xFFFFFFFFu })
    {
        SCOPED_TRACE (style);
        expectSameLook (getStyleLook (style), expectedDefaultLook);
        expectSameRecipe (getStyleRecipe (style), expectedDefaultRecipe);
    }
}

TEST (StyleTables, FirstAndLastNamedRowsAreTheirOwn)
{
    // The rows either side of the default selection must not fall back to it.
    expectSameLook (getStyleLook (1), { 10, { 0.48f, 0.96f, 0.3f, 0.05f, 0.78f, 0.58f, 0.3f, 0.28f, 0.25f, 0.08f } });
    expectSameRecipe (getStyleRecipe (1), { 4, 10, 5, { 0.48f, 0.72f, 0.35f, 0.92f, 0.88f, 0.72f, 0.78f, 0.2f }, true });

    expectSameLook (getStyleLook (30), { 12, { 0.24f, 0.9f, 0.3f, 0.32f, 0.84f, 1.0f, 0.72f, 0.74f, 0.82f, 0.2f } });
    expectSameRecipe (getStyleRecipe (30), { 9, 12, 8, { 0.24f, 1.0f, 0.72f, 0.92f, 1.0f, 0.78f, 1.0f, 0.68f }, true });
}

TEST (StyleTables, DrumAndBassRecipeHasTheOnlyParameterAboveOne)
{
    // p5 of style 20 is 1.18, the value that the loop below exempts.
    expectSameRecipe (getStyleRecipe (20), { 7, 7, 7, { 0.67f, 0.92f, 0.44f, 1.0f, 1.0f, 1.18f, 1.0f, 0.84f }, true });

    for (std::uint32_t style = 1; style <= 30; ++style)
        for (size_t i = 0; i < 8; ++i)
        {
            // Skips exactly one pair, style 20 with param 5, so a second value above one in any
            // row fails.
            if (! (style == 20 && i == 5))
            {
                EXPECT_LE (getStyleRecipe (style).params[i], 1.0f) << "style " << style << " p" << i;
            }
        }
}

TEST (StyleTables, NamedRowsLieInsideTheRangesTheirReadersUse)
{
    // Per algorithm: which of count/depth it reads and the range the renderer clamps it to.
    struct Range { bool readsCount; int countLo, countHi; bool readsDepth; int depthLo, depthHi; };
    // Indexed by recipe.algorithm from 0 to 11. For example, algorithm 3 reads only count and must
    // keep it within 2 to 12.
    const Range ranges[12] = {
        { false, 0, 0, true, 2, 4 },   { false, 0, 0, true, 3, 6 },  { true, 2, 99, true, 5, 9 },
        { true, 2, 12, false, 0, 0 },  { true, 3, 14, false, 0, 0 }, { false, 0, 0, true, 3, 8 },
        { false, 0, 0, true, 3, 7 },   { true, 2, 9, false, 0, 0 },  { true, 4, 15, false, 0, 0 },
        { false, 0, 0, false, 0, 0 },  { false, 0, 0, true, 3, 8 },  { true, 4, 14, false, 0, 0 },
    };

    for (std::uint32_t style = 1; style <= 30; ++style)
    {
        SCOPED_TRACE (style);
        const auto look = getStyleLook (style);
        const auto recipe = getStyleRecipe (style);

        EXPECT_LE (look.pattern, 12);
        for (auto c : look.coefficients)
        {
            EXPECT_GE (c, 0.0f);
            EXPECT_LE (c, 1.0f);
        }

        // An ASSERT rather than an EXPECT stops the case before ranges is indexed past its 12
        // entries.
        ASSERT_LE (recipe.algorithm, 11);
        const auto& r = ranges[recipe.algorithm];

        if (r.readsCount)
        {
            EXPECT_GE (recipe.count, r.countLo);
            EXPECT_LE (recipe.count, r.countHi);
        }

        // Style 28's depth 9 is the one value the dragon curve's range cuts.
        if (r.readsDepth && style != 28)
        {
            EXPECT_GE (recipe.depth, r.depthLo);
            EXPECT_LE (recipe.depth, r.depthHi);
        }
    }

    // Pins the single exemption: algorithm 6 allows depth 3 to 7, so style 28's depth 9 is out of
    // range by design, and any other style with that value still fails.
    EXPECT_EQ (getStyleRecipe (28).algorithm, 6);
    EXPECT_EQ (getStyleRecipe (28).depth, 9);
}

TEST (ResponseCurves, ClampThenRaiseToTheirExponent)
{
    // A default-constructed VisualControls supplies each control's default for the NaN cases
    // below.
    const VisualControls defaults;
    struct Case { const char* name; std::function<float (float)> curve; float exponent; float at025; float at05; float defaultControl; };
    const Case cases[] = {
        { "intensity", intensityCurve, 0.72f, 0.37f, 0.61f, defaults.intensity },
        { "motion",    motionCurve,    0.82f, 0.32f, 0.57f, defaults.motion },
        { "chaos",     chaosCurve,     0.74f, 0.36f, 0.60f, defaults.chaos },
        { "cutRate",   cutRateCurve,   0.70f, 0.38f, 0.62f, defaults.cutRate },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.curve (-0.3f), 0.0f);
        EXPECT_EQ (c.curve (0.0f), 0.0f);
        EXPECT_EQ (c.curve (1.0f), 1.0f);
        EXPECT_EQ (c.curve (2.5f), 1.0f);
        // Checks the exact power law. For intensity, 0.5 raised to 0.72 is about 0.607, within
        // 0.006 of at05, and 0.25 raised to 0.72 is about 0.369, within 0.006 of at025.
        EXPECT_FLOAT_EQ (c.curve (0.5f), std::pow (0.5f, c.exponent));
        EXPECT_NEAR (c.curve (0.5f), c.at05, 0.006f);
        EXPECT_NEAR (c.curve (0.25f), c.at025, 0.006f);
        EXPECT_GT (c.curve (0.25f), 0.25f);   // lifts low values

        // A control that is not a number counts as its default; infinities are clamped like any value.
        EXPECT_EQ (c.curve (std::numeric_limits<float>::quiet_NaN()), c.curve (c.defaultControl));
        // Both signs of NaN are tried, since a NaN with its sign bit set must also fall back to
        // the default.
        EXPECT_EQ (c.curve (-std::numeric_limits<float>::quiet_NaN()), c.curve (c.defaultControl));
        // Infinities go through the clamp like any other value and give the ends, 1 and 0.
        EXPECT_EQ (c.curve (std::numeric_limits<float>::infinity()), 1.0f);
        EXPECT_EQ (c.curve (-std::numeric_limits<float>::infinity()), 0.0f);
    }
}
