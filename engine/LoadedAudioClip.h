#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace auralumen
{

/** One decoded audio file, filled completely before it is published and never changed after. */
struct LoadedAudioClip
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0;
    juce::String sourcePath;

    /** Set by the processor when it publishes the clip; tells the audio path that a clip is new. */
    std::uint64_t serial = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadedAudioClip)
    LoadedAudioClip() = default;
};

/** A decoded clip holds at most this many bytes of samples (1 GiB; exactly 1 GiB is allowed). */
constexpr juce::int64 maxClipBytes = 1073741824;

/** The channels a clip keeps of a reader's: 1 or 2 (none counts as 1, the first two of more). */
int clipChannelsFor (const juce::AudioFormatReader& reader);

/** Whether a reader of this length, rate and channel count can become a clip: something to play,
    at most 2147483647 samples and at most maxClipBytes once decoded. The failure carries a
    sentence for the user. */
juce::Result checkClipSize (juce::int64 lengthInSamples, double sampleRate, int readerChannels);

/** checkClipSize for a length that is only an estimate (a compressed file's, before it has been
    counted): refuses only a length too long even if the estimate were a quarter too high, and
    lets an unknown length (0) pass; the exact length decides later. */
juce::Result checkEstimatedClipSize (juce::int64 estimatedLength, double sampleRate, int readerChannels);

/** What decodeAudioClip gives: a clip, or an error, or neither when it was asked to stop. */
struct DecodedClip
{
    std::unique_ptr<LoadedAudioClip> clip;
    juce::String error;
};

/** Reads the whole reader into a new clip, chunk by chunk, asking shouldStop before each chunk.
    A compressed file is first counted to its exact length (countExactLength), which also asks
    shouldStop. A stopped or failed decode discards the part it had read. Runs on a worker thread. */
DecodedClip decodeAudioClip (juce::AudioFormatReader& reader, const juce::File& file,
                             const std::function<bool()>& shouldStop);

} // namespace auralumen
