// The window's controls clicked as a user clicks them, the timer's duties, the file,
// export and download actions. The editor's own timer is stopped: each test ticks it
// when it wants the next tick, so that a tick never overwrites what it checks.

#include "EditorTestSupport.h"

#include "AudioTestFiles.h"
#include "MFTestMedia.h"

#include <thread>

using namespace auralumen;
using namespace auralumen::test;

namespace
{

// Helpers that create media files in the test home folder and wait through the message loop for
// the editor's asynchronous loads, exports and downloads.
class EditorActionsTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        ASSERT_TRUE (pumpQueued());   // the queued first selections of the combo boxes, which set the timers
        // The timer is stopped only after the queued selections have run, because those selections
        // start it.
        editor->stopTimer();
    }

    /** Clicks as the user does: the click arrives through the message loop. */
    void click (juce::Button& button)
    {
        button.triggerClick();
        // A failed pump marks the test as failed, but the ASSERT returns only from this helper and
        // the caller carries on.
        ASSERT_TRUE (pumpQueued());
    }

    juce::File makeWav (const juce::String& name, double seconds, double rate = 44100.0)
    {
        const auto file = home->file (name);
        // Writes seconds * rate frames of a 2-channel test signal as a 16-bit WAV. A failed write
        // is recorded as a failure, but the path is still returned.
        EXPECT_TRUE (testfiles::writeWav (file, testfiles::makeTestSignal (2, (int) (seconds * rate), rate), rate, 16));
        return file;
    }

    juce::File makeVideo (const juce::String& name, int width = 160, int height = 90)
    {
        const auto file = home->file (name);
        // ffmpeg's lavfi testsrc makes a 2-second, 25 fps clip of the requested size in yuv420p.
        EXPECT_TRUE (testfiles::runFfmpeg ({ "-f", "lavfi", "-i", "testsrc=duration=2:size=" + juce::String (width) + "x"
                                                                    + juce::String (height) + ":rate=25",
                                              "-pix_fmt", "yuv420p", file.getFullPathName() }));
        return file;
    }

    /** Loads a video through the window and waits for its completion. */
    void loadVideo (const juce::File& file)
    {
        editor->loadVideoSource (file);
        // Waits for either outcome, the preview shown or an error status, so a failed load ends
        // the wait instead of running to the limit.
        ASSERT_TRUE (pumpUntil ([this] { return access->videoPreview()->isVisible() || statusIsErrorNow(); }));
    }

    bool statusIsErrorNow() { return access->statusIsError(); }

    /** Ticks until the exporter has finished its queue. */
    void waitForExports()
    {
        // The limit is raised to 120000 because the queue encodes real video files.
        ASSERT_TRUE (pumpUntil ([this] { return ! editor->getExporter().isRunning(); }, 120000));
    }

    juce::File exportFolder (const juce::String& name)
    {
        const auto folder = home->file (name);
        EXPECT_TRUE (folder.createDirectory().wasOk());
        return folder;
    }
};

/** The window of the VST3 plug-in, which plays no audio file itself. */
class PluginEditorActionsTest : public EditorActionsTest
{
protected:
    // gtest runs the constructor before SetUp, so wrapper is already VST3 when the fixture builds
    // the processor and editor.
    PluginEditorActionsTest()   { wrapper = juce::AudioProcessor::wrapperType_VST3; }
};

/** A test that holds the keyboard focus, which is the X server's input focus: on the shared display
    a window of another test may take it. */
class EditorActionsOnOwnDisplayTest : public EditorActionsTest {};
}

//==============================================================================
TEST_F (EditorActionsTest, FxPresets)
{
    struct Case
    {
        int button;
        float effects;
        const char* status;
        int newPlans;
        const char* style;
    };

    // Each row clicks one preset button and gives the expected effects value, status, number of
    // new plans and resulting style; button 3 is clicked twice in a row.
    const Case cases[] = {
        { 0, 0.0f, "NO FX FX preset applied \xe2\x80\x94 0%.", 0, "AUTO" },
        { 1, 0.35f, "PULSE FX preset applied \xe2\x80\x94 35%.", 0, "AUTO" },
        { 2, 0.68f, "GLITCH FX preset applied \xe2\x80\x94 68%.", 0, "AUTO" },
        // One plan in the preset's style, whether the style changes or not: the style box only follows.
        { 3, 0.86f, "MACHINE 3D FX preset applied \xe2\x80\x94 86%.", 1, "MACHINE DREAM 3D" },
        { 3, 0.86f, "MACHINE 3D FX preset applied \xe2\x80\x94 86%.", 1, "MACHINE DREAM 3D" },
        { 4, 1.0f, "OVERDRIVE FX preset applied \xe2\x80\x94 100%.", 0, "MACHINE DREAM 3D" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        const auto revision = processor->getPlanRevision();
        const auto seed = processor->getNextSeed();

        click (access->fxPresetButtons()[(size_t) c.button]);

        // The preset writes the effects parameter, and the fifth macro slider shows the same
        // value.
        EXPECT_NEAR (processor->rawParameterValue ("effects"), c.effects, 1e-6f);
        EXPECT_NEAR (access->macroSliders()[4]->getValue(), c.effects, 1e-6);
        EXPECT_EQ (status(), juce::String::fromUTF8 (c.status));
        EXPECT_EQ (statusColour().getARGB(), statusNormal);
        // Each new plan raises the revision by one and moves the next seed on by
        // 0x9E3779B97F4A7C15, so both of these checks count the plans made.
        EXPECT_EQ (processor->getPlanRevision(), revision + (std::uint64_t) c.newPlans);
        EXPECT_EQ (processor->getNextSeed(), seed + (std::uint64_t) c.newPlans * 0x9E3779B97F4A7C15ull);
        EXPECT_EQ (processor->getCurrentStyleName(), c.style);
        EXPECT_EQ (access->styleBox().getText(), c.style);
    }
}

TEST_F (EditorActionsTest, OnlyTheUsersChoiceOfStyleMakesANewPlan)
{
    // Whatever else moves the style parameter, the box only follows it and the plan stays: the
    // same project gives the same plan whether or not the window happens to be open.
    auto& styleBox = access->styleBox();
    auto* style = processor->getParameters().getParameter ("style");
    const auto styleNames = AuralumenAudioProcessor::getStyleNames();

    // Position of a style name in the processor's list, as a float for convertTo0to1.
    const auto indexOf = [&styleNames] (const char* name) { return (float) styleNames.indexOf (name); };
    const auto setFromHostThread = [style] (float index)
    {
        // The value is set from a new thread that is then joined, so the change arrives off the
        // message thread.
        std::thread ([style, index] { style->setValueNotifyingHost (style->convertTo0to1 (index)); }).join();
    };

    struct Case
    {
        const char* cause;
        std::function<void()> change;
        const char* style;
        int newPlans;
        juce::String status;
    };

    // The status "x" means the marker set before the change survived, so only the box choice and
    // the prompt report anything.
    const Case cases[] = {
        { "the user's choice in the box", [&] { styleBox.setSelectedItemIndex ((int) indexOf ("CINEMATIC")); }, "CINEMATIC", 1, genreMessage },
        { "automation on the message thread", [&] { style->setValueNotifyingHost (style->convertTo0to1 (indexOf ("ANALOG"))); }, "ANALOG", 0, "x" },
        { "automation from the host's thread", [&] { setFromHostThread (indexOf ("TECHNO")); }, "TECHNO", 0, "x" },
        { "the host's controls, within a gesture",
          [&]
          {
              style->beginChangeGesture();
              style->setValueNotifyingHost (style->convertTo0to1 (indexOf ("MINIMAL")));
              style->endChangeGesture();
          },
          "MINIMAL", 0, "x" },
        { "a keyword of the prompt, whose own plan is the one plan",
          [&] { access->mainPromptEditor().setText ("neon skyline"); click (access->applyDirectionButton()); }, "CYBERPUNK", 1, "Prompt-based visual direction generated." },
        { "the user's choice again", [&] { styleBox.setSelectedItemIndex ((int) indexOf ("DARK")); }, "DARK", 1, genreMessage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cause);
        const auto revision = processor->getPlanRevision();
        const auto seed = processor->getNextSeed();
        const auto planStyle = processor->getPlanStyle();
        // A marker status that shows whether the change reported anything.
        editor->setStatus ("x", false);

        c.change();
        // A change made on another thread reaches the box asynchronously, so the test pumps until
        // the box shows the style and then drains whatever else is queued.
        ASSERT_TRUE (pumpUntil ([&] { return styleBox.getText() == c.style; })) << "the box shows " << styleBox.getText();
        ASSERT_TRUE (pumpQueued());

        EXPECT_EQ (processor->getCurrentStyleName(), c.style);
        EXPECT_EQ (processor->getPlanRevision(), revision + (std::uint64_t) c.newPlans);
        EXPECT_EQ (processor->getNextSeed(), seed + (std::uint64_t) c.newPlans * 0x9E3779B97F4A7C15ull);
        // Without a new plan the plan keeps the style it was made in, even though the parameter
        // moved.
        EXPECT_EQ (processor->getPlanStyle(), c.newPlans > 0 ? juce::String (c.style) : planStyle);
        EXPECT_EQ (status(), c.status);
    }

    // The same item again reports nothing.
    const auto revision = processor->getPlanRevision();
    editor->setStatus ("x", false);
    // Selecting the id that is already selected must neither make a plan nor touch the status.
    styleBox.setSelectedId (styleBox.getSelectedId());
    ASSERT_TRUE (pumpQueued());
    EXPECT_EQ (processor->getPlanRevision(), revision);
    EXPECT_EQ (status(), "x");
}

TEST_F (EditorActionsTest, QualitySetsEveryTimer)
{
    struct Case { int id, interval; };
    // Id 3 maps to 16, id 1 to 50 and id 2 to 33. The last row leaves id 2 selected for the check
    // below.
    const Case cases[] = { { 3, 16 }, { 1, 50 }, { 2, 33 } };

    for (const auto& c : cases)
    {
        // sendNotificationSync runs the handler at once, so no pumping is needed before the
        // checks.
        access->qualityBox().setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (editor->getTimerInterval(), c.interval);
        EXPECT_EQ (access->mainPreview()->getTimerInterval(), c.interval);

        for (auto& preview : access->socialPreviews())
            EXPECT_EQ (preview->getTimerInterval(), c.interval);
    }

    // Choosing the item already selected runs nothing.
    access->mainPreview()->startTimer (77);
    access->qualityBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (access->mainPreview()->getTimerInterval(), 77);
}

TEST_F (EditorActionsTest, PlanButtonsAndSceneLock)
{
    const auto revision = processor->getPlanRevision();
    click (access->makeVisualButton());
    EXPECT_EQ (processor->getPlanRevision(), revision + 1);
    EXPECT_EQ (status(), "Generated a new deterministic visual session.");

    click (access->regenerateButton());
    EXPECT_EQ (processor->getPlanRevision(), revision + 2);
    EXPECT_EQ (status(), "Regenerated unlocked scene decisions.");

    // Lock the scene under the playhead (beat 0), which the picture shows.
    processBlockAt (0.0);
    tick();
    ASSERT_FALSE (access->lockSceneToggle().getToggleState());
    click (access->lockSceneToggle());
    EXPECT_TRUE (access->lockSceneToggle().getToggleState());
    EXPECT_TRUE (processor->isSceneLockedAtPlayhead());
    // Locking the scene counts as one more plan revision.
    EXPECT_EQ (processor->getPlanRevision(), revision + 3);

    // The toggle follows the plan at the next tick after a change, and otherwise only when the
    // picture moves into another scene (not here: the play head stands still).
    access->lockSceneToggle().setToggleState (false, juce::dontSendNotification);
    // The lock changed the plan, so this tick sets the toggle back on; the second tick has no
    // change to follow and leaves it off.
    tick();
    EXPECT_TRUE (access->lockSceneToggle().getToggleState());
    access->lockSceneToggle().setToggleState (false, juce::dontSendNotification);
    tick();
    EXPECT_FALSE (access->lockSceneToggle().getToggleState());

    // A new plan has no locked scene.
    access->lockSceneToggle().setToggleState (true, juce::dontSendNotification);
    click (access->makeVisualButton());
    tick();
    EXPECT_FALSE (access->lockSceneToggle().getToggleState());
}

TEST_F (EditorActionsTest, PromptButtons)
{
    auto& hint = access->promptHintLabel();
    const auto revision = processor->getPlanRevision();
    const auto seed = processor->getNextSeed();

    // Whitespace alone counts as an empty prompt: the hint turns red, and neither the revision nor
    // the seed moves.
    access->mainPromptEditor().setText ("  \n\t ");
    click (access->applyDirectionButton());
    EXPECT_EQ (hint.getText(), "Enter a main prompt or choose Generate From Music first.");
    EXPECT_EQ (hint.findColour (juce::Label::textColourId).getARGB(), statusError);
    EXPECT_EQ (processor->getPlanRevision(), revision);
    EXPECT_EQ (processor->getNextSeed(), seed);
    // The status line keeps its initial text.
    EXPECT_EQ (status(), juce::String::fromUTF8 ("READY \xe2\x80\x94 press MAKE IT VISUAL"));

    // The suggestion keeps the hint's red and leaves the negative prompt alone.
    access->negativePromptEditor().setText ("no text");
    click (access->generateFromMusicButton());
    // The suggested prompt is exactly the processor's analysis description.
    EXPECT_EQ (access->mainPromptEditor().getText(), processor->describeAnalysisForPrompt());
    EXPECT_EQ (hint.getText(), "Music interpretation created a suggested direction. Edit it or apply it.");
    EXPECT_EQ (hint.findColour (juce::Label::textColourId).getARGB(), statusError);
    EXPECT_EQ (access->negativePromptEditor().getText(), "no text");

    access->mainPromptEditor().setText ("neon skyline at night");
    click (access->applyDirectionButton());
    EXPECT_EQ (hint.getText(), juce::String::fromUTF8 ("Creative direction applied \xe2\x80\x94 scenes regenerated with a repeatable prompt seed."));
    EXPECT_EQ (hint.findColour (juce::Label::textColourId).getARGB(), statusNormal);
    EXPECT_EQ (status(), "Prompt-based visual direction generated.");
    EXPECT_EQ (processor->getPlanSnapshot().mainPrompt, "neon skyline at night");
    EXPECT_EQ (processor->getPlanSnapshot().negativePrompt, "no text");
    EXPECT_GT (processor->getPlanRevision(), revision);

    // A later plan's prompts reach the editors at the next tick unless the user is typing there.
    access->mainPromptEditor().setText ("");
    access->negativePromptEditor().setText ("");
    // Both editors were emptied, and this tick refills them from the current plan.
    tick();
    EXPECT_EQ (access->mainPromptEditor().getText(), "neon skyline at night");
    EXPECT_EQ (access->negativePromptEditor().getText(), "no text");
}

TEST_F (EditorActionsOnOwnDisplayTest, PromptsAreNotReplacedWhileTheUserTypes)
{
    // The window is shown and tab 2 is selected, so the prompt editor can take the keyboard focus
    // that the ASSERT below confirms.
    showWindow();
    access->tabs().setCurrentTabIndex (2);
    // A new plan with the prompts "ocean" and "fog", which the next tick would otherwise copy into
    // both editors.
    processor->applyDirectorPrompt ("ocean", "fog");
    access->mainPromptEditor().grabKeyboardFocus();
    access->mainPromptEditor().setText ("half typed");
    ASSERT_TRUE (access->mainPromptEditor().hasKeyboardFocus (true));

    tick();
    EXPECT_EQ (access->mainPromptEditor().getText(), "half typed");
    // Only the focused editor is spared; the negative prompt still takes the plan's "fog".
    EXPECT_EQ (access->negativePromptEditor().getText(), "fog");
}

//==============================================================================
TEST_F (EditorActionsTest, VideoRateFollowsEnergyBuildUpAndSilence)
{
    // Without a video nothing is written.
    access->cachedFrameState().energy = 1.0f;
    // With no video the cached energy is ignored, and neither the remembered rate nor the
    // preview's rate changes.
    access->updateVideoSpeed();
    EXPECT_EQ (access->lastVideoRate(), 1.0);
    EXPECT_EQ (access->videoPreview()->getPlaybackRate(), 1.0);

    loadVideo (makeVideo ("Clip.mp4"));
    ASSERT_TRUE (access->videoPreview()->hasVideo());

    struct Case
    {
        float energy, buildup, silence;
        double lastRate, expectedRate;
        bool written;
    };

    // lastRate is the rate written before. A result too close to it is not written, and the
    // preview keeps the 1.0 set at the start of each case.
    const Case cases[] = {
        { 1.0f, 1.0f, 0.0f, 1.0, 1.32, true },
        { 0.0f, 0.0f, 1.0f, 1.0, 0.46, true },
        { 0.5f, 0.25f, 0.0f, 1.0, 1.0, false },     // 1.03 is too close to 1.0
        { 1.0f, 1.0f, -1.0f, 0.9, 1.35, true },     // limited above
        { 0.0f, 0.0f, 2.0f, 1.0, 0.45, true },      // limited below
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedRate);
        access->videoPreview()->setPlaybackRate (1.0);
        access->lastVideoRate() = c.lastRate;
        access->cachedFrameState().energy = c.energy;
        access->cachedFrameState().buildup = c.buildup;
        access->cachedFrameState().silence = c.silence;
        access->updateVideoSpeed();

        // A written case updates both the remembered rate and the preview; a skipped one leaves
        // the remembered rate as it was set.
        EXPECT_NEAR (access->lastVideoRate(), c.written ? c.expectedRate : c.lastRate, 1e-9);
        EXPECT_NEAR (access->videoPreview()->getPlaybackRate(), c.written ? c.expectedRate : 1.0, 1e-9);
    }

    // A hidden preview receives nothing.
    access->videoPreview()->setVisible (false);
    access->lastVideoRate() = 1.0;
    access->cachedFrameState().silence = 1.0f;
    access->updateVideoSpeed();
    EXPECT_EQ (access->lastVideoRate(), 1.0);
}

TEST_F (EditorActionsTest, MeterTexts)
{
    auto& state = access->cachedFrameState();
    state.bass = 0.5f;
    // 0.254 shows as 25 because the label shows whole percents.
    state.mid = 0.254f;
    state.treble = 1.0f;
    access->updateMeters();
    EXPECT_EQ (access->bandMeterLabel().getText(), "LOW 50   MID 25   AIR 100");
    // The analysis line reads the processor's own, silent analysis.
    EXPECT_EQ (access->analysisLabel().getText(), "SILENCE   ENERGY 0   KICK 0   SNARE 0   HATS 0   VOCAL 0");

    // The tick reloads the cached state from the silent processor, so the band meter drops to
    // zero.
    tick();
    EXPECT_EQ (access->bandMeterLabel().getText(), "LOW 0   MID 0   AIR 0");
    EXPECT_TRUE (access->fpsLabel().getText().endsWith (" FPS"));
    EXPECT_TRUE (access->gpuLabel().getText().isNotEmpty());
    EXPECT_EQ (access->outputLabel().getText(), "PREVIEW");
}

TEST_F (EditorActionsTest, TempoAndTransportTexts)
{
    struct Case
    {
        bool hasPlayHead, playing;
        double bpm;
        const char* bpmText;
        const char* transportText;
        juce::uint32 colour;
    };

    // With no play head the tempo falls back to 120.0 in grey, and 127.96 shows to one decimal as
    // 128.0.
    const Case cases[] = {
        { false, false, 0.0, "120.0 BPM", "INTERNAL", 0xff8b97a7 },
        { true, true, 127.96, "128.0 BPM", "HOST SYNC", 0xff2be0d9 },
        { true, false, 90.0, "90.0 BPM", "HOST STOP", 0xff2be0d9 },
    };

    FakePlayHead head;
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.transportText);
        juce::AudioPlayHead::PositionInfo position;
        position.setBpm (c.bpm);
        position.setIsPlaying (c.playing);
        position.setPpqPosition (4.0);
        // Seconds match 4 beats at that tempo; jmax avoids dividing by zero for the bpm 0 case.
        position.setTimeInSeconds (4.0 * 60.0 / juce::jmax (c.bpm, 1.0));
        head.position = position;
        processor->setPlayHead (c.hasPlayHead ? &head : nullptr);
        buffer.clear();
        processor->processBlock (buffer, midi);

        tick();
        EXPECT_EQ (access->bpmLabel().getText(), c.bpmText);
        EXPECT_EQ (access->transportLabel().getText(), c.transportText);
        EXPECT_EQ (access->transportLabel().findColour (juce::Label::textColourId).getARGB(), c.colour);
    }

    // head is a local, so the processor must drop the pointer to it before the test ends.
    processor->setPlayHead (nullptr);
}

TEST_F (EditorActionsTest, ImporterStatesReachTheStatusLineOnce)
{
    auto& importer = editor->getImporter();
    const auto video = makeVideo ("Downloaded.mp4");

    struct Step
    {
        std::uint8_t state;
        const char* message;
        const char* expected;
        juce::uint32 colour;
    };

    // State 4 is reported in red once and its repeat is ignored; repeats of state 1 are shown
    // every time; state 2 with a file loads that video.
    const Step steps[] = {
        { 1, "Starting authorized YouTube import...", "Starting authorized YouTube import...", statusNormal },
        { 4, "yt-dlp could not download this video.", "yt-dlp could not download this video.", statusError },
        { 4, "yt-dlp could not download this video.", "unchanged", statusNormal },   // reported once
        { 3, "YouTube import cancelled.", "YouTube import cancelled.", statusNormal },
        { 0, "", "unchanged", statusNormal },
        { 1, "Downloading...", "Downloading...", statusNormal },
        { 1, "Downloading...", "Downloading...", statusNormal },                     // running repeats
        { 2, "downloaded", "Loading video asynchronously\xe2\x80\xa6", statusNormal },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.expected);
        // Resetting the status to "unchanged" before each step shows which steps write it.
        editor->setStatus ("unchanged", false);
        // Only the finished state (2) carries a file path.
        importer.publishStatus (step.state, step.message, step.state == 2 ? video.getFullPathName() : juce::String());
        tick();
        EXPECT_EQ (status(), juce::String::fromUTF8 (step.expected));
        EXPECT_EQ (statusColour().getARGB(), step.colour);
    }

    // The load started by step 2 finishes asynchronously after the loop.
    ASSERT_TRUE (pumpUntil ([this] { return access->videoPreview()->isVisible(); }));
    EXPECT_EQ (access->videoSourceFile(), video);
    EXPECT_EQ (status(), "Local video loaded into the reactive effects compositor.");
}

//==============================================================================
TEST_F (EditorActionsTest, DragAndDropAcceptsOneAudioOrVideoFile)
{
    struct Case
    {
        juce::StringArray files;
        bool accepted;
    };

    // Exactly one file whose extension, in any case, is a known audio or video type is accepted; a
    // .wav folder over a file with no extension is refused.
    const Case cases[] = {
        { { "/m/Track.WAV" }, true },
        { { "/m/Clip.MKV" }, true },
        { { "/m/a.mp3" }, true },
        { { "/m/a.m4a" }, true },
        { { "/m/a.mpeg" }, true },
        { { "/m/a.webm" }, true },
        { { "/m/a.wav", "/m/b.wav" }, false },
        { { "/m/notes.txt" }, false },
        { { "/m/noextension" }, false },
        { { "/m/folder.wav/noextension" }, false },
        { {}, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (editor->isInterestedInFileDrag (c.files), c.accepted) << c.files.joinIntoString (",");

    // Dropped: the upper-case extensions decide audio or video.
    const auto track = makeWav ("Track.WAV", 1.0);
    // The drop position plays no part in these checks.
    editor->filesDropped ({ track.getFullPathName() }, 10, 10);
    EXPECT_EQ (access->audioSourceFile(), track);
    EXPECT_EQ (status(), juce::String::fromUTF8 ("Audio selected \xe2\x80\x94 standalone playback is loading asynchronously."));

    const auto clip = makeVideo ("Clip.MKV");
    editor->filesDropped ({ clip.getFullPathName() }, 10, 10);
    EXPECT_EQ (status(), juce::String::fromUTF8 ("Loading video asynchronously\xe2\x80\xa6"));
    ASSERT_TRUE (pumpUntil ([this] { return access->videoPreview()->isVisible(); }));
    // The source info shows the kind, the file name and the video's pixel size.
    EXPECT_EQ (access->sourceInfoLabel().getText(), juce::String::fromUTF8 ("LOCAL VIDEO\nClip.MKV\n160 \xc3\x97 90"));

    // Refused drops change nothing.
    editor->setStatus ("unchanged", false);
    // Two files at once and a text file are both refused.
    editor->filesDropped ({ track.getFullPathName(), clip.getFullPathName() }, 0, 0);
    editor->filesDropped ({ home->file ("notes.txt").getFullPathName() }, 0, 0);
    EXPECT_EQ (status(), "unchanged");
}

TEST_F (EditorActionsTest, AudioFilesGoodAndBad)
{
    const auto good = makeWav ("Master.wav", 2.0);
    editor->loadAudioFile (good);
    // The info is set at once from the file's length, before the playback clip has finished
    // decoding.
    EXPECT_EQ (access->sourceInfoLabel().getText(), "MASTER AUDIO\nMaster.wav\n2.0 seconds");
    EXPECT_EQ (status(), juce::String::fromUTF8 ("Audio selected \xe2\x80\x94 standalone playback is loading asynchronously."));

    // Once the decoded clip is in place, the notice shows once.
    ASSERT_TRUE (pumpUntil ([this] { return processor->hasStandaloneAudio(); }));
    tick();
    EXPECT_EQ (status(), "Standalone master audio is playing and driving the visual timeline.");
    editor->setStatus ("unchanged", false);
    // A second tick does not repeat the notice.
    tick();
    EXPECT_EQ (status(), "unchanged");

    // A file no reader can open leaves everything as it was.
    const auto bad = home->file ("Broken.wav");
    ASSERT_TRUE (bad.replaceWithText ("this is not audio"));
    editor->loadAudioFile (bad);
    EXPECT_EQ (status(), "The selected audio source could not be decoded.");
    EXPECT_EQ (statusColour().getARGB(), statusError);
    EXPECT_EQ (access->audioSourceFile(), good);
    EXPECT_EQ (access->sourceInfoLabel().getText(), "MASTER AUDIO\nMaster.wav\n2.0 seconds");

    // The export buttons follow the file's existence.
    tick();
    EXPECT_TRUE (access->exportAllButton().isEnabled());
    // Moving the file away and back shows that each tick checks the buttons against the disk.
    ASSERT_TRUE (good.moveFileTo (home->file ("elsewhere.wav")));
    tick();
    EXPECT_FALSE (access->exportAllButton().isEnabled());
    EXPECT_FALSE (access->recordButton().isEnabled());
    ASSERT_TRUE (home->file ("elsewhere.wav").moveFileTo (good));
    tick();
    EXPECT_TRUE (access->recordButton().isEnabled());
}

TEST_F (PluginEditorActionsTest, InThePluginAnAudioFileIsAnExportSource)
{
    const auto song = makeWav ("Song.wav", 1.0);
    // Before any file is loaded the plug-in has no export source.
    tick();
    EXPECT_FALSE (access->exportSelectedButton().isEnabled());

    editor->loadAudioFile (song);
    EXPECT_EQ (status(), "Audio selected for export. Master-audio playback is available in the standalone application; "
                         "the VST3 analyzes its host input.");
    EXPECT_EQ (statusColour().getARGB(), statusNormal);
    EXPECT_EQ (access->sourceInfoLabel().getText(), "MASTER AUDIO\nSong.wav\n1.0 seconds");

    // The tick enables export but leaves the status as it was.
    tick();
    EXPECT_TRUE (access->exportSelectedButton().isEnabled());
    EXPECT_EQ (status(), "Audio selected for export. Master-audio playback is available in the standalone application; "
                         "the VST3 analyzes its host input.");
}

TEST_F (EditorActionsTest, VideoFilesGoodAndBad)
{
    const auto first = makeVideo ("First.mp4", 320, 180);
    loadVideo (first);
    EXPECT_EQ (status(), "Local video loaded into the reactive effects compositor.");
    EXPECT_EQ (access->sourceInfoLabel().getText(), juce::String::fromUTF8 ("LOCAL VIDEO\nFirst.mp4\n320 \xc3\x97 180"));
    // A loaded video hides the main preview and shows the effects overlay.
    EXPECT_FALSE (access->mainPreview()->isVisible());
    EXPECT_TRUE (access->effectsOverlay()->isVisible());

    // The overlay receives every tick's state while it shows.
    access->effectsOverlay()->frameState.sceneId = 12345;
    tick();
    EXPECT_EQ (access->effectsOverlay()->frameState.sceneId, access->cachedFrameState().sceneId);

    const auto bad = home->file ("Broken.mp4");
    ASSERT_TRUE (bad.replaceWithText ("not a video"));
    editor->loadVideoSource (bad);
    ASSERT_TRUE (pumpUntil ([this] { return access->statusIsError(); }));
    EXPECT_TRUE (status().startsWith ("Video load failed: ")) << status();
    // A failed load keeps the earlier video file and its preview showing.
    EXPECT_EQ (access->videoSourceFile(), first);
    EXPECT_TRUE (access->videoPreview()->isVisible());
}

TEST_F (EditorActionsTest, SessionsSaveAndOpen)
{
    processor->applyDirectorPrompt ("city lights", "");
    const auto saved = processor->getPlanSnapshot();

    // A name without the extension gets it.
    editor->saveChosenSession (home->file ("Night Drive"));
    EXPECT_EQ (status(), "Visual session saved.");
    const auto written = home->file ("Night Drive.auralumen");
    ASSERT_TRUE (written.existsAsFile());

    editor->saveChosenSession (home->file ("Night Drive.txt"));
    EXPECT_TRUE (home->file ("Night Drive.auralumen").existsAsFile());
    EXPECT_FALSE (home->file ("Night Drive.txt").exists());

    click (access->makeVisualButton());
    ASSERT_NE (processor->getPlanSnapshot().sessionId, saved.sessionId);

    editor->loadChosenSession (written);
    EXPECT_EQ (status(), "Visual session loaded.");
    EXPECT_EQ (processor->getPlanSnapshot().sessionId, saved.sessionId);
    // Loading restores the saved session and its seed, and the next seed is one step past it.
    EXPECT_EQ (processor->getNextSeed(), saved.seed + 0x9E3779B97F4A7C15ull);
    tick();
    EXPECT_EQ (access->mainPromptEditor().getText(), "city lights");

    // Unreadable sessions report the reader's sentence in red.
    const auto broken = home->file ("Broken.auralumen");
    // An unclosed tag fails XML parsing. The reader's message is shown, and the plan keeps the
    // session loaded before.
    ASSERT_TRUE (broken.replaceWithText ("<VisualSession"));
    editor->loadChosenSession (broken);
    EXPECT_EQ (statusColour().getARGB(), statusError);
    EXPECT_EQ (status(), "The selected session file is not valid XML.");
    EXPECT_EQ (processor->getPlanSnapshot().sessionId, saved.sessionId);

    // A parent folder that does not exist makes the save fail, and the failure is reported in red.
    editor->saveChosenSession (home->file ("missing folder").getChildFile ("x.auralumen"));
    EXPECT_EQ (statusColour().getARGB(), statusError);
}

TEST_F (EditorActionsTest, SavingNeverReplacesAnotherSessionWithoutAsking)
{
    const auto existing = home->file ("Night Drive.auralumen");
    ASSERT_TRUE (existing.replaceWithText ("precious"));

    // The dialog asked about "Night Drive", but the session would go to "Night Drive.auralumen".
    editor->saveChosenSession (home->file ("Night Drive"));
    // The question comes as an asynchronous alert, so the test waits for a modal component to
    // appear.
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getNumButtons(), 2);

    // Cancelling leaves the existing file's contents untouched.
    alert->triggerButtonClick ("CANCEL");
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_EQ (existing.loadFileAsString(), "precious");
    EXPECT_EQ (status(), "The visual session was not saved.");

    editor->saveChosenSession (home->file ("Night Drive"));
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (alert, nullptr);
    alert->triggerButtonClick ("REPLACE");
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_EQ (status(), "Visual session saved.");
    // The replaced file now holds the saved session as XML.
    EXPECT_TRUE (existing.loadFileAsString().startsWith ("<?xml"));

    // The chosen file itself was confirmed in the dialog: no second question.
    editor->saveChosenSession (existing);
    // Pumping the queue gives any dialog a chance to appear before the check that none did.
    ASSERT_TRUE (pumpQueued());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (status(), "Visual session saved.");
}

TEST_F (EditorActionsTest, OutputWindowOpensFullScreenAndComesBack)
{
    click (access->fullscreenButton());
    auto* window = access->outputWindow().get();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isFullScreen());
    // The output label is refreshed on the next tick, not by the click.
    tick();
    EXPECT_EQ (access->outputLabel().getText(), "OUTPUT ON");

    // Closing hides the window; the next click shows the same object again instead of creating a
    // new one.
    window->closeButtonPressed();
    tick();
    EXPECT_EQ (access->outputLabel().getText(), "PREVIEW");

    click (access->fullscreenButton());
    EXPECT_EQ (access->outputWindow().get(), window);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isFullScreen());
}

TEST_F (EditorActionsTest, WithSpoutOnTheOutputLabelShowsTheSpoutSendersState)
{
    click (access->fullscreenButton());
    ASSERT_NE (access->outputWindow().get(), nullptr);
    ASSERT_TRUE (access->outputWindow()->isVisible());

    // The first click turns sharing on, and the tick copies the renderer's status into the output
    // label.
    click (access->spoutToggle());
    tick();
    EXPECT_EQ (access->outputLabel().getText(), access->mainPreview()->getRenderer().getSpoutStatus());
    click (access->spoutToggle());
    // Turning it off sets the renderer's status straight away, without a tick.
    EXPECT_EQ (access->mainPreview()->getRenderer().getSpoutStatus(), "SPOUT OFF");
}

//==============================================================================
TEST_F (EditorActionsTest, ExportRefusals)
{
    // Without a track the export buttons are off. A track whose file has gone since it was
    // loaded is refused when its button is clicked.
    tick();
    EXPECT_FALSE (access->exportSelectedButton().isEnabled());

    const auto song = makeWav ("Song.wav", 0.5);
    editor->loadAudioFile (song);
    tick();
    ASSERT_TRUE (access->exportSelectedButton().isEnabled());

    const auto moved = song.getSiblingFile ("Moved.wav");
    ASSERT_TRUE (song.moveFileTo (moved));
    // The file moved away after the button was enabled, so the click itself must notice it is
    // gone.
    click (access->exportSelectedButton());
    EXPECT_EQ (status(), "Load or drag a mastered audio file before exporting.");
    EXPECT_EQ (statusColour().getARGB(), statusError);
    // The file is moved back for the rest of the test.
    ASSERT_TRUE (moved.moveFileTo (song));

    const auto folder = exportFolder ("exports");

    for (auto& toggle : access->targetToggles())
        toggle.setToggleState (false, juce::dontSendNotification);

    // Every target toggle is off and all three flags are false.
    editor->queueSocialExports (folder, false, false, false);
    EXPECT_EQ (status(), "Select at least one export target.");
    EXPECT_EQ (statusColour().getARGB(), statusError);

    // A cancelled dialog or a file in place of a folder shows nothing.
    editor->setStatus ("unchanged", false);
    // Passing the song file as the folder, or an empty File, returns without writing any status.
    editor->queueSocialExports (song, true, false, false);
    editor->queueSocialExports ({}, true, false, false);
    EXPECT_EQ (status(), "unchanged");
}

TEST_F (EditorActionsTest, ExportsRunFromTheWindowAndEachReportsItsEnd)
{
    // The spaces and brackets in this name are reduced in the output name, which becomes
    // My_Song_Final_Mix_YOUTUBE_16x9.mp4.
    const auto song = makeWav ("My Song (Final Mix).wav", 0.4);
    editor->loadAudioFile (song);
    ASSERT_TRUE (pumpUntil ([this] { return processor->hasStandaloneAudio(); }));

    const auto first = exportFolder ("first");
    editor->queueSocialExports (first, false, false, true);
    EXPECT_EQ (status(), "Social export queue started.");

    // While running the buttons are off; a second queue is refused.
    tick();
    EXPECT_FALSE (access->exportAllButton().isEnabled());
    // Clicking the disabled button starts no second queue.
    click (access->exportAllButton());
    waitForExports();
    tick();
    EXPECT_EQ (status(), "All selected social exports completed.");
    EXPECT_TRUE (access->exportAllButton().isEnabled());

    const auto output = first.getChildFile ("My_Song_Final_Mix_YOUTUBE_16x9.mp4");
    ASSERT_TRUE (output.existsAsFile());
    const auto probed = mftest::probe (output);
    // probe reads the streams back from the written file: H.264 video and AAC audio.
    EXPECT_EQ (mftest::probedStream (probed, "video")["codec_name"].toString(), "h264");
    EXPECT_EQ (mftest::probedStream (probed, "audio")["codec_name"].toString(), "aac");

    // A second queue that ends before any tick sees it running is still reported.
    const auto second = exportFolder ("second");
    editor->queueSocialExports (second, false, false, true);
    EXPECT_EQ (status(), "Social export queue started.");
    // Sleeps without ticking, so no tick sees this queue running before it ends.
    while (editor->getExporter().isRunning())
        juce::Thread::sleep (5);
    tick();
    EXPECT_EQ (status(), "All selected social exports completed.");

    // The same queue again would replace a file: refused.
    editor->queueSocialExports (second, false, false, true);
    // The refusal names the first file that would be replaced, in red.
    EXPECT_EQ (status(), "An export file already exists: " + second.getChildFile ("My_Song_Final_Mix_YOUTUBE_16x9.mp4").getFullPathName());
    EXPECT_EQ (statusColour().getARGB(), statusError);
}

TEST_F (EditorActionsTest, DownloadsRunFromTheWindowAndEachLoadsItsVideo)
{
    const auto bin = home->file ("bin");
    ASSERT_TRUE (bin.createDirectory().wasOk());
    const auto source = makeVideo ("source.mp4");

    // A stand-in downloader that saves a real video where it is told to and names it.
    const auto downloader = bin.getChildFile ("yt-dlp");
    // The script copies the source clip into the folder given as its ninth argument, under a
    // random name, and prints that path after a marker prefix.
    ASSERT_TRUE (downloader.replaceWithText ("#!/bin/bash\n"
                                             "file=\"$9/Clip $RANDOM.mp4\"\n"
                                             "cp '" + source.getFullPathName() + "' \"$file\"\n"
                                             "printf '__AURALUMEN_FILE__%s\\n' \"$file\"\n",
                                             false, false, nullptr));
    ASSERT_TRUE (downloader.setExecutePermission (true));
    // Putting bin first in PATH makes this script the yt-dlp found by name.
    const auto path = bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH"));
    ScopedEnvironment pathVariable ("PATH", path.toRawUTF8());

    // A refused address.
    access->videoUrlEditor().setText ("http://www.youtube.com/watch?v=abc");
    click (access->downloadButton());
    EXPECT_EQ (statusColour().getARGB(), statusError);

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        access->videoUrlEditor().setText ("https://youtu.be/abc");
        click (access->downloadButton());
        // The status names the download folder returned by getDownloadFolder().
        EXPECT_EQ (status(), "Downloading authorized YouTube source to " + AuralumenAudioProcessorEditor::getDownloadFolder().getFullPathName());

        // The download ends before the next tick.
        while (editor->getImporter().isRunning())
            juce::Thread::sleep (5);

        // Hiding the preview lets the wait below see this run's video appear, even on the second
        // run.
        access->videoPreview()->setVisible (false);
        tick();
        EXPECT_EQ (status(), juce::String::fromUTF8 ("Loading video asynchronously\xe2\x80\xa6"));
        ASSERT_TRUE (pumpUntil ([this] { return access->videoPreview()->isVisible(); }));
        // The loaded video lies under the home folder's Videos/Auralumen Downloads.
        EXPECT_TRUE (access->videoSourceFile().isAChildOf (home->folder.getChildFile ("Videos").getChildFile ("Auralumen Downloads")));
    }
}
