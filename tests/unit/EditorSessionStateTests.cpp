// What the window leaves of the plug-in's state: building it (also off the message thread, as
// the VST3 wrapper on Linux builds it), showing, hiding and closing it, restoring a state while
// it is open, and the style box coming back to the plan's own style. LOCK SCENE acts on the
// scene that the picture shows, and the toggle shows that scene's lock.

#include "EditorTestSupport.h"
#include "StateChangeCounter.h"

#include "editor/FrameStateBuilder.h"
#include "engine/PluginState.h"
#include "engine/SessionFile.h"

#include <atomic>

using namespace auralumen;
using namespace auralumen::test;

namespace
{
const juce::String readyMessage = juce::String::fromUTF8 ("READY \xe2\x80\x94 press MAKE IT VISUAL");

/** Runs the message loop until everything posted so far has been delivered (the attachments'
    first values among it): a message posted now arrives after all of them. */
bool deliverPostedMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    return pumpUntil ([delivered] { return delivered->load(); });
}

const Scene* sceneWithIdentity (const VisualSession& session, std::uint64_t identity)
{
    for (const auto& scene : session.scenes)
        if (scene.identity == identity)
            return &scene;

    return nullptr;
}

std::vector<std::uint64_t> lockedScenes (const VisualSession& session)
{
    std::vector<std::uint64_t> identities;

    for (const auto& scene : session.scenes)
        if (scene.locked)
            identities.push_back (scene.identity);

    return identities;
}

class EditorSessionStateTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        closeWindow();   // each test opens the window the way it needs
    }

    void openWindow()
    {
        editor = std::make_unique<AuralumenAudioProcessorEditor> (*processor);
        access = std::make_unique<EditorTestAccess> (*editor);
    }

    void closeWindow()
    {
        access.reset();
        editor.reset();
    }

    /** A session unlike a new processor's: a prompt applied (which chose CYBERPUNK), regenerated,
        one scene locked, and the style parameter moved on since, as a host's automation moves it
        while the window is closed. */
    void makeALivedInSession()
    {
        processor->applyDirectorPrompt ("neon rain over a harbour", "no text");
        processor->regeneratePlan();
        processor->setSceneLockAt (20.0, true);

        auto* style = processor->getParameters().getParameter ("style");
        style->setValueNotifyingHost (style->convertTo0to1 (5.0f));
        processor->getParameters().getParameter ("chaos")->setValueNotifyingHost (0.9f);

        ASSERT_EQ (processor->getPlanStyle(), "CYBERPUNK");
        ASSERT_NE (processor->getCurrentStyleName(), "CYBERPUNK");
        ASSERT_EQ (lockedScenes (processor->getPlanSnapshot()).size(), 1u);
    }
};
}

//==============================================================================
TEST_F (EditorSessionStateTest, BuildingShowingHidingAndClosingTheWindowChangeNoState)
{
    makeALivedInSession();
    const auto saved = savedState();
    const auto revision = processor->getPlanRevision();
    auralumen::testing::StateChangeCounter host;
    processor->addListener (&host);

    struct Step
    {
        const char* what;
        std::function<bool()> run;
    };

    const Step steps[] = {
        { "built off the message thread, its first values delivered later",
          [this] { return runOffTheMessageThread ([this] { openWindow(); }) && deliverPostedMessages(); } },
        { "shown and ticking",
          [this] { showWindow(); return pumpUntil ([this] { return access->fpsLabel().getText().isNotEmpty(); }); } },
        { "hidden",
          [this] { editor->setVisible (false); editor->removeFromDesktop(); return deliverPostedMessages(); } },
        { "deleted off the message thread",
          [this] { return runOffTheMessageThread ([this] { closeWindow(); }) && deliverPostedMessages(); } },
        { "built again on the message thread",
          [this] { openWindow(); return deliverPostedMessages(); } },
        { "shown again and ticking",
          [this] { showWindow(); return pumpUntil ([this] { return access->fpsLabel().getText().isNotEmpty(); }); } },
        { "closed", [this] { closeWindow(); return deliverPostedMessages(); } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        ASSERT_TRUE (step.run());
        EXPECT_EQ (savedState(), saved);
        EXPECT_EQ (processor->getPlanRevision(), revision);
        EXPECT_EQ (host.stateChanges.load(), 0) << "the host was told of a change";

        if (editor != nullptr)
        {
            EXPECT_EQ (status(), readyMessage);
            EXPECT_EQ (access->styleBox().getSelectedItemIndex(), 5);
            EXPECT_TRUE (access->autoDirectorToggle().getToggleState());
        }
    }

    processor->removeListener (&host);
}

TEST_F (EditorSessionStateTest, RestoringAStateWhileTheWindowIsOpenGivesExactlyThatState)
{
    makeALivedInSession();
    const auto saved = savedState();

    // The saved plan's style (CYBERPUNK, from a prompt) differs from the saved style parameter, so
    // a box that made a plan when it follows the restored style would replace the restored plan.
    for (const auto& [builtOffTheMessageThread, restoredOnTheHostsThread] : { std::pair { false, false }, { true, false },
                                                                             { false, true }, { true, true } })
    {
        SCOPED_TRACE (builtOffTheMessageThread ? "window built off the message thread" : "window built on it");
        SCOPED_TRACE (restoredOnTheHostsThread ? "restored on a thread of the host's" : "restored on the message thread");

        // The window open on another session: a new plan in the default style.
        processor->getParameters().getParameter ("style")->setValueNotifyingHost (0.0f);
        processor->newPlan();
        ASSERT_NE (savedState(), saved);

        if (builtOffTheMessageThread)
            ASSERT_TRUE (runOffTheMessageThread ([this] { openWindow(); }));
        else
            openWindow();

        ASSERT_TRUE (deliverPostedMessages());
        editor->setStatus ("before the restore", false);
        auralumen::testing::StateChangeCounter host;
        processor->addListener (&host);

        const auto restore = [this, &saved] { processor->setStateInformation (saved.getData(), (int) saved.getSize()); };

        if (restoredOnTheHostsThread)
            std::thread (restore).join();
        else
            restore();

        ASSERT_TRUE (pumpUntil ([this] { return access->styleBox().getSelectedItemIndex() == 5; })) << "the box follows the restored style";
        ASSERT_TRUE (deliverPostedMessages());
        tick();

        EXPECT_EQ (savedState(), saved);
        EXPECT_EQ (access->styleBox().getSelectedItemIndex(), 5) << "the box follows the restored style";
        EXPECT_EQ (status(), "before the restore");
        EXPECT_EQ (host.stateChanges.load(), 0) << "the host was told of a change";
        processor->removeListener (&host);
        closeWindow();
    }
}

TEST_F (EditorSessionStateTest, ChoosingTheStyleThePlanWasMadeForKeepsThePlan)
{
    // A session file made in the DREAM style, opened while the style parameter is AUTO.
    TempFolder work ("auralumen-editor-style");
    const auto file = work.file ("Dream.auralumen");
    {
        AuralumenAudioProcessor maker;
        auto* style = maker.getParameters().getParameter ("style");
        style->setValueNotifyingHost (style->convertTo0to1 ((float) AuralumenAudioProcessor::getStyleNames().indexOf ("DREAM")));
        maker.newPlan();
        ASSERT_TRUE (maker.saveSessionFile (file).wasOk());
    }

    ASSERT_TRUE (processor->loadSessionFile (file).wasOk());
    openWindow();
    ASSERT_TRUE (deliverPostedMessages());
    editor->setStatus ("x", false);

    struct Case
    {
        const char* style;
        bool makesAPlan;
    };

    const Case cases[] = { { "DREAM", false }, { "DARK", true }, { "DREAM", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.style);
        const auto revision = processor->getPlanRevision();
        const auto seed = processor->getNextSeed();
        editor->setStatus ("x", false);

        // The user's choice.
        access->styleBox().setSelectedItemIndex (AuralumenAudioProcessor::getStyleNames().indexOf (c.style), juce::sendNotificationSync);

        EXPECT_EQ (processor->getCurrentStyleName(), c.style);
        EXPECT_EQ (processor->getPlanStyle(), c.style);
        EXPECT_EQ (processor->getPlanRevision(), revision + (c.makesAPlan ? 1u : 0u));
        EXPECT_EQ (processor->getNextSeed(), seed + (c.makesAPlan ? 0x9E3779B97F4A7C15ull : 0u));
        EXPECT_EQ (status(), c.makesAPlan ? genreMessage : "x");
    }
}

TEST_F (EditorSessionStateTest, LockSceneLocksTheSceneOnScreen)
{
    openWindow();
    ASSERT_TRUE (deliverPostedMessages());
    editor->stopTimer();   // each case ticks when it wants the picture to move on

    struct Case
    {
        const char* what;
        std::optional<double> beat;
    };

    const Case cases[] = {
        { "inside the plan", 20.0 },
        { "past the plan's end", 140.0 },
        { "without a transport, the picture following the clock", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor->newPlan();

        if (c.beat.has_value())
        {
            processBlockAt (c.beat);
        }
        else
        {
            // A host stopped far from where the clock stands and then went away: its last
            // position lies in another scene than the picture's.
            processBlockAt (frameClockSeconds() * 2.0 + 64.0);
            processBlockAt (std::nullopt);
        }

        tick();
        const auto plan = processor->getPlanSnapshot();
        const auto shown = access->cachedFrameState().sceneId;
        ASSERT_NE (sceneWithIdentity (plan, shown), nullptr) << "the picture shows a scene of the plan";

        if (c.beat.has_value())
            EXPECT_EQ (shown, findSceneAt (plan, wrapBeatIntoPlan (*c.beat, plan.durationBeats))->identity);
        else
            ASSERT_NE (shown, findSceneAt (plan, wrapBeatIntoPlan (processor->getTransportSnapshot().ppqPosition,
                                                                   plan.durationBeats))->identity);

        ASSERT_FALSE (access->lockSceneToggle().getToggleState());
        access->lockSceneToggle().triggerClick();
        ASSERT_TRUE (pumpUntil ([this] { return lockedScenes (processor->getPlanSnapshot()).size() == 1; }));
        EXPECT_EQ (lockedScenes (processor->getPlanSnapshot()), std::vector<std::uint64_t> { shown });

        // The toggle reads the lock back, and what the window saves holds it.
        access->lockSceneToggle().setToggleState (false, juce::dontSendNotification);
        tick();
        EXPECT_TRUE (access->lockSceneToggle().getToggleState());

        const auto sessionFile = home->file ("locked.auralumen");
        editor->setStatus ({}, false);
        editor->saveChosenSession (sessionFile);
        ASSERT_TRUE (pumpUntil ([this] { return status() == "Visual session saved."; }));
        juce::String error;
        const auto savedSession = readSessionFile (sessionFile, error);
        ASSERT_TRUE (savedSession.has_value()) << error;
        EXPECT_EQ (lockedScenes (*savedSession), std::vector<std::uint64_t> { shown });

        const auto state = savedState();
        const auto restored = sessionFromValueTree (readStateTree (state.getData(), (int) state.getSize(), "AURALUMEN_STATE")
                                                        .getChildWithName ("VisualSession"));
        ASSERT_TRUE (restored.has_value());
        EXPECT_EQ (lockedScenes (*restored), std::vector<std::uint64_t> { shown });

        // Clicked again, it unlocks that scene.
        access->lockSceneToggle().triggerClick();
        ASSERT_TRUE (pumpUntil ([this] { return lockedScenes (processor->getPlanSnapshot()).empty(); }));
        tick();
        EXPECT_FALSE (access->lockSceneToggle().getToggleState());
        sessionFile.deleteFile();
    }
}

TEST_F (EditorSessionStateTest, TheToggleShowsTheLockOfTheSceneOnScreen)
{
    openWindow();
    ASSERT_TRUE (deliverPostedMessages());
    editor->stopTimer();

    const auto plan = processor->getPlanSnapshot();
    ASSERT_GE (plan.scenes.size(), 2u);
    const auto& first = plan.scenes[0];
    const auto& second = plan.scenes[1];

    processBlockAt (first.startBeat);
    tick();
    access->lockSceneToggle().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return ! lockedScenes (processor->getPlanSnapshot()).empty(); }));
    tick();
    ASSERT_TRUE (access->lockSceneToggle().getToggleState());

    // The picture moves into the next scene, which is not locked: the toggle says so, and a
    // click locks that scene rather than unlocking the first one.
    processBlockAt (second.startBeat);
    tick();
    EXPECT_FALSE (access->lockSceneToggle().getToggleState());
    access->lockSceneToggle().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return lockedScenes (processor->getPlanSnapshot()).size() == 2; }));
    EXPECT_EQ (lockedScenes (processor->getPlanSnapshot()), (std::vector<std::uint64_t> { first.identity, second.identity }));

    // Back in the first scene, the toggle shows its lock again.
    access->lockSceneToggle().setToggleState (false, juce::dontSendNotification);
    processBlockAt (first.startBeat);
    tick();
    EXPECT_TRUE (access->lockSceneToggle().getToggleState());
}
