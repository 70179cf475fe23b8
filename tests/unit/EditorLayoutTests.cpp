/*
 * Checks the editor's pure layout functions against exact pixel rectangles: the outer frame at
 * three window sizes, and the LIVE, REACT, GENERATE and SOCIAL pages at fixed page rectangles.
 * Table-driven cases hold the expected rectangles for each size, and SCOPED_TRACE tags any failure
 * with that size. A final test shrinks the pages down to an empty rectangle. Through expectInside,
 * it requires the checked slices to keep non-negative sizes and stay inside the page unless they
 * are empty.
 */
#include "editor/EditorLayout.h"

#include <gtest/gtest.h>

using namespace auralumen;
using Rect = juce::Rectangle<int>;

namespace
{
/** Every rectangle of a page layout lies inside the page. */
template <typename... Rects>
void expectInside (Rect page, const Rects&... rects)
{
    // The braced pack builds a std::initializer_list<Rect>, so every argument must already be a
    // Rect, and each one is copied into the list.
    for (const auto& r : { rects... })
    {
        // A reduction that runs out of room must clamp to zero; a negative width or height here
        // means a slice overran the page.
        EXPECT_GE (r.getWidth(), 0);
        EXPECT_GE (r.getHeight(), 0);
        // An empty slice may sit where the reductions moved it; it shows nothing.
        EXPECT_TRUE (r.isEmpty() || page.contains (r)) << r.toString() << " outside " << page.toString();
    }
}
}

TEST (EditorFrameLayout, PlacesHeaderPanelStatusAndTabsAtTheThreeSizes)
{
    struct Case
    {
        int width, height;
        // Only the rectangles that depend on the window size are listed; the fixed left part of
        // the header is checked directly in the loop.
        Rect gpu, output, firstButton, lastButton, firstMacroLabel, firstMacroSlider, lastMacroSlider, status, tabs;
    };

    // Widths follow the window with fixed margins. At 1000 wide, the status line is 1000 - 2*14 =
    // 972, the tabs 1000 - 2*8 = 984, and the output label ends at 858 + 130 = 988, which is 12
    // from the right edge.
    const Case cases[] = {
        { 1000, 650, { 523, 5, 335, 38 }, { 858, 5, 130, 38 }, { 19, 602, 132, 37 }, { 847, 602, 132, 37 },
          { 16, 506, 161, 18 }, { 20, 524, 153, 77 }, { 825, 524, 155, 77 }, { 14, 473, 972, 22 }, { 8, 50, 984, 420 } },
        { 1320, 820, { 523, 5, 655, 38 }, { 1178, 5, 130, 38 }, { 19, 772, 178, 37 }, { 1123, 772, 178, 37 },
          { 16, 676, 214, 18 }, { 20, 694, 206, 77 }, { 1090, 694, 210, 77 }, { 14, 643, 1292, 22 }, { 8, 50, 1304, 590 } },
        { 1920, 1200, { 523, 5, 1255, 38 }, { 1778, 5, 130, 38 }, { 19, 1152, 263, 37 }, { 1633, 1152, 263, 37 },
          { 16, 1056, 314, 18 }, { 20, 1074, 306, 77 }, { 1590, 1074, 310, 77 }, { 14, 1023, 1892, 22 }, { 8, 50, 1904, 970 } },
    };

    for (const auto& c : cases)
    {
        // Labels each expectation with the window size, so a failure names the case it came from.
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto layout = computeEditorFrameLayout (c.width, c.height);

        // The header's left part does not depend on the width.
        EXPECT_EQ (layout.makerBadge, Rect (12, 9, 54, 30));
        // The labels chain with no gaps: 75 + 165 = 240, 240 + 95 = 335, 335 + 110 = 445, and 445
        // + 78 = 523, where the GPU label starts.
        EXPECT_EQ (layout.productLabel, Rect (75, 5, 165, 38));
        EXPECT_EQ (layout.bpmLabel, Rect (240, 5, 95, 38));
        EXPECT_EQ (layout.transportLabel, Rect (335, 5, 110, 38));
        EXPECT_EQ (layout.fpsLabel, Rect (445, 5, 78, 38));
        EXPECT_EQ (layout.gpuLabel, c.gpu);
        EXPECT_EQ (layout.outputLabel, c.output);
        // With an equal pitch, the first and last buttons fix the count. At 1000 wide, (847 - 19)
        // / (132 + 6) = 6 steps, so there are seven buttons.
        EXPECT_EQ (layout.sessionButtons.front(), c.firstButton);
        EXPECT_EQ (layout.sessionButtons.back(), c.lastButton);
        EXPECT_EQ (layout.macroLabels.front(), c.firstMacroLabel);
        EXPECT_EQ (layout.macroSliders.front(), c.firstMacroSlider);
        EXPECT_EQ (layout.macroSliders.back(), c.lastMacroSlider);
        EXPECT_EQ (layout.statusLabel, c.status);
        EXPECT_EQ (layout.tabs, c.tabs);

        // Session buttons sit side by side at one column's pitch.
        for (size_t i = 1; i < layout.sessionButtons.size(); ++i)
            EXPECT_EQ (layout.sessionButtons[i].getX() - layout.sessionButtons[i - 1].getX(), c.firstButton.getWidth() + 6);
    }
}

TEST (EditorPageLayouts, LivePageAtTheInitialSize)
{
    // The page is 1304 wide, the width of the tabs area at the 1320 by 820 window.
    const auto layout = computeLivePageLayout ({ 0, 0, 1304, 556 });

    // The picture fills the gap between the side columns: 8 + 205 + 8 = 221 on the left, and 1091
    // - 8 - 221 = 862 wide.
    EXPECT_EQ (layout.picture, Rect (221, 8, 862, 540));
    EXPECT_EQ (layout.sourceHeading, Rect (8, 8, 205, 27));
    EXPECT_EQ (layout.styleBox, Rect (8, 37, 205, 30));
    EXPECT_EQ (layout.autoDirectorToggle, Rect (8, 69, 205, 34));
    EXPECT_EQ (layout.videoUrlEditor, Rect (8, 175, 205, 27));
    EXPECT_EQ (layout.downloadButton, Rect (8, 206, 205, 31));
    EXPECT_EQ (layout.sourceInfoLabel, Rect (12, 244, 197, 60));
    EXPECT_EQ (layout.fxHeading, Rect (1091, 8, 205, 27));
    EXPECT_EQ (layout.bandMeterLabel, Rect (1095, 37, 197, 22));
    EXPECT_EQ (layout.fxPresetButtons[0], Rect (1091, 63, 205, 27));
    // The preset buttons step 31 pixels: 63 + 4 * 31 = 187.
    EXPECT_EQ (layout.fxPresetButtons[4], Rect (1091, 187, 205, 27));
    EXPECT_EQ (layout.spoutToggle, Rect (1091, 222, 205, 34));
    EXPECT_EQ (layout.qualityBox, Rect (1091, 258, 205, 30));
}

TEST (EditorPageLayouts, ReactPageMatrixColumnsAtTwoSizes)
{
    struct Case
    {
        Rect page, timeline, firstName, firstSlider, firstCaption, lastSlider;
    };

    // In both cases each slider is inset 5 from its name column (37 = 32 + 5, 183 = 193 - 10). Its
    // caption starts 5 below it: 257 + 220 + 5 = 482, or 257 + 60 + 5 = 322.
    const Case cases[] = {
        // Full height: the knob slice is 230 high.
        { { 0, 0, 1304, 556 }, { 24, 92, 1256, 122 }, { 32, 224, 193, 28 }, { 37, 257, 183, 220 }, { 32, 482, 193, 38 },
          { 1082, 257, 185, 220 } },
        // Minimum window: the knob slice leaves 46 pixels for the captions.
        { { 0, 0, 984, 386 }, { 24, 92, 936, 122 }, { 32, 224, 140, 28 }, { 37, 257, 130, 60 }, { 32, 322, 140, 38 },
          { 817, 257, 130, 60 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.page.toString());
        const auto layout = computeReactPageLayout (c.page);
        // The heading and analysis rows keep a 24-pixel inset on both sides at any page width.
        EXPECT_EQ (layout.matrixHeading, Rect (24, 18, c.page.getWidth() - 48, 32));
        EXPECT_EQ (layout.analysisLabel, Rect (24, 50, c.page.getWidth() - 48, 42));
        EXPECT_EQ (layout.timeline, c.timeline);
        EXPECT_EQ (layout.nameLabels[0], c.firstName);
        EXPECT_EQ (layout.sliders[0], c.firstSlider);
        EXPECT_EQ (layout.captionLabels[0], c.firstCaption);
        EXPECT_EQ (layout.sliders[5], c.lastSlider);
    }
}

TEST (EditorPageLayouts, GenerateAndSocialPagesAtTheInitialSize)
{
    const auto generate = computeGeneratePageLayout ({ 0, 0, 1304, 556 });
    EXPECT_EQ (generate.promptHintLabel, Rect (28, 50, 1248, 30));
    EXPECT_EQ (generate.mainPromptEditor, Rect (28, 108, 1248, 155));
    EXPECT_EQ (generate.negativePromptEditor, Rect (28, 293, 1248, 92));
    // The two buttons split the 1248-pixel row around a 10-pixel gap: 624 + 10 + 614.
    EXPECT_EQ (generate.generateFromMusicButton, Rect (28, 400, 624, 40));
    EXPECT_EQ (generate.applyDirectionButton, Rect (662, 400, 614, 40));

    const auto social = computeSocialPageLayout ({ 0, 0, 1304, 556 });
    EXPECT_EQ (social.previewLabels[0], Rect (8, 8, 190, 22));
    EXPECT_EQ (social.previews[0], Rect (13, 35, 180, 298));
    EXPECT_EQ (social.previews[1], Rect (211, 35, 250, 298));
    EXPECT_EQ (social.previews[2], Rect (479, 35, 812, 298));
    EXPECT_EQ (social.targetToggles[2], Rect (8, 406, 255, 30));
    EXPECT_EQ (social.smartReframeToggle, Rect (8, 443, 255, 30));
    EXPECT_EQ (social.lengthBox, Rect (271, 384, 244, 32));
    EXPECT_EQ (social.exportFpsBox, Rect (531, 384, 244, 32));
    EXPECT_EQ (social.exportYouTubeButton, Rect (791, 346, 497, 38));
    EXPECT_EQ (social.exportAllButton, Rect (791, 436, 497, 38));
}

TEST (EditorPageLayouts, ShortPagesGiveTheLastSlicesWhatIsLeftThenNothing)
{
    // Rect() is the empty page at the origin, so every slice taken from it is empty and passes
    // only through the isEmpty branch.
    for (const Rect page : { Rect (0, 0, 300, 120), Rect (0, 0, 40, 30), Rect() })
    {
        SCOPED_TRACE (page.toString());
        const auto live = computeLivePageLayout (page);
        expectInside (page, live.picture, live.sourceInfoLabel, live.fxPresetButtons[4], live.qualityBox);

        const auto react = computeReactPageLayout (page);
        expectInside (page, react.timeline, react.nameLabels[0], react.sliders[0], react.captionLabels[5]);

        const auto generate = computeGeneratePageLayout (page);
        expectInside (page, generate.negativePromptEditor, generate.generateFromMusicButton, generate.applyDirectionButton);

        const auto social = computeSocialPageLayout (page);
        expectInside (page, social.previews[2], social.smartReframeToggle, social.exportAllButton);
    }

    // 120 pixels of GENERATE page: the hint gets its 30, the prompt's caption what is left.
    const auto generate = computeGeneratePageLayout ({ 0, 0, 300, 120 });
    // The hint ends at 50 + 30 = 80. The caption starts 8 lower and keeps only 14 pixels, ending
    // at 102, where the editor begins with no height left.
    EXPECT_EQ (generate.mainPromptLabel, Rect (28, 88, 244, 14));
    EXPECT_EQ (generate.mainPromptEditor, Rect (28, 102, 244, 0));
    // Once the page is used up, the slices that come later get zero height instead of negative
    // sizes.
    EXPECT_EQ (generate.applyDirectionButton.getHeight(), 0);
}
