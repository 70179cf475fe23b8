#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace auralumen
{

/**
    The start, in seconds, of the liveliest stretch of lengthSeconds in the reader's audio:
    half-second windows are measured (their first 2048 frames) and each run of windows is
    scored on its mean level, its peak and how much the level moves; the earliest best run
    wins. 0 when the length is 0 or covers the whole file. When shouldStop returns true the
    search ends early and returns 0.
*/
double findHighlightStart (juce::AudioFormatReader& reader, double lengthSeconds,
                           const std::function<bool()>& shouldStop = {});

} // namespace auralumen
