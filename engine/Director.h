#pragma once

#include "engine/VisualSession.h"

#include <cstdint>

namespace auralumen
{

/** The seeded integer generators behind every plan. All arithmetic wraps modulo 2^64,
    so a plan is the same bit for bit on every machine. */
namespace director
{
    /** The golden-ratio increment; also the step by which the processor's seed advances. */
    constexpr std::uint64_t goldenGamma = 0x9E3779B97F4A7C15ull;

    /** The SplitMix64 output function. */
    constexpr std::uint64_t mix (std::uint64_t z) noexcept
    {
        z ^= z >> 30;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBull;
        z ^= z >> 31;
        return z;
    }

    /** mix, with 0 replaced by goldenGamma: generator states must never be 0. */
    constexpr std::uint64_t nonZeroMix (std::uint64_t z) noexcept
    {
        const auto m = mix (z);
        return m != 0 ? m : goldenGamma;
    }

    /** xorshift64*: step() advances the raw state; the output multiplies it. */
    struct XorShift64Star
    {
        std::uint64_t state;

        static constexpr std::uint64_t multiplier = 0x2545F4914F6CDD1Dull;

        /** Advances and returns the new raw state. */
        std::uint64_t step() noexcept
        {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            return state;
        }

        static constexpr std::uint64_t output (std::uint64_t raw) noexcept { return raw * multiplier; }

        /** The high 32 bits of the output scaled to 0..1 (both ends included). */
        static float uniform (std::uint64_t raw) noexcept
        {
            return (float) ((double) (output (raw) >> 32) * (1.0 / 4294967295.0));
        }
    };

    /** 32-bit FNV-1a over the UTF-8 bytes of the text. */
    std::uint32_t fnv1a32 (const juce::String& text) noexcept;
}

/** A complete plan from a seed (0 acts as 1), a length in beats (at least 4, at most
    maxPlanBeats; NaN gives 4), the controls (clamped) and a style name. */
VisualSession buildDirectorPlan (std::uint64_t seed, double lengthBeats, VisualControls controls, juce::String style);

/** One scene of a plan: its identity, kind, transition, palette and energy follow from the
    plan seed and the scene's index. */
Scene makeDirectorScene (std::uint64_t planSeed, std::uint64_t index, double startBeat, double lengthBeats,
                         const VisualControls& controls, const juce::String& style);

/** A new plan over the old one's length, controls and style, with its prompts; each locked
    old scene replaces the first new scene with the same start and length (within 1e-7). */
VisualSession regeneratePlanKeepingLocks (const VisualSession& old, std::uint64_t seed);

} // namespace auralumen
