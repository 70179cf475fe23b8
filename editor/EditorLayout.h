#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace auralumen
{

/** Where the editor's own children go in a window of a given size. */
struct EditorFrameLayout
{
    juce::Rectangle<int> makerBadge, productLabel, bpmLabel, transportLabel, fpsLabel, gpuLabel, outputLabel;
    /** MAKE IT VISUAL, REGENERATE, LOCK SCENE, SAVE, OPEN, FULLSCREEN, RECORD. */
    std::array<juce::Rectangle<int>, 7> sessionButtons;
    std::array<juce::Rectangle<int>, 6> macroLabels, macroSliders;
    juce::Rectangle<int> statusLabel, tabs;
};

struct LivePageLayout
{
    /** Shared by the main preview, the video preview and the effects overlay. */
    juce::Rectangle<int> picture;
    juce::Rectangle<int> sourceHeading, styleBox, autoDirectorToggle, loadAudioButton, loadVideoButton,
                         videoUrlEditor, downloadButton, sourceInfoLabel;
    juce::Rectangle<int> fxHeading, bandMeterLabel;
    std::array<juce::Rectangle<int>, 5> fxPresetButtons;
    juce::Rectangle<int> spoutToggle, qualityBox;
};

struct ReactPageLayout
{
    juce::Rectangle<int> matrixHeading, analysisLabel, timeline;
    std::array<juce::Rectangle<int>, 6> nameLabels, sliders, captionLabels;
};

struct GeneratePageLayout
{
    juce::Rectangle<int> promptHeading, promptHintLabel, mainPromptLabel, mainPromptEditor,
                         negativePromptLabel, negativePromptEditor, generateFromMusicButton, applyDirectionButton;
};

struct SocialPageLayout
{
    std::array<juce::Rectangle<int>, 3> previewLabels, previews;
    std::array<juce::Rectangle<int>, 3> targetToggles;
    juce::Rectangle<int> smartReframeToggle, safeZoneBox, lengthBox, exportQualityBox, exportFpsBox;
    juce::Rectangle<int> exportYouTubeButton, exportSelectedButton, exportAllButton;
};

/** Height of the tab bar above every page. */
constexpr int editorTabBarDepth = 34;

EditorFrameLayout computeEditorFrameLayout (int width, int height);

// Each page is laid out in its own coordinates, from its size.
LivePageLayout computeLivePageLayout (juce::Rectangle<int> page);
ReactPageLayout computeReactPageLayout (juce::Rectangle<int> page);
GeneratePageLayout computeGeneratePageLayout (juce::Rectangle<int> page);
SocialPageLayout computeSocialPageLayout (juce::Rectangle<int> page);

/** Paints the window background, the header band and rule and the bottom panel. */
void paintEditorBackground (juce::Graphics& g, int width, int height);

} // namespace auralumen
