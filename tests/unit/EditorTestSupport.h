#pragma once

// The editor window in a test: a processor and its editor on the Xvfb desktop, the
// editor's private controls, and pumping the message loop.

#include "editor/AuralumenAudioProcessorEditor.h"
#include "MessageLoop.h"
#include "ScopedEnvironment.h"
#include "TestTempFolder.h"
#include "XWindowObserver.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

/** Reaches the editor's controls, as the window's own code does. */
struct EditorTestAccess
{
    explicit EditorTestAccess (AuralumenAudioProcessorEditor& e) : editor (e) {}

    AuralumenAudioProcessorEditor& editor;

#define AURALUMEN_EDITOR_MEMBER(name) auto& name() { return editor.name; }
    AURALUMEN_EDITOR_MEMBER (makerBadge)
    AURALUMEN_EDITOR_MEMBER (productLabel)
    AURALUMEN_EDITOR_MEMBER (bpmLabel)
    AURALUMEN_EDITOR_MEMBER (transportLabel)
    AURALUMEN_EDITOR_MEMBER (fpsLabel)
    AURALUMEN_EDITOR_MEMBER (gpuLabel)
    AURALUMEN_EDITOR_MEMBER (outputLabel)
    AURALUMEN_EDITOR_MEMBER (statusLabel)
    AURALUMEN_EDITOR_MEMBER (tabs)
    AURALUMEN_EDITOR_MEMBER (livePage)
    AURALUMEN_EDITOR_MEMBER (reactPage)
    AURALUMEN_EDITOR_MEMBER (generatePage)
    AURALUMEN_EDITOR_MEMBER (socialPage)
    AURALUMEN_EDITOR_MEMBER (mainPreview)
    AURALUMEN_EDITOR_MEMBER (videoPreview)
    AURALUMEN_EDITOR_MEMBER (effectsOverlay)
    AURALUMEN_EDITOR_MEMBER (socialPreviews)
    AURALUMEN_EDITOR_MEMBER (socialPreviewLabels)
    AURALUMEN_EDITOR_MEMBER (styleBox)
    AURALUMEN_EDITOR_MEMBER (autoDirectorToggle)
    AURALUMEN_EDITOR_MEMBER (loadAudioButton)
    AURALUMEN_EDITOR_MEMBER (loadVideoButton)
    AURALUMEN_EDITOR_MEMBER (videoUrlEditor)
    AURALUMEN_EDITOR_MEMBER (downloadButton)
    AURALUMEN_EDITOR_MEMBER (makeVisualButton)
    AURALUMEN_EDITOR_MEMBER (regenerateButton)
    AURALUMEN_EDITOR_MEMBER (lockSceneToggle)
    AURALUMEN_EDITOR_MEMBER (saveSessionButton)
    AURALUMEN_EDITOR_MEMBER (openSessionButton)
    AURALUMEN_EDITOR_MEMBER (fullscreenButton)
    AURALUMEN_EDITOR_MEMBER (recordButton)
    AURALUMEN_EDITOR_MEMBER (sourceInfoLabel)
    AURALUMEN_EDITOR_MEMBER (bandMeterLabel)
    AURALUMEN_EDITOR_MEMBER (fxPresetButtons)
    AURALUMEN_EDITOR_MEMBER (spoutToggle)
    AURALUMEN_EDITOR_MEMBER (qualityBox)
    AURALUMEN_EDITOR_MEMBER (macroSliders)
    AURALUMEN_EDITOR_MEMBER (macroLabels)
    AURALUMEN_EDITOR_MEMBER (macroAttachments)
    AURALUMEN_EDITOR_MEMBER (analysisLabel)
    AURALUMEN_EDITOR_MEMBER (timeline)
    AURALUMEN_EDITOR_MEMBER (matrixSliders)
    AURALUMEN_EDITOR_MEMBER (matrixAttachments)
    AURALUMEN_EDITOR_MEMBER (promptHintLabel)
    AURALUMEN_EDITOR_MEMBER (mainPromptEditor)
    AURALUMEN_EDITOR_MEMBER (negativePromptEditor)
    AURALUMEN_EDITOR_MEMBER (generateFromMusicButton)
    AURALUMEN_EDITOR_MEMBER (applyDirectionButton)
    AURALUMEN_EDITOR_MEMBER (styleAttachment)
    AURALUMEN_EDITOR_MEMBER (autoDirectorAttachment)
    AURALUMEN_EDITOR_MEMBER (targetToggles)
    AURALUMEN_EDITOR_MEMBER (smartReframeToggle)
    AURALUMEN_EDITOR_MEMBER (safeZoneBox)
    AURALUMEN_EDITOR_MEMBER (lengthBox)
    AURALUMEN_EDITOR_MEMBER (exportQualityBox)
    AURALUMEN_EDITOR_MEMBER (exportFpsBox)
    AURALUMEN_EDITOR_MEMBER (exportYouTubeButton)
    AURALUMEN_EDITOR_MEMBER (exportSelectedButton)
    AURALUMEN_EDITOR_MEMBER (exportAllButton)
    AURALUMEN_EDITOR_MEMBER (fileChooser)
    AURALUMEN_EDITOR_MEMBER (outputWindow)
    AURALUMEN_EDITOR_MEMBER (audioSourceFile)
    AURALUMEN_EDITOR_MEMBER (videoSourceFile)
    AURALUMEN_EDITOR_MEMBER (lastExportState)
    AURALUMEN_EDITOR_MEMBER (lastImportState)
    AURALUMEN_EDITOR_MEMBER (lastVideoRate)
    AURALUMEN_EDITOR_MEMBER (statusIsError)
    AURALUMEN_EDITOR_MEMBER (cachedFrameState)
#undef AURALUMEN_EDITOR_MEMBER

    void updateVideoSpeed()   { editor.updateVideoSpeed(); }
    void updateMeters()       { editor.updateMeters(); }
};

namespace auralumen::test
{

using auralumen::testing::countPerSecond;
using auralumen::testing::pumpFor;
using auralumen::testing::pumpQueued;
using auralumen::testing::pumpUntil;
using auralumen::testing::runOffTheMessageThread;
using auralumen::testing::ScopedEnvironment;

/** The status line after a style change made a new plan. */
inline const juce::String genreMessage = juce::String::fromUTF8 ("Genre direction changed \xe2\x80\x94 generated a new variation inside the selected style.");

/** A host's play head whose position a test sets. */
struct FakePlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override   { return position; }
    juce::Optional<PositionInfo> position;
};

/** A processor with its editor, in a home folder of its own (the user's music, video and
    documents folders lie in it). */
struct EditorFixture : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor tests open windows: run them under xvfb-run";

        // The test process is the plug-in's host, whose X error handler ends the process on any
        // error of a connection that the host did not open.
        hostErrors = std::make_unique<auralumen::testing::HostXErrorHandler>();

        home = std::make_unique<TempFolder> ("auralumen-editor");
        homeVariable = std::make_unique<ScopedEnvironment> ("HOME", home->folder.getFullPathName().toRawUTF8());
        processor = makeProcessor();
        editor = std::make_unique<AuralumenAudioProcessorEditor> (*processor);
        access = std::make_unique<EditorTestAccess> (*editor);
    }

    void TearDown() override
    {
        // A question that a test left unanswered would be the next test's when several run in
        // one process: it is answered with cancel while the window still exists.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));

        access.reset();
        editor.reset();

        if (processor != nullptr)
            processor->setPlayHead (nullptr);

        processor.reset();
        homeVariable.reset();
        home.reset();
        offScreen.reset();
        hostErrors.reset();
    }

    /** The wrapper the processor believes it runs in: the framework fixes it at construction. */
    juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Standalone;

    virtual std::unique_ptr<AuralumenAudioProcessor> makeProcessor()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        auto made = std::make_unique<AuralumenAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return made;
    }

    /** Puts the window on the X display and waits until the server shows it painted (only
        a viewable window can take the keyboard focus). Its pixels are kept off-screen from the
        start, so that they read back the same whatever windows of tests running beside this
        one cover it; until the editor paints, the server fills them with a colour that the
        editor never paints (rather than with what lay under the window). */
    void showWindow()
    {
        using auralumen::testing::XWindowObserver;
        constexpr unsigned long unpainted = 0xff00ff;

        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        const auto window = XWindowObserver::windowOf (*editor);
        ASSERT_NE (window, 0u);
        editor->getPeer()->isMinimised();   // a round trip: the server has made the window

        offScreen = std::make_unique<XWindowObserver>();
        ASSERT_NE (offScreen->display, nullptr);
        XCompositeRedirectWindow (offScreen->display, window, CompositeRedirectAutomatic);
        XSetWindowBackground (offScreen->display, window, unpainted);
        XSync (offScreen->display, False);

        editor->setVisible (true);

        const auto isShownPainted = [&]
        {
            XWindowAttributes attributes {};
            XSync (offScreen->display, False);

            if (! editor->isShowing() || XGetWindowAttributes (offScreen->display, window, &attributes) == 0
                || attributes.map_state != IsViewable)
                return false;

            const auto w = editor->getWidth(), h = editor->getHeight();

            for (const auto& [x, y] : { std::pair<int, int> { 0, 0 }, { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 }, { 15, 12 } })
                if ((offScreen->grab (window, { x, y, 1, 1 }).getPixelAt (0, 0).getARGB() & 0xffffffu) == unpainted)
                    return false;

            return true;
        };

        EXPECT_TRUE (pumpUntil (isShownPainted)) << "the window is not shown painted on the X display";
    }

    /** Runs one tick of the editor's timer now. */
    void tick()   { editor->timerCallback(); }

    /** Runs one audio block with a host's play head standing at a beat at 120 BPM, or without a
        transport: no play head, the picture then follows the clock. */
    void processBlockAt (std::optional<double> beat)
    {
        if (beat.has_value())
        {
            juce::AudioPlayHead::PositionInfo position;
            position.setBpm (120.0);
            position.setIsPlaying (false);
            position.setPpqPosition (*beat);
            playHead.position = position;
        }

        processor->setPlayHead (beat.has_value() ? &playHead : nullptr);
        processor->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    /** What the host would store of the plug-in now. */
    juce::MemoryBlock savedState()
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        return state;
    }

    juce::String status()        { return access->statusLabel().getText(); }
    juce::Colour statusColour()  { return access->statusLabel().findColour (juce::Label::textColourId); }

    std::unique_ptr<auralumen::testing::HostXErrorHandler> hostErrors;
    std::unique_ptr<TempFolder> home;
    std::unique_ptr<ScopedEnvironment> homeVariable;
    FakePlayHead playHead;
    std::unique_ptr<AuralumenAudioProcessor> processor;
    std::unique_ptr<AuralumenAudioProcessorEditor> editor;
    std::unique_ptr<EditorTestAccess> access;
    std::unique_ptr<auralumen::testing::XWindowObserver> offScreen;   // the connection that keeps the window off-screen
};

constexpr juce::uint32 statusNormal = 0xff8b97a7;
constexpr juce::uint32 statusError = 0xffff5b5b;

} // namespace auralumen::test
