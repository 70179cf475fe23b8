#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace auralumen
{

/**
    Reads compressed audio through FFmpeg (libavformat, libavcodec, libswresample):
    MP3, AAC and M4A, and the audio stream of any other container FFmpeg opens.

    It only reads. Registered after the framework's own formats, it is asked last, so it
    serves exactly the files that those cannot read.
*/
class FFmpegAudioFormat : public juce::AudioFormat
{
public:
    FFmpegAudioFormat();
    ~FFmpegAudioFormat() override;

    /** True for any existing file: whether FFmpeg can read it shows only when it is opened. */
    bool canHandleFile (const juce::File& fileToTest) override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    /** Returns null for a stream without decodable audio (empty, broken, not audio). */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFmpegAudioFormat)
};

//==============================================================================
/**
    The reader that FFmpegAudioFormat creates: 32-bit float samples, one channel per
    channel of the stream.

    Opening decides only what the container tells and what the first frames show: that it
    holds decodable audio, its rate and channel count, and its length as the container
    estimates it (VBR MP3 without a table of contents or raw ADTS AAC only estimate it from
    the bit rate; a stream may give none, leaving 0). So opening costs the same for a song as
    for a three-hour recording. countLength decodes the whole stream once for the exact
    length; callers that read the file through call it first, away from the message thread.

    Reads are sample-exact at any position: the reader decodes forward from where it stands,
    keeps the most recent samples so that a read stepping slightly backwards is served from
    memory, and for a read further back starts decoding again from the beginning (the only
    way that lands exactly on every container). Reads past the end give zeros; before the
    count, so do reads past the real end of a stream shorter than its estimate.
*/
class FFmpegAudioFormatReader : public juce::AudioFormatReader
{
public:
    ~FFmpegAudioFormatReader() override;

    /** Opens the stream, taking ownership of it on success. Returns null when the stream holds
        no decodable audio; the stream is then deleted only if deleteStreamIfOpeningFails. */
    static std::unique_ptr<FFmpegAudioFormatReader> open (juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** Decodes the whole stream to set lengthInSamples to the number of samples the decoder
        gives, asking shouldStop before every frame. False when stopped, or when the stream
        turns out to be broken (a read error, or more frames that fail than decode); the
        length then stays the estimate. Reading starts again from the beginning afterwards. */
    bool countLength (const std::function<bool()>& shouldStop);

    /** True once countLength has succeeded. */
    bool isLengthExact() const noexcept;

    /** How many times a read lay before the samples kept in memory, so decoding restarted. */
    int getNumRestarts() const noexcept;

private:
    explicit FFmpegAudioFormatReader (juce::InputStream* sourceStream);

    struct Decoder;
    std::unique_ptr<Decoder> decoder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFmpegAudioFormatReader)
};

} // namespace auralumen
