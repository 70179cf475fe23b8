/*
 * Tests how the processor manages its visual plan: new plans, regeneration, director prompts,
 * session files and per-scene locks, each checked against the plan snapshot, the next seed and the
 * plan revision. A fixture gives one processor a fixed play head and a temporary folder, and
 * `moveTo` runs a block so the processor takes up a beat that the scene-lock calls then use.
 * Expected plans are rebuilt with `buildDirectorPlan` or `regeneratePlanKeepingLocks` from the
 * seed the processor was about to use. The next seed moves on by `G` each time a plan is generated
 * from it, and a loaded session sets it to that session's seed plus `G`. The last test runs a
 * sequence of actions on one processor and counts how often each one reports a state change to a
 * listener.
 */
#include "engine/AuralumenAudioProcessor.h"
#include "StateChangeCounter.h"
#include "TestTempFolder.h"
#include "engine/CreativeDirection.h"
#include "engine/Director.h"
#include "engine/SessionFile.h"

#include <gtest/gtest.h>

using namespace auralumen;

namespace
{
    // The step by which the tests expect `getNextSeed` to advance after each plan generated from
    // the counter.
    constexpr std::uint64_t G = director::goldenGamma;

    // Play head that always reports playing at a settable quarter-note position, so a test decides
    // the beat that `processBlock` sees.
    struct FixedPlayHead : juce::AudioPlayHead
    {
        // Written by `moveTo` before each block; no other member of the position is set.
        double ppq = 0.0;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            info.setPpqPosition (ppq);
            return info;
        }
    };

    // Listener that counts only gesture begins and ends; the prompt test expects exactly one pair
    // around its style change.
    struct GestureCounter : juce::AudioProcessorListener
    {
        int begins = 0, ends = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    };

    class PlanFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A folder unique to this run, so session files written by one test never meet
            // another's.
            folder = auralumen::test::makeUniqueTempFolder ("AuralumenPlanTests");
            ASSERT_TRUE (folder.isDirectory());
            // The play head is attached before `prepareToPlay`; 64 samples per block matches the
            // buffer that `moveTo` builds.
            processor.setPlayHead (&playHead);
            processor.prepareToPlay (48000.0, 64);
        }

        void TearDown() override
        {
            // Members are destroyed in reverse order, so `playHead` goes before `processor`;
            // detaching here stops the processor from holding a pointer to a destroyed play head.
            processor.setPlayHead (nullptr);
            folder.deleteRecursively();
        }

        // Runs one block so that the processor takes the play head's position.
        void moveTo (double beat)
        {
            // Set first, because the processor only reads the play head while it processes a
            // block.
            playHead.ppq = beat;
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            // A failed `ASSERT` here only returns from this helper; the calling test carries on.
            ASSERT_EQ (processor.getTransportSnapshot().ppqPosition, beat);
        }

        void setParameter (const char* id, float plainValue)
        {
            // The pointer is dereferenced without a check, so `id` must name an existing
            // parameter.
            auto* p = processor.getParameters().getParameter (id);
            // The value is given in the parameter's own range and converted to the normalised 0..1
            // form, then set the way a host edit would set it.
            p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        }

        // Installs a plan of two 8-beat scenes over 16 beats through a session file.
        void loadTwoScenes()
        {
            const auto file = folder.getChildFile ("two.auralumen");
            // The seed is written in `u64:` hex, so the plan's seed is 0x77; the file's style and
            // intensity are expected to be overridden by the current parameters.
            ASSERT_TRUE (file.replaceWithText ("<VisualSession schemaVersion=\"2\" seed=\"u64:77\" durationBeats=\"16\" "
                                               "style=\"HORROR\" intensity=\"0.1\" mainPrompt=\"from file\">"
                                               "<Scene identity=\"u64:1\" startBeat=\"0\" durationBeats=\"8\"/>"
                                               "<Scene identity=\"u64:2\" startBeat=\"8\" durationBeats=\"8\"/>"
                                               "</VisualSession>"));
            ASSERT_TRUE (processor.loadSessionFile (file).wasOk());
        }

        // One flag per scene in plan order, e.g. `{ false, true }` when only the second of the two
        // scenes is locked.
        std::vector<bool> lockedFlags() const
        {
            std::vector<bool> flags;
            for (const auto& s : processor.getPlanSnapshot().scenes)
                flags.push_back (s.locked);
            return flags;
        }

        // Declared first, so it outlives the play head it points to.
        AuralumenAudioProcessor processor;
        FixedPlayHead playHead;
        juce::File folder;
    };
}

// A new processor's next seed equals the initial plan's seed, so the first `newPlan` rebuilds the
// same plan and only the second uses a new seed.
TEST_F (PlanFixture, NewProcessorHoldsTheInitialPlanAndTheFirstNewPlanRepeatsIt)
{
    const auto initial = processor.getPlanSnapshot();
    EXPECT_EQ (initial.seed, 0x415552414C554D45ull);
    EXPECT_EQ (initial.durationBeats, 128.0);
    // The controls are the parameters' defaults as the parameters hold them.
    EXPECT_EQ (initial, buildDirectorPlan (0x415552414C554D45ull, 128.0, processor.getVisualControls(), "AUTO"));
    // The plan made during construction does not count as a revision.
    EXPECT_EQ (processor.getPlanRevision(), 0u);
    EXPECT_EQ (processor.getNextSeed(), 0x415552414C554D45ull);

    processor.newPlan();
    EXPECT_EQ (processor.getPlanSnapshot(), initial);
    EXPECT_EQ (processor.getPlanRevision(), 1u);
    // The counter is consumed by the first `newPlan`: initial seed plus `G`.
    EXPECT_EQ (processor.getNextSeed(), 0x415552414C554D45ull + G);

    processor.newPlan();
    // With the seed at initial plus `G`, the session identity differs from the initial one.
    EXPECT_NE (processor.getPlanSnapshot().sessionId, initial.sessionId);
    EXPECT_EQ (processor.getPlanSnapshot().seed, 0x415552414C554D45ull + G);
    EXPECT_EQ (processor.getPlanRevision(), 2u);
}

TEST_F (PlanFixture, NewPlanUsesTheCurrentControlsAndStyle)
{
    // Set before the plan is made, so the generated plan must pick up both the cut rate and the
    // style.
    setParameter ("cut_rate", 0.9f);
    setParameter ("style", 18.0f);   // TECHNO

    // No plan has been generated from the counter yet, so this consumes the initial seed.
    processor.newPlan();
    const auto plan = processor.getPlanSnapshot();
    EXPECT_EQ (plan.style, "TECHNO");

    auto controls = processor.getVisualControls();
    // `controls` is read after the call, so it holds the values the plan was built from.
    EXPECT_EQ (plan, buildDirectorPlan (0x415552414C554D45ull, 128.0, controls, "TECHNO"));
}

TEST_F (PlanFixture, OpenedSessionShowsItsScenesWithTheCurrentParameters)
{
    // Changed before loading: the loaded snapshot has to show this value rather than anything from
    // the file.
    setParameter ("chaos", 0.9f);
    loadTwoScenes();

    const auto snapshot = processor.getPlanSnapshot();
    EXPECT_EQ (snapshot.seed, 0x77u);
    EXPECT_EQ (snapshot.scenes.size(), 2u);
    EXPECT_EQ (snapshot.mainPrompt, "from file");
    EXPECT_EQ (snapshot.style, "AUTO") << "the parameters, not the file, give the style";
    // The file says intensity 0.1, yet the snapshot holds the parameter's value.
    EXPECT_EQ (snapshot.controls.intensity, processor.getVisualControls().intensity);
    EXPECT_EQ (snapshot.controls.chaos, processor.getVisualControls().chaos);
    // Loading resets the counter from the file's seed: 0x77 plus `G`.
    EXPECT_EQ (processor.getNextSeed(), 0x77u + G);
    EXPECT_EQ (processor.getPlanRevision(), 1u);

    // A refused file changes nothing and reports the reader's sentence.
    const auto result = processor.loadSessionFile (folder.getChildFile ("missing.auralumen"));
    EXPECT_EQ (result.getErrorMessage(), "The selected session file does not exist.");
    // The counter, revision and snapshot below all equal their values from before the failed call.
    EXPECT_EQ (processor.getNextSeed(), 0x77u + G);
    EXPECT_EQ (processor.getPlanRevision(), 1u);
    EXPECT_EQ (processor.getPlanSnapshot(), snapshot);
}

TEST_F (PlanFixture, SavedSessionCarriesTheCurrentParameters)
{
    // Parameters changed after the load must still reach the saved file, along with the seed and
    // prompt taken from the loaded session.
    loadTwoScenes();
    setParameter ("motion", 0.25f);
    setParameter ("style", 19.0f);   // HOUSE

    const auto file = folder.getChildFile ("saved.auralumen");
    ASSERT_TRUE (processor.saveSessionFile (file).wasOk());

    juce::String error;
    // `error` is filled only when reading fails, and is shown if the assertion fails.
    const auto saved = readSessionFile (file, error);
    ASSERT_TRUE (saved.has_value()) << error;
    EXPECT_EQ (saved->style, "HOUSE");
    EXPECT_FLOAT_EQ (saved->controls.motion, 0.25f);
    EXPECT_EQ (saved->seed, 0x77u);
    EXPECT_EQ (saved->mainPrompt, "from file");
}

// The prompt installs a plan at revision 1, and beat 1 falls inside its first scene, which is then
// locked.
TEST_F (PlanFixture, RegenerationKeepsTheLockedSceneAndThePrompts)
{
    processor.applyDirectorPrompt ("sunset beach", "crowds");
    moveTo (1.0);
    processor.setSceneLockAtPlayhead (true);
    const auto before = processor.getPlanSnapshot();
    const auto seed = processor.getNextSeed();
    const auto revision = processor.getPlanRevision();

    processor.regeneratePlan();
    const auto after = processor.getPlanSnapshot();
    // Regeneration is expected to equal the library function given the locked plan and the seed
    // that was next, so locked scenes and both prompts survive.
    EXPECT_EQ (after, regeneratePlanKeepingLocks (before, seed));
    EXPECT_EQ (after.mainPrompt, "sunset beach");
    EXPECT_EQ (after.negativePrompt, "crowds");
    EXPECT_EQ (processor.getNextSeed(), seed + G);
    EXPECT_EQ (processor.getPlanRevision(), revision + 1);
}

// The prompt has surrounding whitespace and a keyword that selects a style.
TEST_F (PlanFixture, DirectorPromptChoosesTheStyleAndSeedsThePlan)
{
    GestureCounter gestures;
    processor.addListener (&gestures);

    processor.applyDirectorPrompt ("   neon skyline \n", "");

    processor.removeListener (&gestures);
    // The style change reaches listeners as one complete gesture.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (processor.getCurrentStyleName(), "CYBERPUNK");
    // This is the normalised parameter value, not the style index.
    EXPECT_FLOAT_EQ (processor.getParameters().getParameter ("style")->getValue(), 0.3f);

    const auto plan = processor.getPlanSnapshot();
    // The plan seed is the hash of the trimmed prompts XOR the current next seed, yet the counter
    // itself still advances by only `G`.
    auto expected = buildDirectorPlan (hashDirectorPrompts ("neon skyline", {}) ^ 0x415552414C554D45ull, 128.0,
                                       processor.getVisualControls(), "CYBERPUNK");
    expected.mainPrompt = "neon skyline";
    EXPECT_EQ (plan, expected);
    EXPECT_EQ (processor.getNextSeed(), 0x415552414C554D45ull + G);
    EXPECT_EQ (processor.getPlanRevision(), 1u);
}

TEST_F (PlanFixture, DirectorPromptWithoutKeywordLeavesTheStyle)
{
    // A style chosen beforehand stays when the prompt holds no keyword, and the plan takes it.
    setParameter ("style", 19.0f);   // HOUSE
    processor.applyDirectorPrompt ("sunset beach", "");
    EXPECT_EQ (processor.getCurrentStyleName(), "HOUSE");
    EXPECT_EQ (processor.getPlanSnapshot().style, "HOUSE");
}

TEST_F (PlanFixture, BlankMainPromptChangesNothing)
{
    const auto before = processor.getPlanSnapshot();
    // The main prompt is blank once trimmed, so even a negative prompt with style-like words
    // changes nothing.
    processor.applyDirectorPrompt (" \t\n ", "neon cyber dark");

    EXPECT_EQ (processor.getPlanSnapshot(), before);
    EXPECT_EQ (processor.getNextSeed(), 0x415552414C554D45ull);
    EXPECT_EQ (processor.getPlanRevision(), 0u);
    EXPECT_EQ (processor.getCurrentStyleName(), "AUTO");
}

TEST_F (PlanFixture, PromptsAreCutByCharactersNotBytes)
{
    // One character that takes two UTF-8 bytes, so byte-based truncation would keep only 2048 of
    // them.
    const auto e = juce::String::fromUTF8 ("\xc3\xa9");   // two bytes in UTF-8
    // 5000 and 3000 characters, above the limits the plan is expected to keep: 4096 for the main
    // prompt and 2048 for the negative prompt.
    processor.applyDirectorPrompt (juce::String::repeatedString (e, 5000), juce::String::repeatedString ("n", 3000));

    const auto plan = processor.getPlanSnapshot();
    EXPECT_EQ (plan.mainPrompt, juce::String::repeatedString (e, 4096));
    EXPECT_EQ (plan.negativePrompt.length(), 2048);
}

TEST_F (PlanFixture, SuggestionOfANewProcessor)
{
    // Expected text before any audio block has been processed.
    EXPECT_EQ (processor.describeAnalysisForPrompt(),
               "Slow atmospheric dreamscape, dark industrial contrast and textured shadows, "
               "silence pacing, music-synchronized virtual camera");
}

TEST_F (PlanFixture, SceneLockFollowsThePlayhead)
{
    loadTwoScenes();
    // One revision is added by each lock change below.
    auto revision = processor.getPlanRevision();

    // Beat 12 lies in the second scene, which covers beats 8 to 16.
    moveTo (12.0);
    EXPECT_FALSE (processor.isSceneLockedAtPlayhead());
    processor.setSceneLockAtPlayhead (true);
    EXPECT_EQ (lockedFlags(), (std::vector<bool> { false, true }));
    EXPECT_TRUE (processor.isSceneLockedAtPlayhead());
    EXPECT_EQ (processor.getPlanRevision(), ++revision);

    // A boundary belongs to the later scene; setting the same value still counts as a change.
    moveTo (8.0);
    processor.setSceneLockAtPlayhead (true);
    EXPECT_EQ (lockedFlags(), (std::vector<bool> { false, true }));
    EXPECT_EQ (processor.getPlanRevision(), ++revision);

    // Beat 0 is in the first scene, which was never locked.
    moveTo (0.0);
    EXPECT_FALSE (processor.isSceneLockedAtPlayhead());
}

TEST_F (PlanFixture, SceneLockAddressesTheSceneOnScreenPastThePlanEnd)
{
    // The frame shows the playhead folded into the plan, so the lock does the same:
    // beat 20 of a 16-beat plan shows, and locks, the first scene; beat 28 the second.
    loadTwoScenes();

    moveTo (20.0);
    processor.setSceneLockAtPlayhead (true);
    // Beat 20 folds to beat 4, inside the first scene covering 0 to 8.
    EXPECT_EQ (lockedFlags(), (std::vector<bool> { true, false }));
    EXPECT_TRUE (processor.isSceneLockedAtPlayhead());

    // Beat 28 folds to beat 12, in the second scene, which is not yet locked.
    moveTo (28.0);
    EXPECT_FALSE (processor.isSceneLockedAtPlayhead());
    processor.setSceneLockAtPlayhead (true);
    EXPECT_EQ (lockedFlags(), (std::vector<bool> { true, true }));

    moveTo (-3.0);   // before the start counts as beat 0
    processor.setSceneLockAtPlayhead (false);
    EXPECT_EQ (lockedFlags(), (std::vector<bool> { false, true }));
}

TEST_F (PlanFixture, EveryChangeOfTheStoredStateButARestoreTellsTheHost)
{
    loadTwoScenes();
    moveTo (12.0);

    // Captured at beat 12 with the two-scene plan, for the restore cases below.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // The same state without its plan: a restore makes one, which is still the host's own state.
    juce::MemoryBlock withoutPlan;
    {
        // The state blob is turned back into XML so the plan element can be removed and
        // re-encoded.
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        xml->deleteAllChildElementsWithTagName ("VisualSession");
        juce::AudioProcessor::copyXmlToBinary (*xml, withoutPlan);
    }

    const auto sessionFile = folder.getChildFile ("saved.auralumen");
    // Listener whose `stateChanges` counter is reset before each case.
    auralumen::testing::StateChangeCounter host;
    processor.addListener (&host);

    struct Case
    {
        // Label shown by `SCOPED_TRACE` when a case fails.
        const char* action;
        std::function<void()> run;
        // Number of state-change reports this action is expected to cause.
        int reports;
    };

    // Cases run in order on one processor, so each starts from the state the previous one left;
    // the second lock, for example, meets a scene that is already locked and is expected to report
    // nothing. Restores and saves are expected to report nothing.
    const Case cases[] = {
        { "new plan", [&] { processor.newPlan(); }, 1 },
        { "regenerated", [&] { processor.regeneratePlan(); }, 1 },
        { "prompt applied", [&] { processor.applyDirectorPrompt ("neon skyline", "no text"); }, 1 },
        { "blank prompt", [&] { processor.applyDirectorPrompt ("  ", "no text"); }, 0 },
        { "scene locked", [&] { processor.setSceneLockAtPlayhead (true); }, 1 },
        { "scene locked again", [&] { processor.setSceneLockAtPlayhead (true); }, 0 },
        { "scene unlocked", [&] { processor.setSceneLockAtPlayhead (false); }, 1 },
        { "session saved", [&] { ASSERT_TRUE (processor.saveSessionFile (sessionFile).wasOk()); }, 0 },
        { "session opened", [&] { ASSERT_TRUE (processor.loadSessionFile (sessionFile).wasOk()); }, 1 },
        { "missing session", [&] { EXPECT_FALSE (processor.loadSessionFile (folder.getChildFile ("none.auralumen")).wasOk()); }, 0 },
        { "state saved", [&] { juce::MemoryBlock block; processor.getStateInformation (block); }, 0 },
        { "state restored", [&] { processor.setStateInformation (saved.getData(), (int) saved.getSize()); }, 0 },
        { "state without a plan restored", [&] { processor.setStateInformation (withoutPlan.getData(), (int) withoutPlan.getSize()); }, 0 },
        { "unreadable state", [&] { processor.setStateInformation ("VC2!", 4); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.action);
        juce::MemoryBlock before;
        // Taken before the action, to compare with the state afterwards.
        processor.getStateInformation (before);
        host.stateChanges = 0;

        c.run();

        EXPECT_EQ (host.stateChanges, c.reports);

        // What the host is told of is what it stores.
        juce::MemoryBlock after;
        processor.getStateInformation (after);

        // Only actions that report must change the stored bytes; a silent action is not checked
        // here.
        if (c.reports > 0)
        {
            EXPECT_NE (after, before);
        }
    }

    processor.removeListener (&host);
}
