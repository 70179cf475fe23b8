/*
 * Turns the director prompts into a style choice and a plan seed, and turns an analysis snapshot
 * into a suggested main prompt. The style comes from a fixed keyword table scanned in order. The
 * seed is a byte hash over both prompts.
 */
#include "engine/CreativeDirection.h"

namespace auralumen
{

namespace
{
    struct Keyword
    {
        const char* word;
        const char* style;
    };

    // Searched in this order; "MACHINE DREAM" must come before "DREAM".
    const Keyword keywords[] = {
        { "CYBER",         "CYBERPUNK" },
        { "NEON",          "CYBERPUNK" },
        { "VHS",           "RETRO VHS" },
        { "ANALOG",        "ANALOG" },
        { "HORROR",        "HORROR" },
        { "INDUSTRIAL",    "INDUSTRIAL" },
        { "PSYCHEDELIC",   "PSYCHEDELIC" },
        { "SURREAL",       "SURREAL" },
        { "ANIME",         "ANIME-INSPIRED" },
        { "SCI-FI",        "SCI-FI" },
        { "AMBIENT",       "AMBIENT" },
        { "MACHINE DREAM", "MACHINE DREAM 3D" },
        { "DREAM",         "DREAM" },
        { "MINIMAL",       "MINIMAL" },
        { "CINEMATIC",     "CINEMATIC" },
        { "UNCANNY",       "MACHINE DREAM 3D" },
        { "WARPED 3D",     "MACHINE DREAM 3D" },
        { "GLITCH",        "GLITCH" },
        { "DARK",          "DARK" },
    };
}

// Matching is case-insensitive because only the prompt is upper-cased, and the table entries are
// already upper case. Table order wins over position in the prompt: "dark neon" gives CYBERPUNK,
// because NEON comes before DARK. Words match inside others, so "analogue" selects ANALOG.
juce::String chooseStyleForPrompt (const juce::String& mainPrompt)
{
    const auto upper = mainPrompt.toUpperCase();

    for (const auto& k : keywords)
        if (upper.contains (k.word))
            return k.style;

    return "AUTO";
}

std::uint64_t hashDirectorPrompts (const juce::String& mainPrompt, const juce::String& negativePrompt) noexcept
{
    std::uint64_t h = 0x14650FB0739D0383ull;

    auto add = [&h] (std::uint8_t byte) { h = (h ^ byte) * 0x100000001B3ull; };

    // The raw UTF-8 bytes are hashed, so an empty prompt adds no bytes.
    for (auto* p = mainPrompt.toRawUTF8(); *p != 0; ++p)
        add ((std::uint8_t) *p);

    // The separator keeps the split between the prompts in the hash: for prompts without line
    // feeds, ("ab", "c") and ("a", "bc") hash differently.
    add (10);

    for (auto* p = negativePrompt.toRawUTF8(); *p != 0; ++p)
        add ((std::uint8_t) *p);

    return h;
}

juce::String describeAnalysis (const AnalysisSnapshot& a)
{
    juce::String text;

    if (a.energy > 0.68f)
        text << "High-energy cinematic world";
    else if (a.energy < 0.24f)
        text << "Slow atmospheric dreamscape";
    else
        text << "Cinematic evolving environment";

    // Bass counts as dominant only when it is more than 12% above mid: bass 0.5 against mid 0.4
    // passes, because 0.5 > 0.448.
    if (a.bass > a.mid * 1.12f)
        text << ", monumental bass-driven architecture";

    if (a.vocal > 0.3f)
        text << ", character-focused central subject";

    if (a.hatHit > 0.24f || a.treble > 0.55f)
        text << ", fine luminous particles";

    // Exactly one of the two colour remarks is always added.
    if (a.harmonic > 0.52f)
        text << ", rich harmonic color and volumetric light";
    else
        text << ", dark industrial contrast and textured shadows";

    text << ", " << getSectionName (a.section).toLowerCase() << " pacing, music-synchronized virtual camera";
    return text;
}

} // namespace auralumen
