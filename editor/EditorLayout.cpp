/*
 * Turns a window or page size into the rectangles where each editor control goes, and paints the
 * window background to match the frame layout. Each compute function starts from the given area
 * and cuts fixed strips off its edges in a set order, so whatever is left after the fixed strips
 * goes to the flexible part. The header (48) and bottom panel (154) heights used in
 * computeEditorFrameLayout are the same heights that paintEditorBackground draws behind them. Page
 * layouts come back in the page's own coordinates.
 */
#include "editor/EditorLayout.h"

#include "editor/EditorPalette.h"

namespace auralumen
{

namespace
{
    using Rect = juce::Rectangle<int>;

    // Slices never take a negative amount: a strip wider than what is left takes the rest.
    Rect takeTop (Rect& r, int n)      { return r.removeFromTop (juce::jlimit (0, r.getHeight(), n)); }
    // Clamping to the remaining size means a window smaller than the sum of the strips gives empty
    // rectangles at the end instead of negative ones.
    Rect takeBottom (Rect& r, int n)   { return r.removeFromBottom (juce::jlimit (0, r.getHeight(), n)); }
    Rect takeLeft (Rect& r, int n)     { return r.removeFromLeft (juce::jlimit (0, r.getWidth(), n)); }
    Rect takeRight (Rect& r, int n)    { return r.removeFromRight (juce::jlimit (0, r.getWidth(), n)); }

    /** Splits a row into n columns of width / n; the last takes what is left when lastTakesRest. */
    template <size_t n>
    std::array<Rect, n> splitColumns (Rect row, bool lastTakesRest)
    {
        // Example: a row 100 wide split into 6 gives columns of 16. With lastTakesRest the sixth
        // column is 20 wide (100 - 5 * 16); without it, the sixth is 16 wide and 4 pixels stay
        // unused on the right.
        std::array<Rect, n> columns;
        const int columnWidth = row.getWidth() / static_cast<int> (n);

        for (size_t i = 0; i < n; ++i)
            columns[i] = (lastTakesRest && i == n - 1) ? row : takeLeft (row, columnWidth);

        return columns;
    }
}

EditorFrameLayout computeEditorFrameLayout (int width, int height)
{
    EditorFrameLayout layout;
    // Negative sizes become 0, so every later slice is empty instead of inverted.
    Rect area (0, 0, juce::jmax (width, 0), juce::jmax (height, 0));

    // The header is taken first, from the top, and the bottom panel next, so the status line and
    // tabs get what lies between them.
    auto header = takeTop (area, 48).reduced (12, 5);
    layout.makerBadge = takeLeft (header, 54).reduced (0, 4);
    takeLeft (header, 9);
    layout.productLabel = takeLeft (header, 165);
    layout.bpmLabel = takeLeft (header, 95);
    layout.transportLabel = takeLeft (header, 110);
    layout.fpsLabel = takeLeft (header, 78);
    // Example: a 1000-wide window leaves a 976-wide header, and 465 remain after the fixed labels
    // and the badge gap. The GPU label then takes max(200, 335) = 335 and the output label gets
    // the last 130. If 250 remained, the GPU label would take 200 and the output label 50. Below
    // 200, the GPU label takes everything and the output label is empty.
    layout.gpuLabel = takeLeft (header, juce::jmax (200, header.getWidth() - 130));
    layout.outputLabel = header;

    auto panel = takeBottom (area, 154).reduced (16, 10);
    // The buttons sit along the bottom of the panel; with lastTakesRest off, the remainder of the
    // width division stays unused on the right.
    const auto buttonColumns = splitColumns<7> (takeBottom (panel, 39), false);

    for (size_t i = 0; i < buttonColumns.size(); ++i)
        layout.sessionButtons[i] = buttonColumns[i].reduced (3, 1);

    const auto knobColumns = splitColumns<6> (panel, true);

    for (size_t i = 0; i < knobColumns.size(); ++i)
    {
        auto column = knobColumns[i];
        layout.macroLabels[i] = takeTop (column, 18);
        layout.macroSliders[i] = column.withTrimmedLeft (4).withTrimmedRight (4);
    }

    // The panel is already gone, so the status strip sits just above it, and the tabs get whatever
    // is left in the middle.
    layout.statusLabel = takeBottom (area, 24).reduced (14, 1);
    layout.tabs = area.reduced (8, 2);
    return layout;
}

LivePageLayout computeLivePageLayout (Rect page)
{
    LivePageLayout layout;
    auto area = page.reduced (8, 8);

    // Both side columns and their 8-pixel gaps are removed before the picture takes the middle, so
    // the picture absorbs all extra width.
    auto source = takeLeft (area, 205);
    takeLeft (area, 8);
    auto effects = takeRight (area, 205);
    takeRight (area, 8);
    layout.picture = area;

    layout.sourceHeading = takeTop (source, 27);
    layout.styleBox = takeTop (source, 34).reduced (0, 2);
    layout.autoDirectorToggle = takeTop (source, 34);
    layout.loadAudioButton = takeTop (source, 35).reduced (0, 2);
    layout.loadVideoButton = takeTop (source, 35).reduced (0, 2);
    layout.videoUrlEditor = takeTop (source, 31).reduced (0, 2);
    layout.downloadButton = takeTop (source, 35).reduced (0, 2);
    layout.sourceInfoLabel = takeTop (source, 70).reduced (4, 5);

    layout.fxHeading = takeTop (effects, 27);
    layout.bandMeterLabel = takeTop (effects, 26).reduced (4, 2);

    for (auto& button : layout.fxPresetButtons)
        button = takeTop (effects, 31).reduced (0, 2);

    takeTop (effects, 6);
    layout.spoutToggle = takeTop (effects, 34);
    layout.qualityBox = takeTop (effects, 34).reduced (0, 2);
    return layout;
}

ReactPageLayout computeReactPageLayout (Rect page)
{
    ReactPageLayout layout;
    auto area = page.reduced (24, 18);

    layout.matrixHeading = takeTop (area, 32);
    layout.analysisLabel = takeTop (area, 42);
    layout.timeline = takeTop (area, 122);
    takeTop (area, 10);

    const auto columns = splitColumns<6> (area, true);

    for (size_t i = 0; i < columns.size(); ++i)
    {
        auto column = columns[i].reduced (8, 0);
        layout.nameLabels[i] = takeTop (column, 28);
        // Keeps at least 46 pixels below the slider so the 38-pixel caption fits. In a column
        // shorter than 46 the amount is negative, and takeTop turns it into an empty slider.
        layout.sliders[i] = takeTop (column, juce::jmin (230, column.getHeight() - 46)).reduced (5, 5);
        layout.captionLabels[i] = takeTop (column, 38);
    }

    return layout;
}

GeneratePageLayout computeGeneratePageLayout (Rect page)
{
    GeneratePageLayout layout;
    auto area = page.reduced (28, 18);

    layout.promptHeading = takeTop (area, 32);
    layout.promptHintLabel = takeTop (area, 30);
    takeTop (area, 8);
    layout.mainPromptLabel = takeTop (area, 20);
    layout.mainPromptEditor = takeTop (area, 155);
    takeTop (area, 10);
    layout.negativePromptLabel = takeTop (area, 20);
    layout.negativePromptEditor = takeTop (area, 92);
    takeTop (area, 14);

    auto buttons = takeTop (area, 42).reduced (0, 1);
    // Half is measured before the 10-pixel gap is taken. At width 600 the generate button gets 300
    // and the apply button 290.
    layout.generateFromMusicButton = takeLeft (buttons, buttons.getWidth() / 2);
    takeLeft (buttons, 10);
    layout.applyDirectionButton = buttons;
    return layout;
}

SocialPageLayout computeSocialPageLayout (Rect page)
{
    SocialPageLayout layout;
    auto area = page.reduced (8, 8);

    auto band = takeTop (area, 330);
    std::array<Rect, 3> columns;
    columns[0] = takeLeft (band, 190);
    takeLeft (band, 8);
    columns[1] = takeLeft (band, 260);
    takeLeft (band, 8);
    // The third preview takes all width beyond 190 + 8 + 260 + 8.
    columns[2] = band;

    for (size_t i = 0; i < columns.size(); ++i)
    {
        layout.previewLabels[i] = takeTop (columns[i], 22);
        layout.previews[i] = columns[i].reduced (5, 5);
    }

    takeTop (area, 8);

    auto targets = takeLeft (area, 255);
    for (auto& toggle : layout.targetToggles)
        toggle = takeTop (targets, 30);
    takeTop (targets, 7);
    layout.smartReframeToggle = takeTop (targets, 30);

    auto firstSettings = takeLeft (area, 260).reduced (8, 0);
    layout.safeZoneBox = takeTop (firstSettings, 32);
    takeTop (firstSettings, 6);
    layout.lengthBox = takeTop (firstSettings, 32);

    auto secondSettings = takeLeft (area, 260).reduced (8, 0);
    layout.exportQualityBox = takeTop (secondSettings, 32);
    takeTop (secondSettings, 6);
    layout.exportFpsBox = takeTop (secondSettings, 32);

    // The three export buttons stack in whatever width is left after the toggles and the two
    // settings columns.
    auto buttons = area.reduced (8, 0);
    layout.exportYouTubeButton = takeTop (buttons, 38);
    takeTop (buttons, 7);
    layout.exportSelectedButton = takeTop (buttons, 38);
    takeTop (buttons, 7);
    layout.exportAllButton = takeTop (buttons, 38);
    return layout;
}

void paintEditorBackground (juce::Graphics& g, int width, int height)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    g.fillAll (palette::windowBackground);

    g.setGradientFill (juce::ColourGradient (palette::controlSurface, 0.0f, 0.0f, palette::windowBackground, w, 48.0f, false));
    // This band covers the same 48 pixels that computeEditorFrameLayout gives the header; in a
    // shorter window it is cut to the window height.
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, juce::jmin (h, 48.0f)));

    if (width > 0)
    {
        g.setColour (palette::outline.withAlpha ((juce::uint8) 0xa6));
        g.fillRect (juce::Rectangle<float> (0.0f, 48.0f, w, 1.0f));
    }

    const auto b = juce::jmin (h, 154.0f);
    g.setColour (palette::panel);
    // b limits the panel to the window height, so in a window shorter than 154 the panel starts
    // near the top. The 10/8 insets sit outside the 16/10 reduction that the layout gives the
    // panel's controls.
    g.fillRoundedRectangle (10.0f, h - b + 8.0f, juce::jmax (w - 20.0f, 0.0f), juce::jmax (b - 16.0f, 0.0f), 7.0f);
    g.setColour (palette::outline.withAlpha ((juce::uint8) 0x8c));
    // The half-pixel offset and the 1-pixel-smaller size place the 1-pixel outline on pixel
    // centres just inside the filled shape.
    g.drawRoundedRectangle (10.5f, h - b + 8.5f, juce::jmax (w - 21.0f, 0.0f), juce::jmax (b - 17.0f, 0.0f), 7.0f, 1.0f);
}

} // namespace auralumen
