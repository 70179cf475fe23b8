/*
 * Checks whether a reader can become a clip and decodes a whole reader into a LoadedAudioClip.
 * checkEstimatedClipSize gives an early verdict on a guessed length. decodeAudioClip has
 * countExactLength settle the length, checks it again with checkClipSize, sizes the buffer once
 * and fills it chunk by chunk, polling shouldStop before each chunk. A result holds a clip only
 * when every chunk was read; a stop leaves both fields empty.
 */
#include "engine/LoadedAudioClip.h"

#include "engine/AudioFormats.h"

#include <limits>
#include <new>

namespace auralumen
{

namespace
{
    // 65536 samples per read, so a stop request is seen within one chunk's read.
    constexpr int samplesPerChunk = 1 << 16;
}

int clipChannelsFor (const juce::AudioFormatReader& reader)
{
    return juce::jlimit (1, 2, (int) reader.numChannels);
}

juce::Result checkClipSize (juce::int64 lengthInSamples, double sampleRate, int readerChannels)
{
    // The negated comparison also refuses a NaN rate, since a NaN fails every comparison.
    if (lengthInSamples <= 0 || ! (sampleRate > 0.0))
        return juce::Result::fail ("The selected audio source could not be decoded.");

    const auto channels = (juce::int64) juce::jlimit (1, 2, readerChannels);

    // The int bound short-circuits, so the product is formed only for lengths that fit in int and
    // cannot overflow int64. In stereo each frame takes 8 bytes, so 134217728 frames is exactly
    // maxClipBytes and passes, while one more frame fails.
    if (lengthInSamples > std::numeric_limits<int>::max()
        || lengthInSamples * channels * (juce::int64) sizeof (float) > maxClipBytes)
        return juce::Result::fail ("The selected audio source is too long to play: decoded, "
                                   "it would take more than 1 GiB of memory.");

    return juce::Result::ok();
}

juce::Result checkEstimatedClipSize (juce::int64 estimatedLength, double sampleRate, int readerChannels)
{
    if (! (sampleRate > 0.0))
        return juce::Result::fail ("The selected audio source could not be decoded.");

    // Negative estimates pass here as well as 0.
    if (estimatedLength <= 0)
        return juce::Result::ok();

    // An estimate of 1000000 checks 800000, so a file is refused here only if it is too long even
    // at four fifths of its estimate.
    return checkClipSize (estimatedLength - estimatedLength / 5, sampleRate, readerChannels);
}

DecodedClip decodeAudioClip (juce::AudioFormatReader& reader, const juce::File& file,
                             const std::function<bool()>& shouldStop)
{
    DecodedClip result;

    if (! countExactLength (reader, shouldStop))
    {
        // A failed count is an error only when no stop was requested.
        if (! shouldStop())
            result.error = "The selected audio source could not be decoded.";

        return result;
    }

    const auto check = checkClipSize (reader.lengthInSamples, reader.sampleRate, (int) reader.numChannels);
    if (check.failed())
    {
        result.error = check.getErrorMessage();
        return result;
    }

    // The cast holds because checkClipSize refused anything above the int maximum.
    const int length = (int) reader.lengthInSamples;

    try
    {
        // Not cleared in advance: every chunk is written by its read, and touching a large
        // buffer all at once would hold off a stop request for seconds.
        auto clip = std::make_unique<LoadedAudioClip>();
        clip->buffer.setSize (clipChannelsFor (reader), length);

        for (int done = 0; done < length; done += samplesPerChunk)
        {
            // Returning here frees the partly filled clip along with its unique_ptr, and the
            // result carries neither a clip nor an error.
            if (shouldStop())
                return result;

            const int count = juce::jmin (samplesPerChunk, length - done);

            // The reader's start equals the destination offset, so each chunk lands where its
            // samples belong.
            if (! reader.read (&clip->buffer, done, count, done, true, true))
            {
                result.error = "The selected audio source could not be read completely.";
                return result;
            }
        }

        // Rate and path are set only after the last chunk, so only a fully read clip leaves this
        // function, with serial still 0.
        clip->sampleRate = reader.sampleRate;
        clip->sourcePath = file.getFullPathName();
        result.clip = std::move (clip);
    }
    catch (const std::bad_alloc&)
    {
        result.error = "There is not enough memory to load the selected audio source.";
    }

    return result;
}

} // namespace auralumen
