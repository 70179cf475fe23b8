#pragma once

#include "engine/AudioFeatureAnalyser.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace auralumen
{

/** Longest main and negative prompts kept, in characters (code points). */
constexpr int maxMainPromptChars = 4096;
constexpr int maxNegativePromptChars = 2048;

/** The style that the first keyword found in the (upper-cased) main prompt selects,
    or "AUTO" when none occurs. Keywords match anywhere, also inside longer words. */
juce::String chooseStyleForPrompt (const juce::String& mainPrompt);

/** 64-bit FNV-1a with its own start value over the UTF-8 bytes of the main prompt,
    a line feed and the negative prompt. */
std::uint64_t hashDirectorPrompts (const juce::String& mainPrompt, const juce::String& negativePrompt) noexcept;

/** A main prompt that describes the analysed music: an opener by energy, then bass, vocal and
    detail remarks, a colour remark and the song section's pacing. */
juce::String describeAnalysis (const AnalysisSnapshot& analysis);

} // namespace auralumen
