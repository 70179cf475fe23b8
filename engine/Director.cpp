/*
 * Builds visual plans from a seed, with every choice reproducible from the seed. buildDirectorPlan
 * takes a base scene length from the cut rate and from pace words in the style, and draws each
 * scene's length from its own seeded stream. makeDirectorScene then fills each scene from streams
 * derived from the plan seed and the scene index. regeneratePlanKeepingLocks rebuilds a plan and
 * copies locked scenes onto new scenes with the same timing.
 */
#include "engine/Director.h"

#include <array>
#include <cmath>

namespace auralumen
{

namespace director
{
    std::uint32_t fnv1a32 (const juce::String& text) noexcept
    {
        std::uint32_t h = 0x811C9DC5u;

        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
            h = (h ^ (std::uint32_t) (std::uint8_t) *p) * 0x01000193u;

        return h;
    }
}

namespace
{
    using director::goldenGamma;
    using director::XorShift64Star;

    // Style words are case-sensitive substrings of the style name.
    const char* const fastPaceWords[] = { "TECHNO", "DRUM", "TRAP", "GLITCH", "MACHINE" };
    const char* const slowPaceWords[] = { "AMBIENT", "DREAM", "MINIMAL", "CINEMATIC" };

    // words may be padded with nullptr. The low two bits of a raw generator state index kinds.
    struct KindFamily
    {
        std::array<const char*, 6> words;
        std::array<std::uint8_t, 4> kinds;
    };

    // Tried in this order; the first family with a matching word decides.
    const KindFamily kindFamilies[] = {
        { { "AMBIENT", "DREAM", "MINIMAL", "CINEMATIC", "FILM", nullptr },           { 1, 4, 0, 5 } },
        { { "DARK", "HORROR", "INDUSTRIAL", "UNDERGROUND", "MACHINE", nullptr },     { 3, 5, 2, 4 } },
        { { "TECHNO", "HOUSE", "DRUM", "TRAP", "GLITCH", "CYBERPUNK" },               { 2, 3, 0, 1 } },
    };

    // Null entries are skipped, which lets a family list fewer than six words.
    template <typename Words>
    bool containsAny (const juce::String& style, const Words& words)
    {
        for (const char* word : words)
            if (word != nullptr && style.contains (word))
                return true;

        return false;
    }

    // The first family in table order wins: "MACHINE DREAM 3D" falls in the first family through
    // DREAM, although MACHINE belongs to the second.
    const KindFamily* findKindFamily (const juce::String& style)
    {
        for (const auto& family : kindFamilies)
            if (containsAny (style, family.words))
                return &family;

        return nullptr;
    }

    // NaN fails both comparisons and gives 0.
    float saturate (float x) noexcept
    {
        return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    }

    // With cutRate 0.5 the base is 8; a fast style gives 4 and a slow one 16. A style that is
    // both, such as "MACHINE DREAM 3D", gives max(4, 4) = 4, then 8. The floor of 4 means that
    // cutRate 0.8 with a fast style stays at 4.
    double baseSceneLength (float cutRate, bool fast, bool slow) noexcept
    {
        double base = cutRate > 0.72f ? 4.0 : (cutRate > 0.4f ? 8.0 : 16.0);

        if (fast)
            base = std::max (base * 0.5, 4.0);

        if (slow)
            base = std::min (base * 2.0, 32.0);

        return base;
    }
}

Scene makeDirectorScene (std::uint64_t planSeed, std::uint64_t index, double startBeat, double lengthBeats,
                         const VisualControls& controls, const juce::String& style)
{
    // Scenes are spaced goldenGamma apart, and the two streams use distinct offsets. A scene
    // depends only on the seed, its index, its timing, the controls and the style, so regeneration
    // reproduces it.
    const std::uint64_t b = planSeed + index * goldenGamma;

    XorShift64Star streamA { director::nonZeroMix (b + 11u * goldenGamma) };
    XorShift64Star streamB { director::nonZeroMix (b + 1001u * goldenGamma) };

    Scene scene;
    scene.identity = director::mix (b + 5001u * goldenGamma);
    scene.startBeat = startBeat;
    scene.durationBeats = lengthBeats;
    scene.locked = false;

    const auto a1 = streamA.step();

    // With a family the kind is one of its four entries; otherwise it is the output mod 6, which
    // is 0 to 5.
    if (const auto* family = findKindFamily (style))
        scene.scene = family->kinds[(size_t) (a1 & 3u)];
    else
        scene.scene = (std::uint8_t) (XorShift64Star::output (a1) % 6u);

    const auto a2 = streamA.step();
    scene.transition = (std::uint8_t) (a2 & 3u);

    const auto b1 = streamB.step();
    // The style hash shifts the palette range, and the sum is taken mod 12, so the palette stays
    // within 0 to 11.
    scene.palette = (int) ((director::fnv1a32 (style) % 12u + XorShift64Star::output (b1) % 12u) % 12u);

    const auto a3 = streamA.step();
    // 72% intensity and up to 28% random: intensity 0.5 with a draw of 0.5 gives 0.36 + 0.14 =
    // 0.5.
    scene.energy = saturate (XorShift64Star::uniform (a3) * 0.28f + controls.intensity * 0.72f);

    return scene;
}

VisualSession buildDirectorPlan (std::uint64_t seed, double lengthBeats, VisualControls controls, juce::String style)
{
    clampVisualControls (controls);

    VisualSession session;
    session.schemaVersion = 2;
    session.scenes.clear();
    session.mainPrompt.clear();
    session.negativePrompt.clear();

    const std::uint64_t s = seed != 0 ? seed : 1;
    session.seed = s;
    session.sessionId = director::mix (s + goldenGamma);

    // The upper bound keeps the scene loop finite and its memory bounded: past it, a session
    // from a file or the plug-in state would make scenes until memory runs out, and once the
    // position no longer grows by a scene's length, for ever.
    if (! (lengthBeats > 4.0))
        session.durationBeats = 4.0;
    else
        session.durationBeats = lengthBeats < maxPlanBeats ? lengthBeats : maxPlanBeats;

    session.controls = controls;
    session.style = std::move (style);

    const auto& name = session.style;
    // Lengths come from their own stream, so they depend only on the seed, the cut rate, the chaos
    // and the style's pace words.
    XorShift64Star lengths { director::nonZeroMix (s + 2u * goldenGamma) };
    const bool fast = containsAny (name, fastPaceWords);
    const bool slow = containsAny (name, slowPaceWords);
    const double base = baseSceneLength (controls.cutRate, fast, slow);

    session.scenes.reserve ((size_t) std::ceil (session.durationBeats / base));

    double t = 0.0;
    std::uint64_t i = 0;

    // The do-while always makes at least one scene.
    do
    {
        const float u = XorShift64Star::uniform (lengths.step());
        // Because uniform never exceeds 1, chaos 1 keeps every scene at base length. Chaos 0
        // doubles every scene except on a draw of exactly 0.
        double length = u > controls.chaos ? base * 2.0 : base;
        // Trimming the last scene makes the scenes end exactly at the plan's length: with a length
        // of 20 and a base of 8, the lengths 8 and 16 become 8 and 12.
        length = std::min (length, session.durationBeats - t);

        session.scenes.push_back (makeDirectorScene (s, i, t, length, controls, name));

        t += length;
        ++i;
    }
    while (session.durationBeats > t);

    return session;
}

VisualSession regeneratePlanKeepingLocks (const VisualSession& old, std::uint64_t seed)
{
    auto fresh = buildDirectorPlan (seed, old.durationBeats, old.controls, old.style);
    fresh.mainPrompt = old.mainPrompt;
    fresh.negativePrompt = old.negativePrompt;

    for (const auto& kept : old.scenes)
    {
        if (! kept.locked)
            continue;

        for (auto& scene : fresh.scenes)
        {
            // Each locked old scene is copied onto at most one new scene, the first one within the
            // tolerance. A locked scene whose timing no longer occurs is dropped.
            if (std::abs (scene.startBeat - kept.startBeat) < 1e-7
                && std::abs (scene.durationBeats - kept.durationBeats) < 1e-7)
            {
                // The new scene keeps its own start and length: the old ones may differ by up
                // to 1e-7 each, and several such deviations would add up to an invalid plan.
                scene.identity = kept.identity;
                scene.scene = kept.scene;
                scene.transition = kept.transition;
                scene.palette = kept.palette;
                scene.energy = kept.energy;
                scene.locked = kept.locked;
                break;
            }
        }
    }

    return fresh;
}

} // namespace auralumen
