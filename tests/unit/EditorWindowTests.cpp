// The editor window as the user meets it: what it shows right after opening, the pages and
// the bottom panel, unbound controls, the window's pixels, the native preview windows and
// closing it while work runs.

#include "EditorTestSupport.h"

#include "AudioTestFiles.h"
#include "XWindowObserver.h"
#include "editor/FrameStateBuilder.h"

#include <algorithm>
#include <csignal>
#include <cerrno>

#include <signal.h>

using namespace auralumen;
using namespace auralumen::test;

namespace
{
using XReader = auralumen::testing::XWindowObserver;

// Compares only the red, green and blue channels, each within the tolerance, and ignores alpha.
// With the default tolerance of 2, an expected red of 30 accepts 28 to 32 and rejects 33, so a
// shade that lands a step or two off still matches.
bool isNear (juce::Colour colour, juce::uint32 argb, int tolerance = 2)
{
    const juce::Colour expected (argb);
    return std::abs (colour.getRed() - expected.getRed()) <= tolerance
        && std::abs (colour.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (colour.getBlue() - expected.getBlue()) <= tolerance;
}

// Counts pixels by exact ARGB equality, alpha included, so blended text edges are not counted. For
// that reason the callers check against a threshold such as more than 10 rather than an exact
// count.
int countPixels (const juce::Image& image, juce::uint32 argb)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getARGB() == argb ? 1 : 0;
    return count;
}

// Adds nothing to the fixture; it only groups the tests below under their own name.
class EditorWindowTest : public EditorFixture {};

/** A processor lacking the style and effects parameters. */
class EditorWithoutParametersTest : public EditorFixture
{
    // SetUp calls this before it builds the editor, so the editor starts with this layout. It has
    // eleven float parameters and "auto_director", and neither "effects" nor a style parameter, so
    // the controls bound to those two have nothing to attach to.
    std::unique_ptr<AuralumenAudioProcessor> makeProcessor() override
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // Every float uses the range 0 to 1 with a default of 0.5 and parameter version 1, which
        // is enough for the other knobs to bind.
        for (auto* id : { "intensity", "motion", "chaos", "colour", "cut_rate", "reactivity", "kick_react",
                          "snare_react", "hat_react", "bass_react", "vocal_react" })
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id,
                                                                     juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));

        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "auto_director", 1 }, "Auto Director", true));
        return std::make_unique<AuralumenAudioProcessor> (std::move (layout));
    }
};
}

//==============================================================================
TEST_F (EditorWindowTest, RightAfterOpeningShowsItsStartTexts)
{
    // No message is pumped before these checks, so they see the window exactly as the constructor
    // left it, before any timer tick or queued callback has run.
    auto& a = *access;

    // The window opens at 1320 x 820, and its timer repeats every 33 ms, which is roughly 1000 /
    // 30 and so about 30 ticks a second.
    EXPECT_EQ (editor->getWidth(), 1320);
    EXPECT_EQ (editor->getHeight(), 820);
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 33);

    EXPECT_EQ (a.bandMeterLabel().getText(), juce::String::fromUTF8 ("FX PRESETS \xe2\x80\x94 LIVE + EXPORT"));
    EXPECT_EQ (status(), juce::String::fromUTF8 ("READY \xe2\x80\x94 press MAKE IT VISUAL"));
    EXPECT_EQ (statusColour().getARGB(), statusNormal);

    // The six readouts start empty, because no tick has run yet to fill them.
    for (auto* label : { &a.bpmLabel(), &a.transportLabel(), &a.fpsLabel(), &a.gpuLabel(), &a.outputLabel(), &a.analysisLabel() })
        EXPECT_TRUE (label->getText().isEmpty());

    EXPECT_EQ (a.makerBadge().getText(), "ZARN");
    EXPECT_EQ (a.makerBadge().findColour (juce::Label::backgroundColourId).getARGB(), 0xff8b57ffu);
    // The badge's outline is its violet background brightened by 0.2, so the expectation is
    // derived the same way rather than written as a literal.
    EXPECT_EQ (a.makerBadge().findColour (juce::Label::outlineColourId), juce::Colour (0xff8b57ff).brighter (0.2f));
    EXPECT_EQ (a.makerBadge().findColour (juce::Label::textColourId).getARGB(), 0xff07090eu);
    EXPECT_EQ (a.productLabel().getFont().getHeight(), 23.0f);
    EXPECT_TRUE (a.productLabel().getFont().isBold());
    EXPECT_EQ (a.sourceInfoLabel().getText(), "LIVE MASTER BUS\nNo local video loaded");

    const juce::StringArray tabNames { "LIVE", "REACT", "GENERATE", "SOCIAL" };
    EXPECT_EQ (a.tabs().getTabNames(), tabNames);
    EXPECT_EQ (a.tabs().getCurrentTabIndex(), 0);
    EXPECT_EQ (a.tabs().getTabBarDepth(), 34);

    // Selections, and what is hidden until a video loads.
    EXPECT_EQ (a.styleBox().getNumItems(), 31);
    EXPECT_EQ (a.styleBox().getText(), "AUTO");
    // Quality id 2 is the live 30 fps entry, which agrees with the 33 ms interval above.
    EXPECT_EQ (a.qualityBox().getSelectedId(), 2);
    EXPECT_EQ (a.qualityBox().getText(), juce::String::fromUTF8 ("LIVE \xe2\x80\xa2 30 FPS"));
    EXPECT_EQ (a.safeZoneBox().getSelectedId(), 1);
    EXPECT_EQ (a.lengthBox().getSelectedId(), 1);
    EXPECT_EQ (a.exportQualityBox().getSelectedId(), 2);
    EXPECT_EQ (a.exportFpsBox().getSelectedId(), 3);
    EXPECT_TRUE (a.autoDirectorToggle().getToggleState());

    for (auto& toggle : a.targetToggles())
        EXPECT_TRUE (toggle.getToggleState());

    EXPECT_TRUE (a.smartReframeToggle().getToggleState());
    EXPECT_FALSE (a.spoutToggle().getToggleState());
    EXPECT_FALSE (a.lockSceneToggle().getToggleState());
    // Only the main picture is visible at first. The video preview and the effects overlay stay
    // hidden, and the overlay is not opaque, so whatever lies below it shows through.
    EXPECT_TRUE (a.mainPreview()->isVisible());
    EXPECT_FALSE (a.videoPreview()->isVisible());
    EXPECT_FALSE (a.effectsOverlay()->isVisible());
    EXPECT_FALSE (a.effectsOverlay()->isOpaque());
    // The ratios are width over height: 0.5625 is 9/16 for the vertical preview, 1 is square, and
    // 16/9 is landscape.
    EXPECT_EQ (a.socialPreviews()[0]->aspectRatio, 0.5625f);
    EXPECT_EQ (a.socialPreviews()[1]->aspectRatio, 1.0f);
    EXPECT_EQ (a.socialPreviews()[2]->aspectRatio, 16.0f / 9.0f);
    EXPECT_EQ (a.socialPreviewLabels()[0].getText(), "9:16  VERTICAL");
    // The macro knobs show their 0 to 1 value as a percentage, so 0.62 reads as "62%".
    EXPECT_EQ (a.macroSliders()[0]->getTextFromValue (0.62), "62%");

    // The previews draw what the constructor built, not a default state. Without a host's transport
    // the plan's position follows the clock, so the scene is the one at the moment it was built.
    const auto& built = a.cachedFrameState();
    // Rebuilding the frame state at the time stored in the cached state must give the same scene
    // id. This works because, with no play head, that stored time is the only input that moves.
    EXPECT_EQ (built.sceneId, buildFrameState (gatherFrameStateInputs (*processor, built.time)).sceneId);

    // The first queued selection runs the quality box's callback, and opening made no plan.
    ASSERT_TRUE (pumpQueued());
    // Once the first queued callback has run, the interval is still 33 ms and the plan revision is
    // still 0, so merely opening the window made no plan.
    EXPECT_EQ (editor->getTimerInterval(), 33);
    EXPECT_EQ (processor->getPlanRevision(), 0u);
}

// Checks both directions for each binding: a parameter change moves its control, and a control
// change moves its parameter.
TEST_F (EditorWindowTest, EveryKnobAndBoxIsBoundToItsParameter)
{
    auto& parameters = processor->getParameters();
    const char* macroIds[] = { "intensity", "motion", "chaos", "colour", "effects", "cut_rate" };
    const char* matrixIds[] = { "reactivity", "kick_react", "snare_react", "hat_react", "bass_react", "vocal_react" };

    // Index i of each id array matches index i of the attachment and slider arrays, which both
    // hold six entries.
    for (size_t i = 0; i < 6; ++i)
    {
        ASSERT_NE (access->macroAttachments()[i], nullptr);
        ASSERT_NE (access->matrixAttachments()[i], nullptr);

        parameters.getParameter (macroIds[i])->setValueNotifyingHost (0.25f);
        parameters.getParameter (matrixIds[i])->setValueNotifyingHost (0.75f);
    }

    parameters.getParameter ("auto_director")->setValueNotifyingHost (0.0f);
    // Attachments pass a parameter change to their control through the message loop, so the queue
    // is pumped before the values are read.
    ASSERT_TRUE (pumpQueued());

    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_NEAR (access->macroSliders()[i]->getValue(), 0.25, 1e-6) << macroIds[i];
        EXPECT_NEAR (access->matrixSliders()[i]->getValue(), 0.75, 1e-6) << matrixIds[i];
    }

    EXPECT_FALSE (access->autoDirectorToggle().getToggleState());

    // And the other way: the knob moves the parameter.
    access->macroSliders()[2]->setValue (0.9, juce::sendNotificationSync);
    // A synchronous notification makes the attachment write the parameter at once, so it can be
    // read here without pumping.
    EXPECT_NEAR (processor->rawParameterValue ("chaos"), 0.9f, 1e-6f);
}

TEST_F (EditorWindowTest, TheBottomPanelStaysOnEveryPage)
{
    showWindow();
    auto& a = *access;

    for (int tab = 0; tab < 4; ++tab)
    {
        SCOPED_TRACE (tab);
        a.tabs().setCurrentTabIndex (tab);
        // The tab change is given the chance to run its queued work before visibility is checked.
        ASSERT_TRUE (pumpQueued());

        for (auto& knob : a.macroSliders())
            EXPECT_TRUE (knob->isShowing());

        for (auto* button : std::initializer_list<juce::Component*> { &a.makeVisualButton(), &a.regenerateButton(), &a.lockSceneToggle(),
                                                                      &a.saveSessionButton(), &a.openSessionButton(),
                                                                      &a.fullscreenButton(), &a.recordButton() })
            EXPECT_TRUE (button->isShowing());

        EXPECT_TRUE (a.statusLabel().isShowing());
        // Exactly one of the four pages shows at a time, while the bottom panel and the status
        // line above show on every page.
        EXPECT_EQ (a.livePage().isShowing(), tab == 0);
        EXPECT_EQ (a.reactPage().isShowing(), tab == 1);
        EXPECT_EQ (a.generatePage().isShowing(), tab == 2);
        EXPECT_EQ (a.socialPage().isShowing(), tab == 3);
    }

    // The REACT page holds only the matrix, the analysis line and the timeline.
    a.tabs().setCurrentTabIndex (1);
    EXPECT_TRUE (a.matrixSliders()[5]->isShowing());
    EXPECT_TRUE (a.timeline()->isShowing());
    EXPECT_FALSE (a.styleBox().isShowing());
    EXPECT_FALSE (a.mainPreview()->isShowing());
}

// The constrainer keeps sizes between 1000 x 650 and 1920 x 1200 and clamps each axis on its own.
// For example, 900 x 1300 becomes 1000 x 1200, which shows no aspect ratio is kept. The
// checkBounds flags describe a drag of the bottom-right corner.
TEST_F (EditorWindowTest, SizesAreLimitedToTheWindowsRange)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (editor->isResizable());

    struct Case { int w, h, expectedW, expectedH; };
    const Case cases[] = { { 800, 500, 1000, 650 }, { 2500, 1500, 1920, 1200 }, { 1500, 900, 1500, 900 }, { 900, 1300, 1000, 1200 } };

    for (const auto& c : cases)
    {
        juce::Rectangle<int> bounds (0, 0, c.w, c.h);
        constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), c.expectedW);
        EXPECT_EQ (bounds.getHeight(), c.expectedH);
    }

    // Every allowed size lays the children out inside the window.
    editor->setSize (1000, 650);
    // At the minimum size the tabs span 1000 - 2 * 8 = 984. The live page is 420 - 34 = 386 tall,
    // because the tab bar is 34 deep.
    EXPECT_EQ (access->tabs().getBounds(), juce::Rectangle<int> (8, 50, 984, 420));
    EXPECT_EQ (access->livePage().getBounds().getHeight(), 386);
    editor->setSize (1920, 1200);
    // At the maximum size the status line is 1920 - 2 * 14 = 1892 wide.
    EXPECT_EQ (access->statusLabel().getBounds(), juce::Rectangle<int> (14, 1023, 1892, 22));
}

TEST_F (EditorWithoutParametersTest, MissingParametersLeaveTheirControlsUnbound)
{
    auto& a = *access;
    EXPECT_EQ (a.styleAttachment(), nullptr);
    EXPECT_EQ (a.macroAttachments()[4], nullptr);   // FX
    EXPECT_NE (a.macroAttachments()[0], nullptr);
    EXPECT_NE (a.autoDirectorAttachment(), nullptr);

    // The style box still lists every style and selects none; choosing one still acts.
    EXPECT_EQ (a.styleBox().getNumItems(), 31);
    // A selected id of 0 means the combo box shows no item.
    EXPECT_EQ (a.styleBox().getSelectedId(), 0);

    const auto revision = processor->getPlanRevision();
    // The synchronous notification runs the box's callback before setSelectedId returns, so the
    // revision has already risen by one.
    a.styleBox().setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (processor->getPlanRevision(), revision + 1);
    EXPECT_EQ (status(), juce::String::fromUTF8 ("Genre direction changed \xe2\x80\x94 generated a new variation inside the selected style."));

    // FX presets need the effects parameter and do nothing without it.
    a.fxPresetButtons()[4].triggerClick();
    // The status line still shows the style message, so the preset click changed nothing that is
    // visible here.
    ASSERT_TRUE (pumpQueued());
    EXPECT_EQ (status(), juce::String::fromUTF8 ("Genre direction changed \xe2\x80\x94 generated a new variation inside the selected style."));
}

TEST_F (EditorWindowTest, TheWindowsPixelsShowBadgeTabsPanelAndStatus)
{
    showWindow();
    // A second X connection reads the window's pixels; the fixture's own connection keeps the
    // window off-screen.
    XReader x;
    const auto window = XReader::windowOf (*editor);
    ASSERT_NE (window, 0u);
    // Painting is asynchronous, so the test waits for it. Pixel (1, 1) of this grab is window
    // point (15, 12), one of the points showWindow also samples.
    ASSERT_TRUE (pumpUntil ([&] { return x.grab (window, { 14, 11, 4, 4 }).getPixelAt (1, 1).getARGB() == 0xff8b57ffu; }))
        << "the badge is violet";

    // Below the bottom panel and between the panel and the status line: window background.
    EXPECT_EQ (x.grab (window, { 4, 815, 1, 1 }).getPixelAt (0, 0).getARGB(), 0xff07090eu);
    // Inside the panel, left of the first knob: the panel colour.
    EXPECT_EQ (x.grab (window, { 13, 700, 1, 1 }).getPixelAt (0, 0).getARGB(), 0xff13171fu);
    // The header band starts at the surface colour.
    EXPECT_TRUE (isNear (x.grab (window, { 0, 0, 1, 1 }).getPixelAt (0, 0), 0xff1e242eu));

    // The current tab's caption is cyan; the status line's text is in the normal colour.
    auto tabArea = [&] (int index)
    {
        auto& bar = access->tabs().getTabbedButtonBar();
        return bar.getTabButton (index)->getBounds() + bar.getPosition() + access->tabs().getPosition();
    };

    EXPECT_GT (countPixels (x.grab (window, tabArea (0)), 0xff2be0d9u), 10);
    EXPECT_EQ (countPixels (x.grab (window, tabArea (3)), 0xff2be0d9u), 0);
    // At the default size, the strip at (14, 643), 400 by 22, covers the start of the status text.
    EXPECT_GT (countPixels (x.grab (window, { 14, 643, 400, 22 }), statusNormal), 10);
    EXPECT_EQ (countPixels (x.grab (window, { 14, 643, 400, 22 }), statusError), 0);

    // Passing true marks the message as an error, so it is drawn in the error colour. The wait
    // then covers the repaint.
    editor->setStatus ("The selected audio source could not be decoded.", true);
    ASSERT_TRUE (pumpUntil ([&] { return countPixels (x.grab (window, { 14, 643, 400, 22 }), statusError) > 10; }));
    EXPECT_EQ (countPixels (x.grab (window, { 14, 643, 400, 22 }), statusNormal), 0);

    // Another tab: its caption turns cyan, the first one's does not stay so.
    access->tabs().setCurrentTabIndex (3);
    ASSERT_TRUE (pumpUntil ([&] { return countPixels (x.grab (window, tabArea (3)), 0xff2be0d9u) > 10; }));
    EXPECT_EQ (countPixels (x.grab (window, tabArea (0)), 0xff2be0d9u), 0);
}

TEST_F (EditorWindowTest, PreviewWindowsFollowTabsAndSize)
{
    // For the live picture's expected height, 862 * 9 / 16 = 484.875 is drawn as 485. The space
    // left in the 540-high area is 55, so the picture starts 27 below the area's top, which gives
    // y = 84 + 8 + 27.
    showWindow();
    XReader x;

    // The LIVE picture only: one native window over the letterboxed area.
    ASSERT_TRUE (pumpUntil ([&] { return x.previewWindowsOf (*editor).size() == 1 && x.previewWindowsOf (*editor)[0].mapped; }));
    // Page at (8, 84); picture (221, 8, 862, 540) letterboxed to 862 x 485.
    EXPECT_EQ (x.previewWindowsOf (*editor)[0].bounds, juce::Rectangle<int> (229, 84 + 8 + 27, 862, 485));

    // The live window is still listed after the switch but unmapped, so the list grows to four
    // entries while only the three social windows are mapped.
    access->tabs().setCurrentTabIndex (3);
    ASSERT_TRUE (pumpUntil ([&] {
        const auto windows = x.previewWindowsOf (*editor);
        return windows.size() == 4 && ! windows[0].mapped && windows[1].mapped && windows[2].mapped && windows[3].mapped;
    }));

    auto windows = x.previewWindowsOf (*editor);
    // The first entry stays where it is, and the other three are put in left-to-right order so
    // each can be matched to its social preview.
    std::sort (windows.begin() + 1, windows.end(), [] (const auto& a, const auto& b) { return a.bounds.getX() < b.bounds.getX(); });
    // The social previews at (13, 35), (211, 35), (479, 35) of the page, letterboxed.
    EXPECT_EQ (windows[1].bounds, juce::Rectangle<int> (8 + 13 + 6, 84 + 35, 168, 298));
    // The square preview is 250 by 250 inside an area 298 high, which leaves 48, so it starts 24
    // lower. For the vertical preview beside it, a height of 298 gives 298 * 0.5625 = 167.6, drawn
    // as 168.
    EXPECT_EQ (windows[2].bounds, juce::Rectangle<int> (8 + 211, 84 + 35 + 24, 250, 250));
    // A 16:9 picture 298 high is 298 * 16 / 9 = 529.8 wide, drawn as 530.
    EXPECT_EQ (windows[3].bounds, juce::Rectangle<int> (8 + 479 + 141, 84 + 35, 530, 298));

    // On the REACT page the four windows still exist, but none is mapped.
    access->tabs().setCurrentTabIndex (1);
    ASSERT_TRUE (pumpUntil ([&] {
        const auto w = x.previewWindowsOf (*editor);
        return w.size() == 4 && std::none_of (w.begin(), w.end(), [] (const auto& c) { return c.mapped; });
    })) << "no preview shows over the REACT page";

    access->tabs().setCurrentTabIndex (0);
    editor->setSize (1000, 650);
    ASSERT_TRUE (pumpUntil ([&] {
        const auto w = x.previewWindowsOf (*editor);
        // At the minimum size, 542 * 9 / 16 = 304.875 gives the 305-high picture.
        return w[0].mapped && w[0].bounds == juce::Rectangle<int> (229, 84 + 8 + 32, 542, 305);
    })) << "the LIVE picture follows the new size";
}

TEST_F (EditorWindowTest, ClosingCancelsAnExportAndReopeningKeepsPlanAndParameters)
{
    TempFolder work ("auralumen-editor-close");
    const auto audio = work.file ("Long Track.wav");
    // Two channels of 120 seconds at 44.1 kHz and 16 bits make the export long enough to still be
    // running when the editor closes.
    ASSERT_TRUE (testfiles::writeWav (audio, testfiles::makeTestSignal (2, 44100 * 120, 44100.0), 44100.0, 16));
    const auto exports = work.file ("exports");
    ASSERT_TRUE (exports.createDirectory().wasOk());

    processor->newPlan();
    processor->getParameters().getParameter ("chaos")->setValueNotifyingHost (0.9f);
    const auto planBefore = processor->getPlanSnapshot();

    editor->loadAudioFile (audio);
    editor->queueSocialExports (exports, false, true, false);
    ASSERT_TRUE (editor->getExporter().isRunning());

    const auto output = exports.getChildFile ("Long Track_AURALUMEN_RECORDING_16x9.mp4");
    // The test waits up to 60000 ms for the output file to appear, so the editor is closed while
    // the export is midway.
    ASSERT_TRUE (pumpUntil ([&] { return output.existsAsFile(); }, 60000));

    // Destroying the editor is expected to stop the export and remove the file it was writing.
    editor.reset();
    EXPECT_FALSE (output.exists()) << "the partial file is deleted";

    // The new editor is built on the same processor. The source files and the exporter's state
    // come back empty, while the plan's session id and chaos at 0.9 are kept.
    editor = std::make_unique<AuralumenAudioProcessorEditor> (*processor);
    access = std::make_unique<EditorTestAccess> (*editor);
    EXPECT_EQ (access->audioSourceFile(), juce::File());
    EXPECT_EQ (access->videoSourceFile(), juce::File());
    EXPECT_FALSE (editor->getExporter().isRunning());
    EXPECT_EQ (editor->getExporter().getStatus().state, 0);
    EXPECT_EQ (processor->getPlanSnapshot().sessionId, planBefore.sessionId);
    EXPECT_NEAR (access->macroSliders()[2]->getValue(), 0.9, 1e-6);
}

TEST_F (EditorWindowTest, ClosingEndsARunningDownload)
{
    TempFolder work ("auralumen-editor-download");
    const auto bin = work.file ("bin");
    const auto pidFile = work.file ("pid");
    ASSERT_TRUE (bin.createDirectory().wasOk());

    // A downloader that starts a helper keeping the output open, as yt-dlp does when merging.
    const auto downloader = bin.getChildFile ("yt-dlp");
    // The script writes its own PID, starts a background sleep, and then sleeps 30 s itself, so it
    // keeps running long after the editor is closed.
    ASSERT_TRUE (downloader.replaceWithText ("#!/bin/bash\necho $$ > '" + pidFile.getFullPathName() + "'\nsleep 30 &\nsleep 30\n",
                                             false, false, nullptr));
    ASSERT_TRUE (downloader.setExecutePermission (true));
    // The bin folder is put in front of PATH so that this script is the yt-dlp that gets found.
    // ScopedEnvironment restores PATH when the test ends.
    const auto path = bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH"));
    ScopedEnvironment pathVariable ("PATH", path.toRawUTF8());

    // Without ticks the status line keeps the click's own message.
    ASSERT_TRUE (pumpQueued());
    // The timer is stopped so that no tick replaces the click's status message before it is read.
    editor->stopTimer();
    access->videoUrlEditor().setText ("https://www.youtube.com/watch?v=abc");
    access->downloadButton().triggerClick();
    ASSERT_TRUE (pumpQueued());
    EXPECT_EQ (status(), "Downloading authorized YouTube source to " + AuralumenAudioProcessorEditor::getDownloadFolder().getFullPathName());
    // The PID file fills only once the script has started, so the PID is read after that.
    ASSERT_TRUE (pumpUntil ([&] { return pidFile.getSize() > 0; }));
    const auto pid = pidFile.loadFileAsString().trim().getIntValue();

    const auto started = juce::Time::getMillisecondCounter();
    editor.reset();
    // Closing must take under 6000 ms, far less than the script's 30 s sleep, so the close cannot
    // simply wait for the download to finish.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 6000u);

    // Signal 0 sends nothing and only tests whether the process exists. The loop polls for up to
    // 2000 * 10 ms = 20 s.
    for (int i = 0; i < 2000 && ::kill (pid, 0) == 0; ++i)
        juce::Thread::sleep (10);

    // ESRCH means no process has that PID any longer.
    EXPECT_TRUE (::kill (pid, 0) == -1 && errno == ESRCH) << "the downloader ended";
}
