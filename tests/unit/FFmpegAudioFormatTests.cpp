#include "AudioTestFiles.h"

#include "engine/AudioFormats.h"
#include "platform/ffmpeg/FFmpegAudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace auralumen;
using namespace auralumen::testfiles;

namespace
{
    /** Opens the file as the program does; unless told otherwise, counts its exact length
        first, as every caller that reads a file through does. */
    std::unique_ptr<juce::AudioFormatReader> openWithProgramFormats (const juce::File& file, bool count = true)
    {
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader != nullptr && count)
        {
            EXPECT_TRUE (countExactLength (*reader, {}));
        }

        return reader;
    }

    juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
    {
        juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) reader.lengthInSamples);
        EXPECT_TRUE (reader.read (&buffer, 0, buffer.getNumSamples(), 0, true, true));
        return buffer;
    }

    /** Signal-to-error ratio in dB of decoded channel c against the source signal, with the
        decoded samples `lag` behind the source, over the middle of the file. */
    double matchInDecibels (const juce::AudioBuffer<float>& decoded, int channel, int lag, double sampleRate,
                            juce::int64 sourceLength)
    {
        double signal = 0.0, error = 0.0;
        const juce::int64 from = 4096, to = sourceLength - 4096;

        for (juce::int64 i = from; i < to; ++i)
        {
            const double expected = testSignal (channel, i, sampleRate);
            const double got = decoded.getSample (channel, (int) (i + lag));
            signal += expected * expected;
            error += (got - expected) * (got - expected);
        }

        return 10.0 * std::log10 (signal / juce::jmax (error, 1.0e-30));
    }

    struct FormatCase
    {
        const char* name;
        const char* fileName;
        juce::StringArray codec;   // ffmpeg arguments; empty: the WAV source itself
        int channels;
        int rate;
        const char* readerFormat;  // the format expected to read it
        int lag;                   // decoded samples before the source's first one
        bool sourceLength;         // whether the decoder gives exactly the source's samples
        double minimumDecibels;
    };

    struct ProgramFormats : ::testing::TestWithParam<FormatCase> {};

    // 1.5 s plus an odd remainder, so that no codec's frame size divides the length.
    int sourceLength (int rate) { return rate * 3 / 2 + 37; }
}

TEST_P (ProgramFormats, DecodeLengthAndSignalOfEveryAcceptedFormat)
{
    const auto& c = GetParam();
    TempFolder temp;

    const int length = sourceLength (c.rate);
    const auto source = temp.file ("source.wav");
    ASSERT_TRUE (writeWav (source, makeTestSignal (c.channels, length, c.rate), c.rate));

    auto file = source;
    if (! c.codec.isEmpty())
    {
        file = temp.file (c.fileName);
        ASSERT_TRUE (encode (source, file, c.codec)) << c.name;
    }

    auto reader = openWithProgramFormats (file, false);
    ASSERT_NE (reader, nullptr) << c.name;
    EXPECT_EQ (reader->getFormatName(), juce::String (c.readerFormat));
    EXPECT_EQ ((int) reader->numChannels, c.channels);
    EXPECT_EQ (reader->sampleRate, (double) c.rate);

    // Opened, a compressed file has the container's estimate of its length, close enough for
    // the memory check that allows an estimate a quarter too long; counted, the length is what
    // the decoder gives, also where the container only estimates it.
    const bool compressed = juce::String (c.readerFormat) == "FFmpeg audio file";
    const auto cliLength = ffmpegDecodedLength (file, c.channels, temp);
    EXPECT_EQ (hasExactLength (*reader), ! compressed) << c.name;
    EXPECT_NEAR ((double) reader->lengthInSamples, (double) cliLength, (double) cliLength / 4.0) << c.name;

    ASSERT_TRUE (countExactLength (*reader, {})) << c.name;
    EXPECT_TRUE (hasExactLength (*reader)) << c.name;
    EXPECT_EQ (reader->lengthInSamples, cliLength) << c.name;
    if (c.sourceLength)
    {
        EXPECT_EQ (reader->lengthInSamples, length) << c.name;
    }

    // Each channel matches its own source channel, and best at the expected offset: one
    // sample earlier or later matches worse.
    const auto decoded = readAll (*reader);
    for (int ch = 0; ch < c.channels; ++ch)
    {
        const auto match = matchInDecibels (decoded, ch, c.lag, c.rate, length);
        EXPECT_GT (match, c.minimumDecibels) << c.name << " channel " << ch;
        EXPECT_GT (match, matchInDecibels (decoded, ch, c.lag - 1, c.rate, length)) << c.name << " channel " << ch;
        EXPECT_GT (match, matchInDecibels (decoded, ch, c.lag + 1, c.rate, length)) << c.name << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (
    FFmpegAudioFormat, ProgramFormats,
    ::testing::Values (
        FormatCase { "WavMono44", "", {}, 1, 44100, "WAV file", 0, true, 120.0 },
        FormatCase { "WavSix48", "", {}, 6, 48000, "WAV file", 0, true, 120.0 },
        FormatCase { "FlacStereo48", "a.flac", { "-c:a", "flac" }, 2, 48000, "FLAC file", 0, true, 80.0 },
        FormatCase { "FlacSix44", "a.flac", { "-c:a", "flac" }, 6, 44100, "FLAC file", 0, true, 80.0 },
        FormatCase { "OggStereo44", "a.ogg", { "-c:a", "libvorbis", "-q:a", "6" }, 2, 44100, "Ogg-Vorbis file", 0, true, 20.0 },
        FormatCase { "OggMono48", "a.ogg", { "-c:a", "libvorbis", "-q:a", "6" }, 1, 48000, "Ogg-Vorbis file", 0, true, 20.0 },
        FormatCase { "Mp3CbrStereo44", "a.mp3", { "-c:a", "libmp3lame", "-b:a", "192k" }, 2, 44100, "FFmpeg audio file", 0, true, 20.0 },
        FormatCase { "Mp3VbrMono48", "a.mp3", { "-c:a", "libmp3lame", "-q:a", "2" }, 1, 48000, "FFmpeg audio file", 0, true, 20.0 },
        // Without its Xing header a VBR file's duration is only estimated from the first frame.
        FormatCase { "Mp3VbrNoHeaderStereo44", "a.mp3", { "-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0" }, 2, 44100, "FFmpeg audio file", 1105, false, 20.0 },
        // Raw ADTS has no duration at all, nor the encoder's delay.
        FormatCase { "AdtsAacStereo48", "a.aac", { "-c:a", "aac", "-b:a", "192k" }, 2, 48000, "FFmpeg audio file", 1024, false, 20.0 },
        FormatCase { "AdtsAacSix44", "a.aac", { "-c:a", "aac", "-b:a", "384k" }, 6, 44100, "FFmpeg audio file", 1024, false, 20.0 },
        // FFmpeg's MP4 reader drops the encoder's delay but keeps the padding of the last frame.
        FormatCase { "M4aStereo44", "a.m4a", { "-c:a", "aac", "-b:a", "192k" }, 2, 44100, "FFmpeg audio file", 0, false, 20.0 },
        FormatCase { "M4aMono48", "a.m4a", { "-c:a", "aac", "-b:a", "128k" }, 1, 48000, "FFmpeg audio file", 0, false, 20.0 },
        FormatCase { "M4aSix48", "a.m4a", { "-c:a", "aac", "-b:a", "384k" }, 6, 48000, "FFmpeg audio file", 0, false, 20.0 },
        // Files the framework's own readers refuse fall through to FFmpeg.
        FormatCase { "WavAdpcmStereo44", "adpcm.wav", { "-c:a", "adpcm_ima_wav" }, 2, 44100, "FFmpeg audio file", 0, false, 15.0 }),
    [] (const ::testing::TestParamInfo<FormatCase>& param) { return std::string (param.param.name); });

//==============================================================================
namespace
{
    struct Read { juce::int64 start; int count; };

    /** A VBR MP3 (no table of contents), an ADTS AAC and an M4A, long enough that reads jump. */
    struct RandomAccess : ::testing::TestWithParam<FormatCase>
    {
        void SetUp() override
        {
            const auto& c = GetParam();
            const auto source = temp.file ("source.wav");
            ASSERT_TRUE (writeWav (source, makeTestSignal (c.channels, c.rate * 8 + 11, c.rate), c.rate));
            file = temp.file (c.fileName);
            ASSERT_TRUE (encode (source, file, c.codec));

            auto reader = openWithProgramFormats (file);
            ASSERT_NE (reader, nullptr);
            reference = readAll (*reader);
        }

        void expectMatchesReference (juce::AudioFormatReader& reader, Read r)
        {
            juce::AudioBuffer<float> block ((int) reader.numChannels, r.count);
            ASSERT_TRUE (reader.read (&block, 0, r.count, r.start, true, true)) << r.start;

            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int i = 0; i < r.count; ++i)
                {
                    const auto at = r.start + i;
                    const float expected = at >= 0 && at < reference.getNumSamples()
                                               ? reference.getSample (c, (int) at) : 0.0f;
                    ASSERT_EQ (block.getSample (c, i), expected) << "read at " << r.start << ", sample " << at;
                }
        }

        TempFolder temp;
        juce::File file;
        juce::AudioBuffer<float> reference;
    };
}

TEST_P (RandomAccess, ReadsAreSampleExactAnywhere)
{
    auto reader = openWithProgramFormats (file);
    ASSERT_NE (reader, nullptr);
    const auto length = reader->lengthInSamples;

    const Read reads[] = {
        { length / 2, 5000 },           // far forward from the start
        { length / 2 - 3000, 100 },     // a little back, within what is kept
        { 1234, 4321 },                 // far back: decoding starts again
        { 0, 1 },
        { length - 700, 1400 },         // across the end: zeros after it
        { length + 10, 64 },            // wholly past the end
        { -50, 100 },                   // before the start
        { length / 3, 2048 },
    };

    for (const auto& r : reads)
        expectMatchesReference (*reader, r);
}

TEST_P (RandomAccess, OverlappingBlocksAreServedWithoutRestarting)
{
    auto opened = openWithProgramFormats (file);
    auto* reader = dynamic_cast<FFmpegAudioFormatReader*> (opened.get());
    ASSERT_NE (reader, nullptr);

    // Blocks that each re-read the last two frames of the previous one, as the exporter reads.
    for (juce::int64 first = 1000; first < reader->lengthInSamples; first += 1022)
        expectMatchesReference (*reader, { first, 1024 });

    EXPECT_EQ (reader->getNumRestarts(), 0);

    expectMatchesReference (*reader, { 10, 10 });
    EXPECT_EQ (reader->getNumRestarts(), 1);
}

INSTANTIATE_TEST_SUITE_P (
    FFmpegAudioFormat, RandomAccess,
    ::testing::Values (
        FormatCase { "Mp3VbrNoHeader", "a.mp3", { "-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0" }, 2, 44100, "", 0, false, 0 },
        FormatCase { "AdtsAac", "a.aac", { "-c:a", "aac" }, 2, 48000, "", 0, false, 0 },
        FormatCase { "M4aSix", "a.m4a", { "-c:a", "aac" }, 6, 44100, "", 0, false, 0 }),
    [] (const ::testing::TestParamInfo<FormatCase>& param) { return std::string (param.param.name); });

//==============================================================================
TEST (FFmpegAudioFormat, RefusesEmptyBrokenAndNonAudioFiles)
{
    TempFolder temp;
    const auto source = temp.file ("source.wav");
    ASSERT_TRUE (writeWav (source, makeTestSignal (2, 48000, 48000.0), 48000.0));
    const auto m4a = temp.file ("good.m4a");
    ASSERT_TRUE (encode (source, m4a, { "-c:a", "aac" }));
    const auto mp3 = temp.file ("good.mp3");
    ASSERT_TRUE (encode (source, mp3, { "-c:a", "libmp3lame" }));

    juce::MemoryBlock m4aBytes, mp3Bytes;
    ASSERT_TRUE (m4a.loadFileAsData (m4aBytes));
    ASSERT_TRUE (mp3.loadFileAsData (mp3Bytes));

    juce::Random random (7);
    juce::MemoryBlock noise (40000);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    const juce::String text = "This is a text file, not a song.\n";
    const struct { const char* name; const void* data; size_t size; } cases[] = {
        { "empty.mp3", "", 0 },
        { "text.m4a", text.toRawUTF8(), text.getNumBytesAsUTF8() },
        { "noise.aac", noise.getData(), noise.getSize() },
        { "noise.mp3", noise.getData(), noise.getSize() },
        // An M4A cut in half loses the index that ffmpeg writes at its end.
        { "half.m4a", m4aBytes.getData(), m4aBytes.getSize() / 2 },
        { "header-only.mp3", mp3Bytes.getData(), 300 },
    };

    for (const auto& c : cases)
    {
        const auto file = temp.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.data, c.size));
        EXPECT_EQ (openWithProgramFormats (file), nullptr) << c.name;

        // Through a stream, a refusing format must leave the stream to its owner.
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (c.data, c.size, false)));
        EXPECT_EQ (reader, nullptr) << c.name;
    }
}

TEST (FFmpegAudioFormat, ReadsFromAnyStreamAndRegistersAfterTheFrameworkFormats)
{
    TempFolder temp;
    const auto source = temp.file ("source.wav");
    ASSERT_TRUE (writeWav (source, makeTestSignal (1, 30000, 44100.0), 44100.0));
    const auto mp3 = temp.file ("a.mp3");
    ASSERT_TRUE (encode (source, mp3, { "-c:a", "libmp3lame" }));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (mp3.loadFileAsData (bytes));

    FFmpegAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_TRUE (countExactLength (*reader, {}));
    EXPECT_EQ (reader->lengthInSamples, 30000);

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    EXPECT_EQ (formats.getDefaultFormat()->getFormatName(), "WAV file");
    EXPECT_EQ (formats.getKnownFormat (formats.getNumKnownFormats() - 1)->getFormatName(), "FFmpeg audio file");
    for (auto* extension : { ".wav", ".mp3", ".flac", ".aac", ".m4a" })
        EXPECT_NE (formats.findFormatForFileExtension (extension), nullptr) << extension;
}

//==============================================================================
TEST (FFmpegAudioFormat, OpeningALongFileReadsOnlyItsBeginningAndTheCountStopsWhenAsked)
{
    TempFolder temp;
    const auto mp3 = temp.file ("hour.mp3");
    ASSERT_TRUE (writeLongMp3 (mp3, 60, 44100, 2, temp));

    struct CountingStream : juce::FileInputStream
    {
        using juce::FileInputStream::FileInputStream;

        int read (void* destBuffer, int maxBytesToRead) override
        {
            const int bytesRead = juce::FileInputStream::read (destBuffer, maxBytesToRead);
            bytes += juce::jmax (bytesRead, 0);
            return bytesRead;
        }

        juce::int64 bytes = 0;
    };

    // What the editor does with a chosen file on the message thread: open it and show its length.
    auto* stream = new CountingStream (mp3);
    FFmpegAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> opened (format.createReaderFor (stream, true));
    ASSERT_NE (opened, nullptr);
    auto& reader = dynamic_cast<FFmpegAudioFormatReader&> (*opened);

    EXPECT_LT (stream->bytes, mp3.getSize() / 50);
    EXPECT_FALSE (reader.isLengthExact());
    EXPECT_NEAR ((double) reader.lengthInSamples / reader.sampleRate, 3600.0, 5.0);   // each minute carries its padding

    // The count asks before every frame and ends at the first yes, keeping the estimate.
    const auto estimate = reader.lengthInSamples;
    int asked = 0;
    EXPECT_FALSE (reader.countLength ([&] { return ++asked > 100; }));
    EXPECT_EQ (asked, 101);
    EXPECT_FALSE (reader.isLengthExact());
    EXPECT_EQ (reader.lengthInSamples, estimate);
    EXPECT_LT (stream->bytes, mp3.getSize() / 25);

    // Reading goes on from the beginning.
    juce::AudioBuffer<float> block (2, 4096);
    EXPECT_TRUE (reader.read (&block, 0, 4096, 0, true, true));
}

TEST (ProgramFormats, AWavOrAiffCutShortFailsToReadPastItsEnd)
{
    TempFolder temp;
    const auto source = temp.file ("source.wav");
    ASSERT_TRUE (writeWav (source, makeTestSignal (2, 48000, 48000.0), 48000.0));

    const struct { const char* fileName; const char* codec; const char* readerFormat; } cases[] = {
        { "cut.wav", "pcm_s16le", "WAV file" },
        { "cut.aiff", "pcm_s16be", "AIFF file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto whole = temp.file (juce::String ("whole-") + c.fileName);
        ASSERT_TRUE (encode (source, whole, { "-c:a", c.codec }));

        // An interrupted copy: the header still claims every sample, the file holds about half.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        const auto cut = temp.file (c.fileName);
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));

        auto reader = openWithProgramFormats (cut);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), c.readerFormat);
        EXPECT_EQ (reader->lengthInSamples, 48000);

        juce::AudioBuffer<float> block (2, 1000);
        ASSERT_TRUE (reader->read (&block, 0, 1000, 5000, true, true));
        EXPECT_NEAR (block.getSample (1, 7), testSignal (1, 5007, 48000.0), 1.0e-4);

        EXPECT_FALSE (reader->read (&block, 0, 1000, 40000, true, true));
        EXPECT_FALSE (reader->read (&block, 0, 1000, 23500, true, true));

        // Reads inside what the file holds go on working, and past the claimed end give zeros.
        EXPECT_TRUE (reader->read (&block, 0, 1000, 1000, true, true));
        EXPECT_TRUE (reader->read (&block, 0, 1000, 48000, true, true));
    }
}
