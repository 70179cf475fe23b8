/*
 * Tests three pure functions: the keyword matcher that picks a visual style from a prompt, the
 * hash of the director prompts, and the sentence built from an AnalysisSnapshot. Each test walks a
 * table of inputs and expected outputs and streams the row's name into the failure message, so a
 * failing row names itself. Prompts holding several keywords pin down which keyword wins, and the
 * analysis rows sit on band edges, so reordering checks or moving a threshold in the engine shows
 * up here.
 */
#include "engine/CreativeDirection.h"

#include <gtest/gtest.h>

using namespace auralumen;

// Matching ignores case and finds keywords inside longer words ("DARKNESS" gives DARK). Where two
// keywords appear, the row fixes the winner: "dark ambient drone" gives AMBIENT and "glitchy dark"
// gives GLITCH. A prompt with no keyword, and the empty prompt, both fall back to AUTO.
TEST (CreativeDirection, KeywordsChooseTheStyle)
{
    const struct { const char* prompt; const char* style; } cases[] = {
        { "neon skyline",            "CYBERPUNK" },
        { "cyber city",              "CYBERPUNK" },
        { "old vhs tape",            "RETRO VHS" },
        { "dark ambient drone",      "AMBIENT" },        // row 11 before row 19
        { "Machine dream sequence",  "MACHINE DREAM 3D" },
        { "dreamy warped 3d tunnel", "DREAM" },          // row 13 before row 17
        { "uncanny valley",          "MACHINE DREAM 3D" },
        { "a warped 3D world",       "MACHINE DREAM 3D" },
        { "anime hero",              "ANIME-INSPIRED" },
        { "sci-fi corridor",         "SCI-FI" },
        { "DARKNESS falls",          "DARK" },           // inside a longer word
        { "glitchy dark",            "GLITCH" },
        { "sunset beach",            "AUTO" },
        { "",                        "AUTO" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (chooseStyleForPrompt (c.prompt), c.style) << c.prompt;
}

TEST (CreativeDirection, PromptHash)
{
    // A fixed value for one prompt with no second prompt, so any change to how the hash is
    // computed fails here.
    EXPECT_EQ (hashDirectorPrompts ("abc", {}), 0xBC5933BA50B61DB5ull);

    // The line feed separates the two prompts, so moving text across it changes the hash.
    EXPECT_NE (hashDirectorPrompts ("ab", "c"), hashDirectorPrompts ("abc", {}));
    // A non-empty second prompt must change the hash even when the first prompt is the same.
    EXPECT_NE (hashDirectorPrompts ("abc", "x"), hashDirectorPrompts ("abc", {}));
}

TEST (CreativeDirection, SuggestionFromTheMusic)
{
    // A default snapshot gives the baseline sentence that every case below is compared against.
    const AnalysisSnapshot reset;
    EXPECT_EQ (describeAnalysis (reset),
               "Slow atmospheric dreamscape, dark industrial contrast and textured shadows, "
               "silence pacing, music-synchronized virtual camera");

    struct Case
    {
        const char* what;
        void (*change) (AnalysisSnapshot&);
        const char* text;
    };

    // Both 0.24 and 0.68 give the middle phrase, while 0.7 in the next row gives the high-energy
    // one, so the band edges are tested exactly.
    const Case cases[] = {
        { "energy exactly 0.68", [] (AnalysisSnapshot& a) { a.energy = 0.68f; },
          "Cinematic evolving environment, dark industrial contrast and textured shadows, silence pacing, music-synchronized virtual camera" },
        { "energy exactly 0.24", [] (AnalysisSnapshot& a) { a.energy = 0.24f; },
          "Cinematic evolving environment, dark industrial contrast and textured shadows, silence pacing, music-synchronized virtual camera" },
        { "everything present", [] (AnalysisSnapshot& a) {
              // Bass 0.6 is above 1.12 × 0.5 = 0.56, so the bass phrase appears. The vocal, hat
              // and harmonic values each add their own phrase, and the harmonic phrase takes the
              // place of the dark industrial one.
              a.energy = 0.7f; a.bass = 0.6f; a.mid = 0.5f; a.vocal = 0.31f; a.hatHit = 0.25f;
              a.harmonic = 0.53f; a.section = SongSection::drop; },
          "High-energy cinematic world, monumental bass-driven architecture, character-focused central subject, "
          "fine luminous particles, rich harmonic color and volumetric light, drop pacing, music-synchronized virtual camera" },
        { "bass not above 1.12 x mid", [] (AnalysisSnapshot& a) { a.energy = 0.5f; a.bass = 0.56f; a.mid = 0.5f; a.treble = 0.56f;
                                                                 // Here bass 0.56 equals 1.12 × 0.5 rather than
                                                                 // exceeding it, so no bass phrase appears. The
                                                                 // particles phrase comes from treble alone.
                                                                 a.section = SongSection::buildup; },
          "Cinematic evolving environment, fine luminous particles, dark industrial contrast and textured shadows, "
          "buildup pacing, music-synchronized virtual camera" },
        { "unknown section", [] (AnalysisSnapshot& a) { a.section = (SongSection) 9; },
          "Slow atmospheric dreamscape, dark industrial contrast and textured shadows, unknown pacing, music-synchronized virtual camera" },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a fresh default snapshot, so one case's changes never reach the
        // next.
        AnalysisSnapshot a;
        c.change (a);
        EXPECT_EQ (describeAnalysis (a), c.text) << c.what;
    }
}
