#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace auralumen
{

/** One decoded audio file, filled completely before it is published and never changed after. */
struct LoadedAudioClip
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0;
    juce::String sourcePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadedAudioClip)
    LoadedAudioClip() = default;
};

} // namespace auralumen
