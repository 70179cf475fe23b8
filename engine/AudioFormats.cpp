#include "engine/AudioFormats.h"

#include "platform/ffmpeg/FFmpegAudioFormat.h"

#include <memory>

namespace auralumen
{

namespace
{

/** Passes a stream through and notes a read that comes back short. */
class ShortReadWatch final : public juce::InputStream
{
public:
    explicit ShortReadWatch (juce::InputStream* sourceToOwn) : source (sourceToOwn) {}

    juce::InputStream* releaseSource() noexcept { return source.release(); }

    void resetShortRead() noexcept { shortRead = false; }
    bool sawShortRead() const noexcept { return shortRead; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const int bytesRead = source->read (destBuffer, maxBytesToRead);

        if (bytesRead < maxBytesToRead)
            shortRead = true;

        return bytesRead;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    bool shortRead = false;

    JUCE_DECLARE_NON_COPYABLE (ShortReadWatch)
};

/** A WAV or AIFF reader whose reads fail where the file ends before its header said.

    The framework's readers take the length from the header and read each sample straight
    from the data chunk, filling whatever the file does not hold with zeros. Every read they
    make lies inside the claimed data, so a read that comes back short means a file cut off
    (an interrupted copy or recording): that is a read error, not silence. */
class EndCheckingReader final : public juce::AudioFormatReader
{
public:
    EndCheckingReader (std::unique_ptr<juce::AudioFormatReader> readerToWrap, ShortReadWatch& watchedStream)
        : AudioFormatReader (nullptr, readerToWrap->getFormatName()),
          reader (std::move (readerToWrap)),
          stream (watchedStream)
    {
        sampleRate = reader->sampleRate;
        bitsPerSample = reader->bitsPerSample;
        lengthInSamples = reader->lengthInSamples;
        numChannels = reader->numChannels;
        usesFloatingPointData = reader->usesFloatingPointData;
        metadataValues = reader->metadataValues;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        stream.resetShortRead();
        const bool ok = reader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer,
                                             startSampleInFile, numSamples);
        return ok && ! stream.sawShortRead();
    }

    juce::AudioChannelSet getChannelLayout() override { return reader->getChannelLayout(); }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;   // owns the watched stream
    ShortReadWatch& stream;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EndCheckingReader)
};

/** The framework's format, with readers that report a file cut short. */
template <typename FrameworkFormat>
class EndCheckingFormat final : public FrameworkFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override
    {
        if (sourceStream == nullptr)
            return nullptr;

        auto watched = std::make_unique<ShortReadWatch> (sourceStream);

        if (std::unique_ptr<juce::AudioFormatReader> reader { FrameworkFormat::createReaderFor (watched.get(), false) })
        {
            auto& stream = *watched.release();   // the framework's reader owns it now
            return new EndCheckingReader (std::move (reader), stream);
        }

        if (! deleteStreamIfOpeningFails)
            watched->releaseSource();

        return nullptr;
    }
};

} // namespace

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    // The framework's basic formats in its own order, WAV and AIFF with the end check.
    manager.registerFormat (new EndCheckingFormat<juce::WavAudioFormat>(), true);
    manager.registerFormat (new EndCheckingFormat<juce::AiffAudioFormat>(), false);

   #if JUCE_USE_FLAC
    manager.registerFormat (new juce::FlacAudioFormat(), false);
   #endif

   #if JUCE_USE_OGGVORBIS
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
   #endif

    manager.registerFormat (new FFmpegAudioFormat(), false);
}

bool hasExactLength (const juce::AudioFormatReader& reader)
{
    if (const auto* ffmpeg = dynamic_cast<const FFmpegAudioFormatReader*> (&reader))
        return ffmpeg->isLengthExact();

    return true;
}

bool countExactLength (juce::AudioFormatReader& reader, const std::function<bool()>& shouldStop)
{
    if (auto* ffmpeg = dynamic_cast<FFmpegAudioFormatReader*> (&reader))
        return ffmpeg->countLength (shouldStop);

    return true;
}

} // namespace auralumen
