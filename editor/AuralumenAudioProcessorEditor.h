#pragma once

#include "editor/AuralumenLookAndFeel.h"
#include "editor/ChoiceBoxAttachment.h"
#include "editor/DirectorTimeline.h"
#include "editor/EditorTooltipWindow.h"
#include "editor/TickRateMeter.h"
#include "engine/AuralumenAudioProcessor.h"
#include "media/SocialExporter.h"
#include "media/YouTubeImporter.h"
#include "render/DrawingTimer.h"
#include "render/OutputWindow.h"
#include "render/ReactiveVideoPreview.h"
#include "render/VideoEffectsOverlay.h"
#include "render/VisualFrameState.h"
#include "render/VisualPreview.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

/**
    The plug-in window of both deliverables: a header of labels, the four pages LIVE,
    REACT, GENERATE and SOCIAL, a status line and a bottom panel of macro knobs and
    session buttons that stays visible on every page.

    It owns every control, the live previews (which draw the frame state of its last
    timer tick), the full-screen output window, the social exporter and the video
    importer. Closing it cancels a running export or download. Message thread only.

    Its timer draws and keeps the controls up to date. While nobody can see the window it rests
    (DrawingTimer) and only does what the user will find when it shows again: the workers'
    reports on the status line, the plan in the prompts, the video's speed, a downloaded video
    loaded.
*/
class AuralumenAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::FileDragAndDropTarget,
                                      public auralumen::DrawingTimer
{
public:
    using AuralumenLookAndFeel = auralumen::AuralumenLookAndFeel;
    using OutputWindow = auralumen::OutputWindow;
    using VideoEffectsOverlay = auralumen::VideoEffectsOverlay;
    using DirectorTimeline = auralumen::DirectorTimeline;

    explicit AuralumenAudioProcessorEditor (AuralumenAudioProcessor& processor);
    ~AuralumenAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

    //==============================================================================
    // Layout of the four pages from their current sizes.
    void layoutLivePage();
    void layoutReactPage();
    void layoutGeneratePage();
    void layoutSocialPage();

    //==============================================================================
    // Actions. The choosers' results arrive in the load and save operations below, which
    // tests call directly with a file.
    void setStatus (juce::String message, bool isError);
    void showOutputWindow();
    void openAudioChooser();
    void loadAudioFile (const juce::File& file);
    void openVideoChooser();
    void loadVideoSource (const juce::File& file);
    void onVideoLoaded (const juce::File& file, const juce::Result& result);
    void openLoadSessionChooser();
    void loadChosenSession (const juce::File& file);
    void openSaveSessionChooser();
    void saveChosenSession (const juce::File& file);

    void applyFxPreset (float amount, const juce::String& presetName);
    void applyCreativeDirection();
    static juce::String percentText (double value);

    void startSocialExport (bool allTargets, bool recording, bool youtubeOnly);
    void queueSocialExports (const juce::File& folder, bool allTargets, bool recording, bool youtubeOnly);
    void downloadYouTubeSource();

    /** The frame state the previews draw: the one built by the last timer tick. */
    const auralumen::VisualFrameState& getCachedFrameState() const noexcept   { return cachedFrameState; }

    /** The folder a download goes to: "Auralumen Downloads" in the user's video folder. */
    static juce::File getDownloadFolder();

    /** The workers the window owns; what they run ends with the window. */
    auralumen::YouTubeImporter& getImporter() noexcept   { return youTubeImporter; }
    auralumen::SocialExporter& getExporter() noexcept    { return socialExporter; }

private:
    friend struct EditorTestAccess;

    void styleLabel (juce::Label& label, float fontHeight, juce::Colour colour, juce::Justification justification);
    std::unique_ptr<auralumen::VisualPreview> makeVisualPreview();
    auralumen::FrameStateProvider makeCachedProvider();
    void makeKnob (juce::Slider& slider);
    void setTimerIntervals();
    void launchChooser (const juce::String& title, const juce::File& start, const juce::String& patterns,
                        int chooserFlags, std::function<void (const juce::FileChooser&)> onResult);
    void writeSession (const juce::File& target);
    static juce::File shellFolder (int csidl);
    static juce::File chooserStartFolder (int csidl);

    // Without a window at all, the controls cost nothing to keep up to date.
    bool canBeSeen() override;

    // Timer duties, in the order of a tick.
    void refreshFrameState();
    void draw();
    void recordWhileUnseen();
    void updateVideoSpeed();
    void updateMeters();
    void updateHeader (float ticksPerSecond);
    void synchronisePlan();
    void updateExporterState();
    void updateStandaloneNotice();
    void updateImporterState();

    //==============================================================================
    AuralumenAudioProcessor& processorRef;
    std::unique_ptr<AuralumenLookAndFeel> lookAndFeel;
    // One for all open windows of the process, so that a hovered control shows one tip. Held
    // only while the window can be seen: it asks where the pointer is several times a second.
    using SharedTooltipWindow = juce::SharedResourcePointer<auralumen::EditorTooltipWindow>;
    std::unique_ptr<SharedTooltipWindow> tooltipWindow = std::make_unique<SharedTooltipWindow>();

    juce::Label makerBadge, productLabel, bpmLabel, transportLabel, fpsLabel, gpuLabel, outputLabel, statusLabel;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    juce::Component livePage, reactPage, generatePage, socialPage;

    std::unique_ptr<auralumen::VisualPreview> mainPreview;
    std::unique_ptr<auralumen::ReactiveVideoPreview> videoPreview;
    std::unique_ptr<VideoEffectsOverlay> effectsOverlay;
    std::array<std::unique_ptr<auralumen::VisualPreview>, 3> socialPreviews;
    std::array<juce::Label, 3> socialPreviewLabels;

    juce::ComboBox styleBox;
    juce::ToggleButton autoDirectorToggle { "FULL AUTO DIRECTOR" };
    juce::TextButton loadAudioButton { "DRAG / LOAD AUDIO" };
    juce::TextButton loadVideoButton { "LOAD VIDEO" };
    juce::TextEditor videoUrlEditor;
    juce::TextButton downloadButton { "DOWNLOAD YOUTUBE" };
    juce::TextButton makeVisualButton { "MAKE IT VISUAL" };
    juce::TextButton regenerateButton { "REGENERATE" };
    juce::ToggleButton lockSceneToggle { "LOCK SCENE" };
    juce::TextButton saveSessionButton { "SAVE SESSION" };
    juce::TextButton openSessionButton { "OPEN SESSION" };
    juce::TextButton fullscreenButton { "FULLSCREEN" };
    juce::TextButton recordButton { "RECORD" };
    juce::Label sourceHeading, fxHeading, sourceInfoLabel, bandMeterLabel;
    std::array<juce::TextButton, 5> fxPresetButtons;
    juce::ToggleButton spoutToggle { "SPOUT OUTPUT" };
    juce::ComboBox qualityBox;

    std::array<std::unique_ptr<juce::Slider>, 6> macroSliders;
    std::array<std::unique_ptr<juce::Label>, 6> macroLabels;
    std::array<std::unique_ptr<juce::SliderParameterAttachment>, 6> macroAttachments;

    juce::Label matrixHeading, analysisLabel;
    std::unique_ptr<DirectorTimeline> timeline;
    std::array<std::unique_ptr<juce::Slider>, 6> matrixSliders;
    std::array<std::unique_ptr<juce::Label>, 6> matrixNameLabels;
    std::array<std::unique_ptr<juce::Label>, 6> matrixCaptionLabels;
    std::array<std::unique_ptr<juce::SliderParameterAttachment>, 6> matrixAttachments;

    juce::Label promptHeading, mainPromptLabel, negativePromptLabel, promptHintLabel;
    juce::TextEditor mainPromptEditor, negativePromptEditor;
    juce::TextButton generateFromMusicButton { "GENERATE FROM MUSIC" };
    juce::TextButton applyDirectionButton { "APPLY CREATIVE DIRECTION" };
    std::unique_ptr<auralumen::ChoiceBoxAttachment> styleAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> autoDirectorAttachment;

    std::array<juce::ToggleButton, 3> targetToggles;
    juce::ToggleButton smartReframeToggle { "SMART REFRAME" };
    juce::ComboBox safeZoneBox, lengthBox, exportQualityBox, exportFpsBox;
    juce::TextButton exportYouTubeButton { "EXPORT YOUTUBE VIDEO" };
    juce::TextButton exportSelectedButton { "EXPORT SELECTED" };
    juce::TextButton exportAllButton { "EXPORT ALL" };

    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<OutputWindow> outputWindow;
    auralumen::SocialExporter socialExporter;
    auralumen::YouTubeImporter youTubeImporter;
    juce::File audioSourceFile;
    juce::File videoSourceFile;

    std::uint8_t lastExportState = 0;
    std::uint8_t lastImportState = 0;
    std::uint64_t lastPlanRevision = 0;
    auralumen::TickRateMeter tickRate;
    bool restedAtLastTick = false;
    double lastTimelineSampleMs = 0.0;
    bool statusIsError = false;
    bool standaloneNoticeShown = false;
    double lastVideoRate = 1.0;
    auralumen::VisualFrameState cachedFrameState;
    // Where the picture of cachedFrameState stands in the music, and the scene whose lock the
    // LOCK SCENE toggle shows: the toggle acts on the scene on screen.
    double shownBeatPosition = 0.0;
    std::uint64_t lockToggleSceneId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuralumenAudioProcessorEditor)
};
