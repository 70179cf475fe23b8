/*
 * Pins down buildDirectorPlan and regeneratePlanKeepingLocks by their outputs. The cases cover a
 * worked seed-1 plan, seed 0 treated as seed 1, the clamping of requested lengths to maxPlanBeats,
 * and the base scene length set by cut rate and style. They also cover chaos deciding whether
 * scenes are doubled, style words choosing a family of scene kinds, and palettes offset by a style
 * hash. The regeneration tests expect a locked scene to be kept only when the fresh plan has a
 * slot of the same span, and the result to stay valid. startsOf and lengthsOf flatten a plan so
 * its timing compares as vectors.
 */
#include "engine/Director.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace auralumen;

namespace
{
    std::vector<double> startsOf (const VisualSession& s)
    {
        std::vector<double> v;
        for (const auto& scene : s.scenes)
            v.push_back (scene.startBeat);
        return v;
    }

    std::vector<double> lengthsOf (const VisualSession& s)
    {
        std::vector<double> v;
        for (const auto& scene : s.scenes)
            v.push_back (scene.durationBeats);
        return v;
    }

    // Default controls with only cutRate and chaos changed; these two values alone decide every
    // scene length in the tests below.
    VisualControls controlsWith (float cutRate, float chaos)
    {
        VisualControls c;
        c.cutRate = cutRate;
        c.chaos = chaos;
        return c;
    }
}

TEST (Director, SeedOnePlanMatchesTheWorkedExample)
{
    // Every constant below is the exact output for seed 1, so any change to the generator's
    // arithmetic or random sequence shows up here.
    const auto plan = buildDirectorPlan (1, 128.0, VisualControls(), "AUTO");

    EXPECT_EQ (plan.schemaVersion, 2);
    EXPECT_EQ (plan.seed, 1u);
    EXPECT_EQ (plan.sessionId, 0x910A2DEC89025CC1ull);
    EXPECT_EQ (plan.durationBeats, 128.0);
    EXPECT_EQ (plan.style, "AUTO");
    EXPECT_TRUE (plan.mainPrompt.isEmpty());
    EXPECT_TRUE (plan.negativePrompt.isEmpty());

    // Each start is the sum of the lengths before it: 0, 0+8=8, 8+16=24, and so on up to
    // 104+16=120, whose 8-beat scene ends at 128.
    EXPECT_EQ (startsOf (plan), (std::vector<double> { 0, 8, 24, 40, 48, 64, 72, 80, 96, 104, 120 }));
    EXPECT_EQ (lengthsOf (plan), (std::vector<double> { 8, 16, 16, 8, 16, 8, 8, 16, 8, 16, 8 }));
    EXPECT_TRUE (isPlanValid (plan));

    // Only the first two scenes are checked field by field; the energy tolerance fits the four
    // decimals given.
    const struct { std::uint64_t identity; int kind, transition, palette; float energy; } expected[] = {
        { 0x3DBD0477704D06A5ull, 4, 2, 11, 0.5686f },
        { 0x7AB1331EAFECC2F1ull, 1, 0, 5,  0.7064f },
    };

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& scene = plan.scenes[i];
        EXPECT_EQ (scene.identity, expected[i].identity) << i;
        EXPECT_EQ (scene.scene, expected[i].kind) << i;
        EXPECT_EQ (scene.transition, expected[i].transition) << i;
        EXPECT_EQ (scene.palette, expected[i].palette) << i;
        EXPECT_NEAR (scene.energy, expected[i].energy, 0.00005f) << i;
        EXPECT_FALSE (scene.locked);
    }

    // These ranges must hold for every scene, not just the two checked above.
    for (const auto& scene : plan.scenes)
    {
        EXPECT_LE (scene.scene, 5);
        EXPECT_LE (scene.transition, 3);
        EXPECT_GE (scene.palette, 0);
        EXPECT_LE (scene.palette, 11);
        EXPECT_GE (scene.energy, 0.0f);
        EXPECT_LE (scene.energy, 1.0f);
    }

    EXPECT_EQ (buildDirectorPlan (1, 128.0, VisualControls(), "AUTO"), plan) << "generation is a pure function";
}

TEST (Director, SeedZeroIsSeedOne)
{
    const auto zero = buildDirectorPlan (0, 128.0, VisualControls(), "AUTO");
    EXPECT_EQ (zero.seed, 1u);
    // Comparing whole plans shows that seed 0 is replaced by 1 before anything else depends on it.
    EXPECT_EQ (zero, buildDirectorPlan (1, 128.0, VisualControls(), "AUTO"));
}

TEST (Director, MachineDreamKeepsTheTimingOfAutoWithFamilyOneKinds)
{
    const auto autoPlan = buildDirectorPlan (1, 128.0, VisualControls(), "AUTO");
    // This style changes only the scene kinds; its kinds form the same family that CHROME DREAM
    // and FILM get below.
    const auto dream = buildDirectorPlan (1, 128.0, VisualControls(), "MACHINE DREAM 3D");

    EXPECT_EQ (startsOf (dream), startsOf (autoPlan));
    EXPECT_EQ (lengthsOf (dream), lengthsOf (autoPlan));

    for (const auto& scene : dream.scenes)
        EXPECT_TRUE (scene.scene == 1 || scene.scene == 4 || scene.scene == 0 || scene.scene == 5) << (int) scene.scene;
}

TEST (Director, PlanLengthsAreLimited)
{
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Ten beats are kept and cut into an 8-beat scene plus a 2-beat remainder. Three, zero,
    // negative and NaN lengths all become one 4-beat scene.
    const struct { double requested; double expectedLength; std::vector<double> lengths; } cases[] = {
        { 10.0, 10.0, { 8, 2 } },
        { 3.0,  4.0,  { 4 } },
        { 0.0,  4.0,  { 4 } },
        { -7.0, 4.0,  { 4 } },
        { notANumber, 4.0,  { 4 } },
    };

    for (const auto& c : cases)
    {
        const auto plan = buildDirectorPlan (1, c.requested, VisualControls(), "AUTO");
        EXPECT_EQ (plan.durationBeats, c.expectedLength) << c.requested;
        EXPECT_EQ (lengthsOf (plan), c.lengths) << c.requested;
        EXPECT_TRUE (isPlanValid (plan)) << c.requested;
    }

    // Lengths a file or plug-in state may carry: without a bound these would build scenes until
    // memory ran out, or (once adding a scene's length no longer moves the position) for ever.
    for (double huge : { 1.0e12, 1.0e300, inf, maxPlanBeats + 0.5 })
    {
        const auto plan = buildDirectorPlan (1, huge, controlsWith (1.0f, 1.0f), "AUTO");
        EXPECT_EQ (plan.durationBeats, maxPlanBeats) << huge;
        // With cut rate 1 and chaos 1 every scene is 4 beats long, so a plan clamped to
        // maxPlanBeats holds maxPlanBeats / 4 scenes.
        EXPECT_EQ (plan.scenes.size(), (size_t) (maxPlanBeats / 4.0)) << huge;
        EXPECT_TRUE (isPlanValid (plan)) << huge;
    }

    // A length just under the bound, not on a whole beat, is kept as given rather than rounded or
    // clamped.
    const auto longest = buildDirectorPlan (1, maxPlanBeats - 1.5, VisualControls(), "AUTO");
    EXPECT_EQ (longest.durationBeats, maxPlanBeats - 1.5);
    EXPECT_TRUE (isPlanValid (longest));
}

TEST (Director, BaseSceneLengthFollowsCutRateAndPaceWords)
{
    // With chaos 1 no scene is doubled, so the first scene shows the base length.
    const char* styles[] = { "AUTO", "TECHNO", "AMBIENT", "MACHINE DREAM 3D" };
    // Read across a row: TECHNO halves AUTO's base with a floor of 4, AMBIENT doubles it, and
    // MACHINE DREAM 3D keeps it with a floor of 8. Down the rows, the base changes between cut
    // rates 0.73 and 0.72 and between 0.5 and 0.4.
    const struct { float cutRate; double base[4]; } rows[] = {
        { 0.9f,  { 4, 4, 8, 8 } },
        { 0.73f, { 4, 4, 8, 8 } },
        { 0.72f, { 8, 4, 16, 8 } },
        { 0.5f,  { 8, 4, 16, 8 } },
        { 0.4f,  { 16, 8, 32, 16 } },
        { 0.0f,  { 16, 8, 32, 16 } },
        { 1.5f,  { 4, 4, 8, 8 } },    // clamped to 1 first
    };

    for (const auto& row : rows)
        for (int s = 0; s < 4; ++s)
        {
            // 256 beats divide by every base in the table, so no shorter last scene breaks the
            // check over all scenes.
            const auto plan = buildDirectorPlan (7, 256.0, controlsWith (row.cutRate, 1.0f), styles[s]);

            for (const auto& scene : plan.scenes)
                EXPECT_EQ (scene.durationBeats, row.base[s]) << row.cutRate << ' ' << styles[s];
        }

    // The plan stores the clamped cut rate, not the one it was given.
    EXPECT_EQ (buildDirectorPlan (7, 256.0, controlsWith (1.5f, 1.0f), "AUTO").controls.cutRate, 1.0f);
}

TEST (Director, ChaosDecidesWhetherScenesAreDoubled)
{
    // Chaos 1 never doubles a scene and chaos 0 always does, so the base of 8 beats becomes 16;
    // 512 divides by both.
    const auto calm = buildDirectorPlan (3, 512.0, controlsWith (0.5f, 1.0f), "AUTO");
    for (const auto& scene : calm.scenes)
        EXPECT_EQ (scene.durationBeats, 8.0);

    const auto wild = buildDirectorPlan (3, 512.0, controlsWith (0.5f, 0.0f), "AUTO");
    for (const auto& scene : wild.scenes)
        EXPECT_EQ (scene.durationBeats, 16.0);

    // TECHNO at a high cut rate: base 4 (4 halved stays 4), scenes of 4 or 8 beats.
    std::set<double> seen;
    const auto techno = buildDirectorPlan (11, 512.0, controlsWith (0.9f, 0.5f), "TECHNO");
    // The last scene is left out because it may be cut short to end at 512 beats.
    for (size_t i = 0; i + 1 < techno.scenes.size(); ++i)
        seen.insert (techno.scenes[i].durationBeats);

    EXPECT_EQ (seen, (std::set<double> { 4.0, 8.0 }));
}

TEST (Director, StylesChooseTheirKindFamily)
{
    const struct { const char* style; std::set<int> kinds; } cases[] = {
        { "CHROME DREAM",        { 1, 4, 0, 5 } },
        { "FILM",                { 1, 4, 0, 5 } },
        { "DARK MATTER",         { 3, 5, 2, 4 } },
        { "UNDERGROUND HIP-HOP", { 3, 5, 2, 4 } },
        { "CYBERPUNK",           { 2, 3, 0, 1 } },
        { "DRUM & BASS",         { 2, 3, 0, 1 } },
        { "AUTO",                { 0, 1, 2, 3, 4, 5 } },
    };

    for (const auto& c : cases)
    {
        std::set<int> seen;
        // 4096 beats make enough scenes that every kind of the family appears for seed 5.
        for (const auto& scene : buildDirectorPlan (5, 4096.0, VisualControls(), c.style).scenes)
            seen.insert (scene.scene);

        EXPECT_EQ (seen, c.kinds) << c.style;
    }

    // Case matters: the words are matched on the exact text.
    std::set<int> seen;
    // A lower-case name matches no style word, so the plan falls back to all six kinds, as AUTO
    // does.
    for (const auto& scene : buildDirectorPlan (5, 4096.0, VisualControls(), "cyberpunk").scenes)
        seen.insert (scene.scene);
    EXPECT_EQ (seen.size(), 6u);
}

TEST (Director, PaletteSharesTheStyleHashAcrossScenes)
{
    EXPECT_EQ (director::fnv1a32 ("AUTO"), 0x54A83616u);
    // AUTO's hash term of 10 is the base from which the shift of another style is measured.
    EXPECT_EQ (director::fnv1a32 ("AUTO") % 12u, 10u);

    // The per-scene term is the same for every style, so two styles' palettes differ by the
    // difference of their hash terms, modulo 12.
    const auto autoPlan = buildDirectorPlan (9, 128.0, VisualControls(), "AUTO");
    const auto neon = buildDirectorPlan (9, 128.0, VisualControls(), "NEON PULSE");
    // The shift may be negative, which is why the expected palette adds 12 before the second
    // modulo. For example, a shift of -3 on palette 1 gives -2 % 12 = -2, then (-2 + 12) % 12 =
    // 10.
    const int shift = (int) (director::fnv1a32 ("NEON PULSE") % 12u) - 10;

    ASSERT_EQ (autoPlan.scenes.size(), neon.scenes.size());
    for (size_t i = 0; i < autoPlan.scenes.size(); ++i)
        EXPECT_EQ (neon.scenes[i].palette, ((autoPlan.scenes[i].palette + shift) % 12 + 12) % 12) << i;
}

TEST (Director, RegenerationKeepsLockedScenesWhoseSlotSurvives)
{
    auto old = buildDirectorPlan (1, 128.0, VisualControls(), "AUTO");
    old.mainPrompt = "city at night";
    old.negativePrompt = "rain";
    // Locks the first scene, which spans beats 0 to 8 in the seed-1 plan, and keeps a copy to
    // compare against.
    old.scenes[0].locked = true;   // [0, 8)
    const auto locked = old.scenes[0];

    int kept = 0, lost = 0;

    // Seeds 2 to 39 must include both cases: a first slot of 8 beats that keeps the lock, and
    // another length that drops it.
    for (std::uint64_t seed = 2; seed < 40; ++seed)
    {
        const auto fresh = regeneratePlanKeepingLocks (old, seed);
        const auto reference = buildDirectorPlan (seed, 128.0, old.controls, old.style);

        EXPECT_TRUE (isPlanValid (fresh));
        EXPECT_EQ (fresh.seed, seed);
        EXPECT_EQ (fresh.sessionId, reference.sessionId);
        EXPECT_EQ (fresh.mainPrompt, "city at night");
        EXPECT_EQ (fresh.negativePrompt, "rain");
        // Timing always comes from the new seed; locks never change the lengths.
        ASSERT_EQ (lengthsOf (fresh), lengthsOf (reference));

        // The locked scene survives exactly when the fresh plan's first slot covers the same 8
        // beats.
        if (reference.scenes[0].durationBeats == 8.0)
        {
            EXPECT_EQ (fresh.scenes[0], locked) << seed;
            ++kept;
        }
        else
        {
            EXPECT_EQ (fresh.scenes[0], reference.scenes[0]) << seed;
            ++lost;
        }

        // Every unlocked scene must equal the plan built afresh from the same seed, controls and
        // style.
        for (size_t i = 1; i < fresh.scenes.size(); ++i)
            EXPECT_EQ (fresh.scenes[i], reference.scenes[i]) << seed;
    }

    EXPECT_GT (kept, 0);
    EXPECT_GT (lost, 0);
}

TEST (Director, RegeneratedPlanStaysValidWhenLockedScenesSitBesideTheGrid)
{
    // Scenes from a file may sit up to 1e-7 beats off the whole-beat grid. Each still matches its
    // new slot, but their own starts and lengths would add their deviations into an invalid plan.
    VisualSession old;
    old.durationBeats = 16.0;
    old.controls = controlsWith (0.5f, 1.0f);   // two 8-beat scenes, whatever the seed
    // Each boundary sits within 1e-7 of beat 8: the first scene ends at 7.99999994, and the second
    // starts there and runs 8.00000006 beats.
    old.scenes = { Scene { 1, 0.0, 7.99999994, 1, 1, 1, 0.5f, true },
                   Scene { 2, 7.99999994, 8.00000006, 2, 2, 2, 0.6f, true } };
    ASSERT_TRUE (isPlanValid (old));

    const auto fresh = regeneratePlanKeepingLocks (old, 99);
    ASSERT_EQ (fresh.scenes.size(), 2u);
    EXPECT_TRUE (isPlanValid (fresh));
    EXPECT_EQ (fresh.scenes[0].identity, 1u);
    EXPECT_EQ (fresh.scenes[1].identity, 2u);
    EXPECT_EQ (fresh.scenes[1].palette, 2);
    EXPECT_TRUE (fresh.scenes[1].locked);
    // The kept scene takes its new slot's start of 8.0 rather than its own 7.99999994, so the
    // rounding errors cannot add up.
    EXPECT_EQ (fresh.scenes[1].startBeat, 8.0);
}

TEST (Director, RegeneratingAnOverlongSessionIsBounded)
{
    for (double huge : { 1.0e12, 1.0e300 })
    {
        VisualSession old;
        old.durationBeats = huge;
        // One locked scene covering the whole huge length; regeneration must still clamp to
        // maxPlanBeats instead of building scenes without end.
        old.scenes = { Scene { 1, 0.0, huge, 0, 0, 0, 0.5f, true } };

        const auto fresh = regeneratePlanKeepingLocks (old, 5);
        EXPECT_EQ (fresh.durationBeats, maxPlanBeats);
        EXPECT_TRUE (isPlanValid (fresh));
    }
}
