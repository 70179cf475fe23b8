/*
 * Builds the plug-in window. The constructor makes every control and puts each one on its page or
 * on the editor itself. It fills the combo boxes and ties knobs, the style box and the
 * auto-director toggle to processor parameters wherever those parameters exist. It also wires
 * buttons to the actions declared in the header. Every preview draws through a provider that
 * returns the editor's cachedFrameState, so each shows what the last timer tick built. resized()
 * takes rectangles from the compute*Layout functions and passes the page areas to the four layout
 * methods. The destructor stops the timer first and detaches the look-and-feel last.
 */
#include "editor/AuralumenAudioProcessorEditor.h"

#include "editor/EditorPalette.h"
#include "editor/EditorLayout.h"
#include "editor/FrameStateBuilder.h"
#include "platform/x11/FrameworkConnection.h"

using namespace auralumen;

namespace
{
    // Parallel to macroCaptions, index for index: entry i is both the parameter and the caption of
    // macro knob i, and the six entries match the six macro sliders.
    const char* const macroParameterIds[] = { "intensity", "motion", "chaos", "colour", "effects", "cut_rate" };
    const char* const macroCaptions[] = { "INTENSITY", "MOTION", "CHAOS", "COLOR", "FX", "CUT RATE" };

    // Parallel to matrixNames and matrixCaptions, one entry per REACT knob; entry 0 is the master,
    // which gets its own colour below.
    const char* const matrixParameterIds[] = { "reactivity", "kick_react", "snare_react", "hat_react", "bass_react", "vocal_react" };
    const char* const matrixNames[] = { "MASTER", "KICK", "SNARE", "HI-HATS", "BASS", "VOCALS" };
    const char* const matrixCaptions[] = { "ALL MUSIC \xe2\x86\x92 DIRECTION", "KICK \xe2\x86\x92 CAMERA PUNCH",
                                           "SNARE \xe2\x86\x92 CUT / GLITCH", "HATS \xe2\x86\x92 PARTICLES / SHAKE",
                                           "BASS \xe2\x86\x92 WARP / PULSE", "VOCALS \xe2\x86\x92 SUBJECT FOCUS" };

    // One FX preset button: its caption, and the amount passed to applyFxPreset when it is
    // clicked.
    struct FxPreset
    {
        const char* caption;
        float amount;
    };

    // Five presets, one per element of fxPresetButtons; amounts rise from 0 to 1 in button order.
    const FxPreset fxPresets[] = { { "NO FX", 0.0f }, { "PULSE", 0.35f }, { "GLITCH", 0.68f },
                                   { "MACHINE 3D", 0.86f }, { "OVERDRIVE", 1.0f } };

    // Width over height for each social preview, in the order of socialCaptions: 0.5625 is 9/16,
    // and 16/9 is about 1.778.
    const float socialAspects[] = { 0.5625f, 1.0f, 16.0f / 9.0f };
    const char* const socialCaptions[] = { "9:16  VERTICAL", "1:1  SQUARE", "16:9  YOUTUBE" };
    // Index-aligned with the three targetToggles.
    const char* const targetCaptions[] = { "TIKTOK / REELS / SHORTS", "INSTAGRAM SQUARE", "YOUTUBE" };

    // Reads the literal as UTF-8, so multi-byte characters in captions show as one character each.
    juce::String utf8 (const char* text)   { return juce::String::fromUTF8 (text); }

    // Ids start at 1 because a ComboBox item id of 0 is reserved for "nothing selected"; item k of
    // the list gets id k + 1.
    void addItems (juce::ComboBox& box, std::initializer_list<const char*> items)
    {
        int id = 1;
        for (auto* item : items)
            box.addItem (utf8 (item), id++);
    }

    void styleTextEditor (juce::TextEditor& editor, const juce::String& emptyText)
    {
        editor.setColour (juce::TextEditor::backgroundColourId, palette::controlSurface);
        editor.setColour (juce::TextEditor::outlineColourId, palette::outline);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, palette::cyanAccent);
        editor.setColour (juce::TextEditor::textColourId, palette::text);
        editor.setTextToShowWhenEmpty (emptyText, palette::secondaryText);
    }

    void setSurfaceColours (juce::Button& button)
    {
        button.setColour (juce::TextButton::buttonColourId, palette::controlSurface);
        button.setColour (juce::TextButton::textColourOffId, palette::text);
    }

    // Shows the parameter's value before its attachment exists, working out the item or state as
    // the framework's attachment does. An attachment made off the message thread (the VST3 wrapper
    // on Linux builds the window on the host's thread before the host's run loop is attached)
    // delivers its first value later, after the change callbacks are in place; finding that value
    // shown already, it changes nothing and calls nothing.
    void showParameterValue (const juce::RangedAudioParameter& parameter, juce::ComboBox& box)
    {
        // Converting out of and back into 0..1 snaps the value to what the parameter allows, as
        // the attachment does. For example, with six items, 0.6 gives round(0.6 * 5) = index 3.
        const auto normalised = parameter.convertTo0to1 (parameter.convertFrom0to1 (parameter.getValue()));
        // dontSendNotification keeps onChange from firing, so showing the value starts no action.
        box.setSelectedItemIndex (juce::roundToInt (normalised * (float) (box.getNumItems() - 1)), juce::dontSendNotification);
    }

    void showParameterValue (const juce::RangedAudioParameter& parameter, juce::Button& button)
    {
        // The button is on when the parameter's real value is at least 0.5; a boolean parameter at
        // 1 turns it on.
        button.setToggleState (parameter.convertFrom0to1 (parameter.getValue()) >= 0.5f, juce::dontSendNotification);
    }
}

//==============================================================================
AuralumenAudioProcessorEditor::AuralumenAudioProcessorEditor (AuralumenAudioProcessor& p)
    : AudioProcessorEditor (p),
      DrawingTimer (static_cast<juce::Component&> (*this)),
      processorRef (p),
      lookAndFeel (makeLookAndFeel())
{
    // The host destroys its window whenever it likes; our windows' errors stay ours.
    keepFrameworkXErrors();

    // Every child inherits this look-and-feel; the destructor must set it back to nullptr before
    // the member is destroyed.
    setLookAndFeel (lookAndFeel.get());

    // Header.
    makerBadge.setText ("ZARN", juce::dontSendNotification);
    styleLabel (makerBadge, 11.0f, palette::windowBackground, juce::Justification::centred);
    makerBadge.setColour (juce::Label::backgroundColourId, palette::violetAccent);
    makerBadge.setColour (juce::Label::outlineColourId, palette::violetAccent.brighter (0.2f));
    productLabel.setText ("AURALUMEN", juce::dontSendNotification);
    styleLabel (productLabel, 23.0f, palette::text, juce::Justification::centredLeft);
    styleLabel (bpmLabel, 11.0f, palette::text, juce::Justification::centred);
    styleLabel (transportLabel, 11.0f, palette::cyanAccent, juce::Justification::centred);
    styleLabel (fpsLabel, 11.0f, palette::secondaryText, juce::Justification::centred);
    styleLabel (gpuLabel, 10.0f, palette::secondaryText, juce::Justification::centred);
    styleLabel (outputLabel, 11.0f, palette::text, juce::Justification::centred);
    styleLabel (statusLabel, 11.0f, palette::secondaryText, juce::Justification::centredLeft);

    // The header labels belong to the editor itself, not to a page, so they show on every tab.
    for (auto* label : { &makerBadge, &productLabel, &bpmLabel, &transportLabel, &fpsLabel, &gpuLabel, &outputLabel, &statusLabel })
        addAndMakeVisible (*label);

    // Tabs; the pages stay the editor's.
    tabs.setOutline (0);
    tabs.setTabBarDepth (editorTabBarDepth);
    // The false means the tab never deletes its page; the pages are members and are destroyed with
    // the editor.
    tabs.addTab ("LIVE", palette::windowBackground, &livePage, false);
    tabs.addTab ("REACT", palette::windowBackground, &reactPage, false);
    tabs.addTab ("GENERATE", palette::windowBackground, &generatePage, false);
    tabs.addTab ("SOCIAL", palette::windowBackground, &socialPage, false);
    addAndMakeVisible (tabs);

    // No preview ever draws a default state.
    refreshFrameState();

    // LIVE page pictures, bottom to top.
    mainPreview = makeVisualPreview();
    // Added first, so it lies beneath the video preview and the effects overlay.
    livePage.addAndMakeVisible (*mainPreview);
    // The video preview shares the cached frame state with the other previews through the same
    // provider.
    videoPreview = std::make_unique<ReactiveVideoPreview> (makeCachedProvider());
    // Added hidden; it becomes visible only when something else shows it.
    livePage.addChildComponent (*videoPreview);
    effectsOverlay = std::make_unique<VideoEffectsOverlay> (cachedFrameState);
    effectsOverlay->setOpaque (false);
    // Clicks pass through the overlay to the pictures beneath it.
    effectsOverlay->setInterceptsMouseClicks (false, false);
    livePage.addChildComponent (*effectsOverlay);

    for (size_t i = 0; i < socialPreviews.size(); ++i)
    {
        socialPreviews[i] = makeVisualPreview();
        // Gives each social preview its target's shape from socialAspects.
        socialPreviews[i]->aspectRatio = socialAspects[i];
        socialPage.addAndMakeVisible (*socialPreviews[i]);

        socialPreviewLabels[i].setText (socialCaptions[i], juce::dontSendNotification);
        styleLabel (socialPreviewLabels[i], 10.0f, palette::secondaryText, juce::Justification::centred);
        socialPage.addAndMakeVisible (socialPreviewLabels[i]);
    }

    // LIVE page controls.
    sourceHeading.setText ("SOURCE / STYLE", juce::dontSendNotification);
    styleLabel (sourceHeading, 11.0f, palette::cyanAccent, juce::Justification::centredLeft);
    fxHeading.setText ("FX / COLOR / CAMERA", juce::dontSendNotification);
    styleLabel (fxHeading, 11.0f, palette::magentaAccent, juce::Justification::centredLeft);
    sourceInfoLabel.setText ("LIVE MASTER BUS\nNo local video loaded", juce::dontSendNotification);
    sourceInfoLabel.setColour (juce::Label::textColourId, palette::secondaryText);
    sourceInfoLabel.setJustificationType (juce::Justification::topLeft);
    bandMeterLabel.setText (utf8 ("FX PRESETS \xe2\x80\x94 LIVE + EXPORT"), juce::dontSendNotification);
    bandMeterLabel.setColour (juce::Label::textColourId, palette::secondaryText);
    bandMeterLabel.setJustificationType (juce::Justification::topLeft);

    for (auto* label : { &sourceHeading, &fxHeading, &sourceInfoLabel, &bandMeterLabel })
        livePage.addAndMakeVisible (*label);

    for (size_t i = 0; i < fxPresetButtons.size(); ++i)
    {
        auto& button = fxPresetButtons[i];
        button.setButtonText (fxPresets[i].caption);
        setSurfaceColours (button);
        const auto amount = fxPresets[i].amount;
        // The button is an element of a member array, so the reference lives as long as the
        // editor. The amount is copied, so each click passes the preset's own value and the
        // button's current text.
        button.onClick = [this, &button, amount] { applyFxPreset (amount, button.getButtonText()); };
        livePage.addAndMakeVisible (button);
    }

    // Index 0 is the preset with amount 0.
    fxPresetButtons[0].setTooltip ("True clean pass: no tint, overlay, camera motion, glitch, fractal, or 3D treatment.");

    // Assumes mainPreview exists, which it does from the constructor onward.
    spoutToggle.onClick = [this] { mainPreview->getRenderer().setSpoutEnabled (spoutToggle.getToggleState()); };
    livePage.addAndMakeVisible (spoutToggle);

    addItems (qualityBox, { "DRAFT \xe2\x80\xa2 20 FPS", "LIVE \xe2\x80\xa2 30 FPS", "QUALITY \xe2\x80\xa2 60 FPS" });
    // Id 2 is the middle, 30 FPS, item. The asynchronous notification is delivered after the
    // onChange on the next line is set, so setTimerIntervals still sees the starting choice.
    qualityBox.setSelectedId (2, juce::sendNotificationAsync);
    qualityBox.onChange = [this] { setTimerIntervals(); };
    livePage.addAndMakeVisible (qualityBox);

    // The box shows the style before the change callback exists, so opening the window makes no plan.
    styleBox.addItemList (AuralumenAudioProcessor::getStyleNames(), 1);

    // When the processor has no "style" parameter, the box gets neither a shown value nor an
    // attachment.
    if (auto* style = processorRef.getParameters().getParameter ("style"))
    {
        showParameterValue (*style, styleBox);
        styleAttachment = std::make_unique<ChoiceBoxAttachment> (*style, styleBox);
    }

    // Keeps whatever onChange the box already has, captured by copy, and runs it first, so
    // anything installed earlier still sees each change before the plan logic below.
    styleBox.onChange = [this, previous = styleBox.onChange]
    {
        if (previous)
            previous();

        // Only the user's choice makes a plan: a box that follows the parameter (automation, the
        // host's controls, a restored state, a style a preset or a prompt chose) keeps it, so the
        // plan never depends on whether the window is open. A box that comes back to the style
        // the plan was made for (a session's style chosen again) keeps it too.
        if ((styleAttachment != nullptr && styleAttachment->isFollowingParameter())
            || AuralumenAudioProcessor::getStyleNames()[styleBox.getSelectedItemIndex()] == processorRef.getPlanStyle())
            return;

        // Reached only for a user's pick of a style other than the one the current plan was made
        // for.
        processorRef.newPlan();
        // The false marks this as an ordinary message, not an error.
        setStatus (utf8 ("Genre direction changed \xe2\x80\x94 generated a new variation inside the selected style."), false);
    };
    livePage.addAndMakeVisible (styleBox);

    if (auto* autoDirector = processorRef.getParameters().getParameter ("auto_director"))
    {
        showParameterValue (*autoDirector, autoDirectorToggle);
        // Shown before attaching for the same reason as the style box.
        autoDirectorAttachment = std::make_unique<juce::ButtonParameterAttachment> (*autoDirector, autoDirectorToggle);
    }

    loadVideoButton.setTooltip ("Load a local MP4, MOV, AVI, MKV, WebM or MPEG source through Windows Media Foundation.");
    downloadButton.setTooltip ("Download one YouTube video you own or are authorized to use via yt-dlp, then load it as the visual source.");
    loadAudioButton.onClick = [this] { openAudioChooser(); };
    loadVideoButton.onClick = [this] { openVideoChooser(); };
    downloadButton.onClick = [this] { downloadYouTubeSource(); };
    styleTextEditor (videoUrlEditor, "Paste YouTube URL");
    videoUrlEditor.setMultiLine (false);
    // Caps the URL field at 2048 characters without restricting which characters are allowed.
    videoUrlEditor.setInputRestrictions (2048);

    // The source and download controls live on the LIVE page only.
    for (auto* component : std::initializer_list<juce::Component*> { &autoDirectorToggle, &loadAudioButton, &loadVideoButton,
                                                                      &videoUrlEditor, &downloadButton })
        livePage.addAndMakeVisible (*component);

    // Bottom panel knobs, children of the editor so that they show on every page.
    for (size_t i = 0; i < macroSliders.size(); ++i)
    {
        macroSliders[i] = std::make_unique<juce::Slider>();
        makeKnob (*macroSliders[i]);
        addAndMakeVisible (*macroSliders[i]);

        // The first argument is the component name, left empty; the second is the visible caption.
        macroLabels[i] = std::make_unique<juce::Label> (juce::String(), macroCaptions[i]);
        styleLabel (*macroLabels[i], 9.5f, palette::secondaryText, juce::Justification::centred);
        addAndMakeVisible (*macroLabels[i]);

        // A missing parameter leaves that knob unattached but still on screen.
        if (auto* parameter = processorRef.getParameters().getParameter (macroParameterIds[i]))
            macroAttachments[i] = std::make_unique<juce::SliderParameterAttachment> (*parameter, *macroSliders[i]);
    }

    // REACT page.
    matrixHeading.setText ("MUSIC MODULATION MATRIX", juce::dontSendNotification);
    styleLabel (matrixHeading, 15.0f, palette::cyanAccent, juce::Justification::centredLeft);
    analysisLabel.setColour (juce::Label::textColourId, palette::secondaryText);
    analysisLabel.setJustificationType (juce::Justification::centredLeft);
    // The timeline is held by pointer; layoutReactPage checks it for null before placing it.
    timeline = std::make_unique<DirectorTimeline>();
    reactPage.addAndMakeVisible (matrixHeading);
    reactPage.addAndMakeVisible (analysisLabel);
    reactPage.addAndMakeVisible (*timeline);

    for (size_t i = 0; i < matrixSliders.size(); ++i)
    {
        matrixSliders[i] = std::make_unique<juce::Slider>();
        makeKnob (*matrixSliders[i]);
        reactPage.addAndMakeVisible (*matrixSliders[i]);

        matrixNameLabels[i] = std::make_unique<juce::Label> (juce::String(), matrixNames[i]);
        // Index 0, the master knob, is set apart in magenta; the five band knobs use the normal
        // text colour.
        styleLabel (*matrixNameLabels[i], 11.0f, (i == 0 ? palette::magentaAccent : palette::text), juce::Justification::centred);
        reactPage.addAndMakeVisible (*matrixNameLabels[i]);

        matrixCaptionLabels[i] = std::make_unique<juce::Label> (juce::String(), utf8 (matrixCaptions[i]));
        styleLabel (*matrixCaptionLabels[i], 9.0f, palette::secondaryText, juce::Justification::centred);
        reactPage.addAndMakeVisible (*matrixCaptionLabels[i]);

        // As with the macros, the REACT knob is attached only when the parameter exists.
        if (auto* parameter = processorRef.getParameters().getParameter (matrixParameterIds[i]))
            matrixAttachments[i] = std::make_unique<juce::SliderParameterAttachment> (*parameter, *matrixSliders[i]);
    }

    // GENERATE page.
    promptHeading.setText ("PROMPT-BASED CREATIVE DIRECTION", juce::dontSendNotification);
    styleLabel (promptHeading, 15.0f, palette::magentaAccent, juce::Justification::centredLeft);
    promptHintLabel.setText ("Prompt direction selects a style, deterministic seed, scene family, palette, and camera mood.",
                             juce::dontSendNotification);
    promptHintLabel.setColour (juce::Label::textColourId, palette::secondaryText);
    promptHintLabel.setJustificationType (juce::Justification::centredLeft);
    mainPromptLabel.setText ("MAIN PROMPT", juce::dontSendNotification);
    styleLabel (mainPromptLabel, 10.0f, palette::cyanAccent, juce::Justification::centredLeft);
    negativePromptLabel.setText ("NEGATIVE PROMPT", juce::dontSendNotification);
    styleLabel (negativePromptLabel, 10.0f, palette::secondaryText, juce::Justification::centredLeft);

    for (auto* editor : { &mainPromptEditor, &negativePromptEditor })
    {
        // Multi-line with word wrap, and Return starts a new line instead of committing, so
        // prompts can be long paragraphs.
        editor->setMultiLine (true, true);
        editor->setReturnKeyStartsNewLine (true);
    }

    styleTextEditor (mainPromptEditor, utf8 ("Describe the visual world, subjects, lighting, camera, and atmosphere\xe2\x80\xa6"));
    styleTextEditor (negativePromptEditor, utf8 ("Elements to avoid: text artifacts, bright colors, rapid cuts\xe2\x80\xa6"));

    generateFromMusicButton.setColour (juce::TextButton::buttonColourId, palette::controlSurface);
    applyDirectionButton.setColour (juce::TextButton::buttonColourId, palette::violetAccent);
    generateFromMusicButton.onClick = [this]
    {
        // The true sends a change message to the editor's listeners, as typing would; the user can
        // then edit the text before applying it.
        mainPromptEditor.setText (processorRef.describeAnalysisForPrompt(), true);
        promptHintLabel.setText ("Music interpretation created a suggested direction. Edit it or apply it.", juce::dontSendNotification);
    };
    applyDirectionButton.onClick = [this] { applyCreativeDirection(); };

    for (auto* component : std::initializer_list<juce::Component*> { &promptHeading, &promptHintLabel, &mainPromptLabel,
                                                                      &negativePromptLabel, &mainPromptEditor, &negativePromptEditor,
                                                                      &generateFromMusicButton, &applyDirectionButton })
        generatePage.addAndMakeVisible (*component);

    // Session buttons.
    for (auto* button : std::initializer_list<juce::Button*> { &makeVisualButton, &regenerateButton, &lockSceneToggle, &saveSessionButton,
                                                               &openSessionButton, &fullscreenButton, &recordButton })
    {
        // Session buttons are editor children, so they stay visible whichever tab is open.
        setSurfaceColours (*button);
        addAndMakeVisible (*button);
    }

    makeVisualButton.setColour (juce::TextButton::buttonColourId, palette::violetAccent);
    makeVisualButton.onClick = [this]
    {
        // Unlike the style box, this always starts a new plan, even with the same style.
        processorRef.newPlan();
        setStatus ("Generated a new deterministic visual session.", false);
    };
    regenerateButton.onClick = [this]
    {
        processorRef.regeneratePlan();
        setStatus ("Regenerated unlocked scene decisions.", false);
    };
    // Passes shownBeatPosition rather than the playhead, so the lock lands on the scene the
    // preview is showing.
    lockSceneToggle.onClick = [this] { processorRef.setSceneLockAt (shownBeatPosition, lockSceneToggle.getToggleState()); };
    saveSessionButton.onClick = [this] { openSaveSessionChooser(); };
    openSessionButton.onClick = [this] { openLoadSessionChooser(); };
    fullscreenButton.onClick = [this] { showOutputWindow(); };
    // The flags are (allTargets, recording, youtubeOnly): RECORD sets only recording.
    recordButton.onClick = [this] { startSocialExport (false, true, false); };
    recordButton.setTooltip ("Render a synchronized 16:9 H.264/AAC recording from the selected audio source.");

    // SOCIAL page.
    for (size_t i = 0; i < targetToggles.size(); ++i)
    {
        targetToggles[i].setButtonText (targetCaptions[i]);
        // Every social target starts checked, so EXPORT SELECTED covers all three until the user
        // unchecks some.
        targetToggles[i].setToggleState (true, juce::dontSendNotification);
        socialPage.addAndMakeVisible (targetToggles[i]);
    }

    smartReframeToggle.setToggleState (true, juce::dontSendNotification);
    socialPage.addAndMakeVisible (smartReframeToggle);

    addItems (safeZoneBox, { "TikTok Safe", "Instagram Reels Safe", "YouTube Shorts Safe", "Custom" });
    addItems (lengthBox, { "Full Track", "8-second Loop", "10-second Teaser", "15-second Teaser", "20-second Teaser",
                           "30-second Teaser", "45-second Teaser", "60-second Version", "Custom" });
    addItems (exportQualityBox, { "Social Fast", "Social High", "YouTube High", "Master", "Custom" });
    addItems (exportFpsBox, { "24 FPS", "25 FPS", "30 FPS", "50 FPS", "60 FPS" });
    // Defaults are the first safe zone, "Full Track", "Social High" (id 2) and 30 FPS (id 3).
    // Asynchronous notification lets any listeners see these starting values.
    safeZoneBox.setSelectedId (1, juce::sendNotificationAsync);
    lengthBox.setSelectedId (1, juce::sendNotificationAsync);
    exportQualityBox.setSelectedId (2, juce::sendNotificationAsync);
    exportFpsBox.setSelectedId (3, juce::sendNotificationAsync);

    for (auto* box : { &safeZoneBox, &lengthBox, &exportQualityBox, &exportFpsBox })
        socialPage.addAndMakeVisible (*box);

    // The three export buttons differ only in their flags: YouTube only; the checked targets; all
    // targets.
    exportYouTubeButton.onClick = [this] { startSocialExport (false, false, true); };
    exportSelectedButton.onClick = [this] { startSocialExport (false, false, false); };
    exportAllButton.onClick = [this] { startSocialExport (true, false, false); };
    exportYouTubeButton.setColour (juce::TextButton::buttonColourId, palette::magentaAccent);
    exportYouTubeButton.setTooltip ("Render and save a YouTube-ready 16:9 H.264/AAC MP4 video.");
    exportSelectedButton.setTooltip ("Export the checked social profiles through the standalone Media Foundation queue.");
    exportAllButton.setTooltip ("Export synchronized 9:16, 1:1 and 16:9 MP4 files from this visual session.");

    for (auto* button : { &exportYouTubeButton, &exportSelectedButton, &exportAllButton })
        socialPage.addAndMakeVisible (*button);

    statusIsError = false;
    setStatus (utf8 ("READY \xe2\x80\x94 press MAKE IT VISUAL"), false);

    // Resizable, with a corner resizer.
    setResizable (true, true);
    // From 1000 x 650 up to 1920 x 1200; the starting 1320 x 820 fits inside.
    setResizeLimits (1000, 650, 1920, 1200);
    // setSize triggers resized(), which dereferences every knob and label pointer without
    // checking, so it must come after all of them are made.
    setSize (1320, 820);

    // Starting point for measuring time between timeline samples, so the first tick measures from
    // construction.
    lastTimelineSampleMs = juce::Time::getMillisecondCounterHiRes();
    // 33 ms is about 30 ticks a second, which matches the quality box's starting choice.
    startTimer (33);
}

AuralumenAudioProcessorEditor::~AuralumenAudioProcessorEditor()
{
    // Stopped first, so no tick runs while the parts it draws are being torn down.
    stopTimer();
    // Any open chooser goes before the objects its result callback would use.
    fileChooser.reset();

    if (videoPreview != nullptr)
    {
        // The video is cleared and the preview hidden before it is destroyed.
        videoPreview->clearVideo();
        videoPreview->setVisible (false);
        videoPreview.reset();
    }

    outputWindow.reset();
    // Detached before the lookAndFeel member is destroyed, so no component is left pointing at a
    // deleted look-and-feel.
    setLookAndFeel (nullptr);
}

//==============================================================================
void AuralumenAudioProcessorEditor::styleLabel (juce::Label& label, float fontHeight, juce::Colour colour,
                                                juce::Justification justification)
{
    // Every label styled here is bold; only the height, colour and alignment vary.
    label.setFont (juce::Font (fontHeight, juce::Font::bold));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
}

auralumen::FrameStateProvider AuralumenAudioProcessorEditor::makeCachedProvider()
{
    // The lambda returns cachedFrameState by value, so each caller gets a copy of the state from
    // the last tick. It captures this, so it must not outlive the editor.
    return [this] { return cachedFrameState; };
}

std::unique_ptr<VisualPreview> AuralumenAudioProcessorEditor::makeVisualPreview()
{
    // Every VisualPreview made here draws the editor's cached frame state; none builds its own.
    return std::make_unique<VisualPreview> (makeCachedProvider());
}

void AuralumenAudioProcessorEditor::makeKnob (juce::Slider& slider)
{
    // Vertical drag turns the knob; the text box below is 64 x 18 and editable.
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 18);
    slider.setTextValueSuffix ("%");
    // Display text comes from percentText, for both the macro and the REACT knobs.
    slider.textFromValueFunction = [] (double value) { return percentText (value); };
}

//==============================================================================
void AuralumenAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The background is drawn by a shared helper from the current size alone.
    paintEditorBackground (g, getWidth(), getHeight());
}

void AuralumenAudioProcessorEditor::resized()
{
    // Every rectangle comes from this one pure layout, computed from the editor's width and
    // height.
    const auto layout = computeEditorFrameLayout (getWidth(), getHeight());

    makerBadge.setBounds (layout.makerBadge);
    productLabel.setBounds (layout.productLabel);
    bpmLabel.setBounds (layout.bpmLabel);
    transportLabel.setBounds (layout.transportLabel);
    fpsLabel.setBounds (layout.fpsLabel);
    gpuLabel.setBounds (layout.gpuLabel);
    outputLabel.setBounds (layout.outputLabel);

    // The order must match layout.sessionButtons, since entries are paired by index.
    juce::Component* sessionButtons[] = { &makeVisualButton, &regenerateButton, &lockSceneToggle, &saveSessionButton,
                                          &openSessionButton, &fullscreenButton, &recordButton };

    // Loops over the layout's count, which must not exceed the seven buttons in the array.
    for (size_t i = 0; i < layout.sessionButtons.size(); ++i)
        sessionButtons[i]->setBounds (layout.sessionButtons[i]);

    // The macro knobs and labels have no null checks, since the constructor made them all.
    for (size_t i = 0; i < macroSliders.size(); ++i)
    {
        macroLabels[i]->setBounds (layout.macroLabels[i]);
        macroSliders[i]->setBounds (layout.macroSliders[i]);
    }

    statusLabel.setBounds (layout.statusLabel);
    tabs.setBounds (layout.tabs);

    // Each page measures its own local bounds, so these run after tabs.setBounds has sized the
    // pages.
    layoutLivePage();
    layoutReactPage();
    layoutGeneratePage();
    layoutSocialPage();
}

void AuralumenAudioProcessorEditor::layoutLivePage()
{
    const auto layout = computeLivePageLayout (livePage.getLocalBounds());

    // The three pictures share one rectangle, stacked in the order they were added. Any that is
    // null, such as a video preview already destroyed, is skipped.
    for (auto* picture : std::initializer_list<juce::Component*> { mainPreview.get(), videoPreview.get(), effectsOverlay.get() })
        if (picture != nullptr)
            picture->setBounds (layout.picture);

    sourceHeading.setBounds (layout.sourceHeading);
    styleBox.setBounds (layout.styleBox);
    autoDirectorToggle.setBounds (layout.autoDirectorToggle);
    loadAudioButton.setBounds (layout.loadAudioButton);
    loadVideoButton.setBounds (layout.loadVideoButton);
    videoUrlEditor.setBounds (layout.videoUrlEditor);
    downloadButton.setBounds (layout.downloadButton);
    sourceInfoLabel.setBounds (layout.sourceInfoLabel);
    fxHeading.setBounds (layout.fxHeading);
    bandMeterLabel.setBounds (layout.bandMeterLabel);

    // Paired with layout.fxPresetButtons by index, five entries.
    for (size_t i = 0; i < fxPresetButtons.size(); ++i)
        fxPresetButtons[i].setBounds (layout.fxPresetButtons[i]);

    spoutToggle.setBounds (layout.spoutToggle);
    qualityBox.setBounds (layout.qualityBox);
}

void AuralumenAudioProcessorEditor::layoutReactPage()
{
    const auto layout = computeReactPageLayout (reactPage.getLocalBounds());

    matrixHeading.setBounds (layout.matrixHeading);
    analysisLabel.setBounds (layout.analysisLabel);

    // Null check: the timeline is created in the constructor but held by pointer.
    if (timeline != nullptr)
        timeline->setBounds (layout.timeline);

    for (size_t i = 0; i < matrixSliders.size(); ++i)
    {
        // Each of the six REACT columns gets a name label, a knob and a caption.
        matrixNameLabels[i]->setBounds (layout.nameLabels[i]);
        matrixSliders[i]->setBounds (layout.sliders[i]);
        matrixCaptionLabels[i]->setBounds (layout.captionLabels[i]);
    }
}

void AuralumenAudioProcessorEditor::layoutGeneratePage()
{
    const auto layout = computeGeneratePageLayout (generatePage.getLocalBounds());

    promptHeading.setBounds (layout.promptHeading);
    promptHintLabel.setBounds (layout.promptHintLabel);
    mainPromptLabel.setBounds (layout.mainPromptLabel);
    mainPromptEditor.setBounds (layout.mainPromptEditor);
    negativePromptLabel.setBounds (layout.negativePromptLabel);
    negativePromptEditor.setBounds (layout.negativePromptEditor);
    generateFromMusicButton.setBounds (layout.generateFromMusicButton);
    applyDirectionButton.setBounds (layout.applyDirectionButton);
}

void AuralumenAudioProcessorEditor::layoutSocialPage()
{
    const auto layout = computeSocialPageLayout (socialPage.getLocalBounds());

    // The labels are plain members; the previews are pointers, so they are checked for null before
    // placing.
    for (size_t i = 0; i < socialPreviews.size(); ++i)
    {
        socialPreviewLabels[i].setBounds (layout.previewLabels[i]);

        if (socialPreviews[i] != nullptr)
            socialPreviews[i]->setBounds (layout.previews[i]);
    }

    // Paired by index with the target toggles.
    for (size_t i = 0; i < targetToggles.size(); ++i)
        targetToggles[i].setBounds (layout.targetToggles[i]);

    smartReframeToggle.setBounds (layout.smartReframeToggle);
    safeZoneBox.setBounds (layout.safeZoneBox);
    lengthBox.setBounds (layout.lengthBox);
    exportQualityBox.setBounds (layout.exportQualityBox);
    exportFpsBox.setBounds (layout.exportFpsBox);
    // The three export buttons take their own rectangles from the social layout.
    exportYouTubeButton.setBounds (layout.exportYouTubeButton);
    exportSelectedButton.setBounds (layout.exportSelectedButton);
    exportAllButton.setBounds (layout.exportAllButton);
}
