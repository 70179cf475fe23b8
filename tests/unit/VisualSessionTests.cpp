/*
 * Tests the session plan's checks by building small plans, changing one thing at a time, and
 * comparing isPlanValid, findSceneAt and wrapBeatIntoPlan with a table of expected results. Each
 * failure is tagged with its case label or input. The tables set out the rules. Scenes tile the
 * session from beat 0 to its length with no gap or overrun beyond a tolerance between 5e-8 and
 * 2e-7 beats. Scene ranges are half-open. The seed and schema version must be at least 1, and any
 * non-finite or non-positive length fails.
 */
#include "engine/VisualSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace auralumen;

namespace
{
    // Non-finite inputs, used to check that NaN and infinite beats or lengths are rejected or
    // mapped to nothing.
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    // Only timing is set; the scene's other fields keep their defaults, which validity ignores
    // according to the last Validity case.
    Scene sceneAt (double start, double length)
    {
        Scene s;
        s.startBeat = start;
        s.durationBeats = length;
        return s;
    }

    // Scenes of 8, 8 and 16 beats over 32 beats.
    VisualSession threeScenes()
    {
        VisualSession s;
        s.durationBeats = 32.0;
        s.scenes = { sceneAt (0, 8), sceneAt (8, 8), sceneAt (16, 16) };
        return s;
    }
}

// A default session has no scenes, so it stays invalid until one scene spans all of its 128 beats.
TEST (VisualSession, DefaultSessionIsInvalidUntilAPlanCoversIt)
{
    VisualSession session;
    EXPECT_EQ (session.schemaVersion, 2);
    EXPECT_EQ (session.seed, 1u);
    EXPECT_EQ (session.durationBeats, 128.0);
    EXPECT_EQ (session.style, "AUTO");
    EXPECT_FALSE (isPlanValid (session));

    session.scenes.push_back (sceneAt (0, 128));
    EXPECT_TRUE (isPlanValid (session));
}

TEST (VisualSession, Validity)
{
    // The tolerance rows bracket the allowed error: off by 2e-7 beats fails, off by 5e-8 passes.
    const struct { const char* what; std::function<void (VisualSession&)> change; bool valid; } cases[] = {
        { "unchanged",                        [] (VisualSession&) {},                                 true },
        { "length 32.0000002",                [] (VisualSession& s) { s.durationBeats = 32.0000002; }, false },
        { "length 32.00000005",               [] (VisualSession& s) { s.durationBeats = 32.00000005; }, true },
        { "second start 8.0000002",           [] (VisualSession& s) { s.scenes[1].startBeat = 8.0000002; }, false },
        { "second start 8.00000005",          [] (VisualSession& s) { s.scenes[1].startBeat = 8.00000005; }, true },
        { "first start 0.5",                  [] (VisualSession& s) { s.scenes[0].startBeat = 0.5; },  false },
        { "scene length 0",                   [] (VisualSession& s) { s.scenes[1].durationBeats = 0; }, false },
        { "negative scene length",            [] (VisualSession& s) { s.scenes[1].durationBeats = -8; }, false },
        { "infinite start",                   [] (VisualSession& s) { s.scenes[2].startBeat = inf; },  false },
        { "NaN scene length",                 [] (VisualSession& s) { s.scenes[2].durationBeats = notANumber; }, false },
        { "seed 0",                           [] (VisualSession& s) { s.seed = 0; },                   false },
        { "session id 0",                     [] (VisualSession& s) { s.sessionId = 0; },              true },
        { "schema version 0",                 [] (VisualSession& s) { s.schemaVersion = 0; },          false },
        { "schema version 3",                 [] (VisualSession& s) { s.schemaVersion = 3; },          true },
        { "session length 0",                 [] (VisualSession& s) { s.durationBeats = 0; },          false },
        { "negative session length",          [] (VisualSession& s) { s.durationBeats = -32; },        false },
        { "infinite session length",          [] (VisualSession& s) { s.durationBeats = inf; },        false },
        { "NaN session length",               [] (VisualSession& s) { s.durationBeats = notANumber; },        false },
        { "no scenes",                        [] (VisualSession& s) { s.scenes.clear(); },             false },
        { "kind, palette and energy ignored", [] (VisualSession& s) { s.scenes[0].scene = 200; s.scenes[0].palette = -3; s.scenes[0].energy = 9.0f; }, true },
    };

    for (const auto& c : cases)
    {
        // A fresh plan for every case, so no change carries over into the next row.
        auto session = threeScenes();
        c.change (session);
        EXPECT_EQ (isPlanValid (session), c.valid) << c.what;
    }
}

TEST (VisualSession, FindSceneAt)
{
    VisualSession s;
    s.durationBeats = 16.0;
    s.scenes = { sceneAt (0, 8), sceneAt (8, 8) };

    // Expected -1 stands for nullptr; beat 8.0 belongs to the second scene and 16.0, the session's
    // end, to none.
    const struct { double beat; int expected; } cases[] = {
        { 0.0, 0 }, { 7.999, 0 }, { 8.0, 1 }, { 15.999, 1 }, { 16.0, -1 }, { -0.5, -1 }, { notANumber, -1 }, { inf, -1 },
    };

    for (const auto& c : cases)
    {
        const auto* found = findSceneAt (s, c.beat);
        // Turns the returned pointer into an index by subtracting the start of s.scenes.
        const int index = found == nullptr ? -1 : (int) (found - s.scenes.data());
        EXPECT_EQ (index, c.expected) << c.beat;
    }

    // A gap that the validity tolerance lets through belongs to no scene.
    s.scenes[1] = sceneAt (8.00000005, 7.99999995);
    // A 5e-8-beat gap before the second scene still passes validity, yet a beat inside it,
    // 8.00000001, finds no scene.
    ASSERT_TRUE (isPlanValid (s));
    EXPECT_EQ (findSceneAt (s, 8.00000001), nullptr);

    // A default session has no scenes, so even beat 0 finds nothing.
    EXPECT_EQ (findSceneAt (VisualSession(), 0.0), nullptr);
}

TEST (VisualSession, WrapBeatIntoPlan)
{
    // Wrapping is modulo the length: 20 in 16 gives 4 and 16 gives 0, while negative or NaN beats
    // and zero, negative or NaN lengths give 0.
    const struct { double beat, length, expected; } cases[] = {
        { 5.0, 16.0, 5.0 }, { 20.0, 16.0, 4.0 }, { 16.0, 16.0, 0.0 }, { -3.0, 16.0, 0.0 },
        { notANumber, 16.0, 0.0 }, { 5.0, 0.0, 0.0 }, { 5.0, -4.0, 0.0 }, { 5.0, notANumber, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (wrapBeatIntoPlan (c.beat, c.length), c.expected) << c.beat << " in " << c.length;
}
