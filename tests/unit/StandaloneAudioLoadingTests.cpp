/*
 * Tests the standalone audio path of AuralumenAudioProcessor. loadStandaloneAudio checks a file
 * and returns at once, and its decode finishes later. publishClip hands a LoadedAudioClip to
 * processBlock, which plays it by linear interpolation at the device rate. decodeAudioClip and
 * checkClipSize are also tested directly. A later outcome is polled through
 * takeStandaloneAudioError and hasStandaloneAudio, so the tests wait with waitFor. The hand-over
 * tests run processBlock on a second thread while clips are replaced. A death test limits the
 * address space of a child process so that an allocation fails.
 */
#include "AudioTestFiles.h"

#include "engine/AudioFormats.h"
#include "engine/AuralumenAudioProcessor.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

using namespace auralumen;
using namespace auralumen::testfiles;

namespace
{
    // The message expected whenever a processor that is not standalone is asked to load a file.
    const juce::String pluginRefusal = "Master-audio playback is available in the standalone application; "
                                       "the VST3 analyzes its host input.";
    // Expected for a missing file, for a folder and for a default-constructed File alike.
    const juce::String missingSource = "The selected audio source does not exist.";

    /** A processor as the given wrapper creates it: the framework fixes wrapperType at construction. */
    std::unique_ptr<AuralumenAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType wrapper)
    {
        // The type is a static that the constructor reads; it is set back to Undefined so that
        // processors created later do not pick up this wrapper.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        auto processor = std::make_unique<AuralumenAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    template <typename Predicate>
    bool waitFor (Predicate done)
    {
        // Polls up to 30000 times with 1 ms sleeps, about 30 seconds or more; the condition is
        // checked once more after the loop, so a result that turns true at the last moment still
        // counts.
        for (int i = 0; i < 30000 && ! done(); ++i)
            juce::Thread::sleep (1);
        return done();
    }

    // Decodes with the same registered formats as the program, so the reference samples match the
    // clip exactly; an empty buffer comes back when no reader opens the file or countExactLength
    // returns false.
    juce::AudioBuffer<float> decodeWithProgramFormats (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr || ! countExactLength (*reader, {}))
            return {};
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        // Reads every channel from sample 0; the two true flags are JUCE's flags for reading the
        // left and right channels.
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    // A mono 48 kHz clip holding one value; at a 48 kHz device each output sample then equals that
    // value exactly.
    std::unique_ptr<LoadedAudioClip> makeConstantClip (float value, int samples)
    {
        auto clip = std::make_unique<LoadedAudioClip>();
        clip->buffer.setSize (1, samples);
        for (int i = 0; i < samples; ++i)
            clip->buffer.setSample (0, i, value);
        clip->sampleRate = 48000.0;
        return clip;
    }

    struct StandaloneLoading : ::testing::Test
    {
        // The block is cleared first, so any sample that processBlock leaves alone reads as exact
        // silence.
        juce::AudioBuffer<float> process (int channels, int samples)
        {
            juce::AudioBuffer<float> block (channels, samples);
            block.clear();
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);
            return block;
        }

        juce::File writeSignal (const juce::String& name, int channels, int length, double rate)
        {
            const auto file = temp.file (name);
            // EXPECT rather than ASSERT, since the function returns a value.
            EXPECT_TRUE (writeWav (file, makeTestSignal (channels, length, rate), rate));
            return file;
        }

        /** Waits for the load that was accepted to end: its later failure message, or empty
            once its clip has been published. */
        juce::String waitForLaterFailure()
        {
            // The error is taken only until one is found, because a second take would return empty
            // and lose the message.
            juce::String message;
            EXPECT_TRUE (waitFor ([&]
            {
                if (message.isEmpty())
                    message = processor->takeStandaloneAudioError();

                // Ends on either outcome of the load: an error message, or a published clip.
                return message.isNotEmpty() || processor->hasStandaloneAudio();
            }));
            return message;
        }

        TempFolder temp;
        // Each test gets a processor created as the standalone wrapper creates it.
        std::unique_ptr<AuralumenAudioProcessor> processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    };
}

//==============================================================================
TEST_F (StandaloneLoading, DecodedFileReplacesTheOutputInterpolatedAtTheDeviceRate)
{
    // A six-channel 44.1 kHz M4A: the clip keeps the first two channels; the 48 kHz device
    // reads it at fractional positions.
    const auto source = writeSignal ("source.wav", 6, 44100, 44100.0);
    const auto m4a = temp.file ("six.m4a");
    ASSERT_TRUE (encode (source, m4a, { "-c:a", "aac" }));
    // The reference is decoded from the same M4A, so the comparison below can be to within 4 ULPs;
    // all six channels must survive the decoder.
    const auto decoded = decodeWithProgramFormats (m4a);
    ASSERT_EQ (decoded.getNumChannels(), 6);

    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (processor->loadStandaloneAudio (m4a).wasOk());
    ASSERT_TRUE (waitFor ([&] { return processor->hasStandaloneAudio(); }));
    EXPECT_TRUE (processor->takeStandaloneAudioError().isEmpty());

    // 0.91875 source samples per output sample; e.g. output sample 3 reads at position 2.75625, so
    // i0 = 2 and f = 0.75625.
    const double step = 44100.0 / 48000.0;
    double pos = 0.0;

    for (int block = 0; block < 4; ++block)
    {
        const auto out = process (2, 512);
        for (int i = 0; i < 512; ++i, pos += step)
        {
            const int i0 = (int) pos;
            const float f = (float) (pos - i0);
            // Only channels 0 and 1 are compared: the clip keeps two of the six.
            for (int c = 0; c < 2; ++c)
            {
                const float s0 = decoded.getSample (c, i0), s1 = decoded.getSample (c, i0 + 1);
                ASSERT_FLOAT_EQ (out.getSample (c, i), (s1 - s0) * f + s0) << "block " << block << " sample " << i;
            }
        }
    }

    // The transport reports playing while the clip still has samples.
    EXPECT_TRUE (processor->getTransportSnapshot().isPlaying);
}

TEST_F (StandaloneLoading, PlaybackStopsAtTheEndOfTheFileMidBlockAndDoesNotLoop)
{
    const auto wav = writeSignal ("short.wav", 1, 1000, 48000.0);
    processor->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor->loadStandaloneAudio (wav).wasOk());
    ASSERT_TRUE (waitFor ([&] { return processor->hasStandaloneAudio(); }));

    for (int block = 0; block < 3; ++block)
    {
        const auto out = process (2, 256);
        // Blocks 0 to 2 cover samples 0 to 767; channel 1 carries the mono channel, checked at the
        // last sample of each block.
        EXPECT_FLOAT_EQ (out.getSample (1, 255), testSignal (0, block * 256 + 255, 48000.0));
    }

    // The last sample that plays is 998: the interpolation needs a right-hand neighbour.
    const auto last = process (2, 256);
    // The fourth block starts at source sample 768, so sample 998 lands at index 230 and
    // everything from index 231 on is silent.
    EXPECT_FLOAT_EQ (last.getSample (0, 998 - 768), testSignal (0, 998, 48000.0));
    for (int i = 999 - 768; i < 256; ++i)
        ASSERT_EQ (last.getSample (0, i), 0.0f) << i;
    EXPECT_FALSE (processor->getTransportSnapshot().isPlaying);

    // The next block is silent as well, so playback does not loop, yet the clip is still held.
    const auto after = process (2, 256);
    EXPECT_EQ (after.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (processor->hasStandaloneAudio());
}

TEST_F (StandaloneLoading, TheLastOfTwoQuickLoadsPlaysFromItsStartAndTheFirstIsFreed)
{
    // Four seconds of stereo, then a tenth of a second of mono, loaded back to back.
    const auto first = writeSignal ("first.wav", 2, 48000 * 4, 48000.0);
    const auto second = writeSignal ("second.wav", 1, 4800, 48000.0);

    processor->prepareToPlay (48000.0, 128);
    ASSERT_TRUE (processor->loadStandaloneAudio (first).wasOk());
    ASSERT_TRUE (processor->loadStandaloneAudio (second).wasOk());
    ASSERT_TRUE (waitFor ([&] { return processor->hasStandaloneAudio(); }));
    // Waits until the first clip has been freed and only one is held.
    ASSERT_TRUE (waitFor ([&] { return processor->getNumHeldClips() == 1; }));

    const auto out = process (2, 128);
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_FLOAT_EQ (out.getSample (0, i), testSignal (0, i, 48000.0)) << i;
        // Channel 1 equal to channel 0 shows that the mono second file is the one playing.
        ASSERT_EQ (out.getSample (1, i), out.getSample (0, i)) << "mono plays on both channels";
    }

    // Loading again replaces the clip and frees the old one.
    ASSERT_TRUE (processor->loadStandaloneAudio (first).wasOk());
    ASSERT_TRUE (waitFor ([&] { return processor->hasStandaloneAudio(); }));
    EXPECT_EQ (processor->getNumHeldClips(), 1);
}

TEST_F (StandaloneLoading, RefusalsLeaveTheCurrentClipPlaying)
{
    const auto good = writeSignal ("good.wav", 1, 48000, 48000.0);
    const auto notAudio = temp.file ("notes.mp3");
    ASSERT_TRUE (notAudio.replaceWithText ("not audio at all"));
    // 268435457 mono 8-bit samples: one sample more than 1 GiB of decoded floats.
    const auto tooLong = temp.file ("too-long.wav");
    ASSERT_TRUE (writeWavHeaderClaiming (tooLong, 1, 48000.0, 268435457u));

    processor->prepareToPlay (48000.0, 64);
    // A constant 0.5 clip is published directly, so any refusal that disturbed playback would show
    // at sample 10.
    processor->publishClip (makeConstantClip (0.5f, 48000));

    const struct { juce::File file; juce::String message; } cases[] = {
        { temp.file ("missing.wav"), missingSource },
        { temp.folder, missingSource },
        { juce::File(), missingSource },
        { notAudio, "The selected audio source could not be decoded." },
        { tooLong, "The selected audio source is too long to play: decoded, it would take more than 1 GiB of memory." },
    };

    for (const auto& c : cases)
    {
        // Each refusal comes back synchronously as a failed Result with its message.
        const auto result = processor->loadStandaloneAudio (c.file);
        EXPECT_TRUE (result.failed()) << c.file.getFullPathName();
        EXPECT_EQ (result.getErrorMessage(), c.message);
        EXPECT_EQ (process (1, 64).getSample (0, 10), 0.5f) << "the clip plays on";
    }

    // The plug-in refuses before looking at the file, and nothing changes either.
    auto plugin = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    plugin->publishClip (makeConstantClip (0.25f, 48000));
    const auto result = plugin->loadStandaloneAudio (good);
    EXPECT_EQ (result.getErrorMessage(), pluginRefusal);
    juce::AudioBuffer<float> block (1, 64);
    juce::MidiBuffer midi;
    plugin->processBlock (block, midi);
    EXPECT_EQ (block.getSample (0, 10), 0.25f);
    // A processor of undefined wrapper type refuses as well.
    EXPECT_TRUE (makeProcessor (juce::AudioProcessor::wrapperType_Undefined)->loadStandaloneAudio (good).failed());
}

TEST_F (StandaloneLoading, ACompressedFileIsJudgedByItsContainerAndCountedOnThePool)
{
    // At 48 kHz a stereo clip may last 46.6 minutes. Two hours are refused at once from what the
    // container tells. Fifty minutes lie within the margin allowed for an estimate: accepted at
    // once, they turn out too long when the pool counts them, and that comes as a later failure.
    const auto twoHours = temp.file ("two hours.mp3");
    const auto fiftyMinutes = temp.file ("fifty minutes.mp3");
    // A stereo 48 kHz clip as floats takes 8 bytes per frame, so 1 GiB lasts 2^30 / 384000 = 2796
    // s, about 46.6 minutes.
    ASSERT_TRUE (writeLongMp3 (twoHours, 120, 48000, 2, temp));
    ASSERT_TRUE (writeLongMp3 (fiftyMinutes, 50, 48000, 2, temp));
    const juce::String tooLong = "The selected audio source is too long to play: decoded, it would take more than 1 GiB of memory.";

    processor->prepareToPlay (48000.0, 64);
    processor->publishClip (makeConstantClip (0.5f, 48000));

    // Refused synchronously, and the published clip keeps playing.
    EXPECT_EQ (processor->loadStandaloneAudio (twoHours).getErrorMessage(), tooLong);
    EXPECT_EQ (process (1, 64).getSample (0, 10), 0.5f) << "the clip plays on";

    // Accepted, since the estimate lies within the margin; the failure arrives later through
    // takeStandaloneAudioError.
    ASSERT_TRUE (processor->loadStandaloneAudio (fiftyMinutes).wasOk());
    const auto message = waitForLaterFailure();
    EXPECT_EQ (message, tooLong);
    // After the later failure no clip is playing any more, although a clip was published before
    // this load.
    EXPECT_FALSE (processor->hasStandaloneAudio());
}

TEST_F (StandaloneLoading, AFileCutShortIsReportedInsteadOfPlayingSilence)
{
    // The header claims a second of samples; the file holds 64 of them.
    const auto cut = temp.file ("cut.wav");
    ASSERT_TRUE (writeWavHeaderClaiming (cut, 1, 48000.0, 48000u));

    // The header passes the synchronous checks; the missing samples show up only while decoding.
    ASSERT_TRUE (processor->loadStandaloneAudio (cut).wasOk());
    const auto message = waitForLaterFailure();
    EXPECT_EQ (message, "The selected audio source could not be read completely.");
    EXPECT_FALSE (processor->hasStandaloneAudio());
}

TEST_F (StandaloneLoading, ProcessorCanGoWhileAFileIsDecoding)
{
    // 64 Mi zero samples from a header: decoding takes a while; the processor goes at once.
    const auto big = temp.file ("big.wav");
    // 64 << 20 = 67108864 samples, 256 MiB as floats, which is within the size limit.
    ASSERT_TRUE (writeWavHeaderClaiming (big, 1, 48000.0, 64u << 20));

    for (int i = 0; i < 3; ++i)
    {
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        ASSERT_TRUE (p->loadStandaloneAudio (big).wasOk());
        // Waits 0, 5 and 10 ms, so the processor is destroyed at different points of the decode;
        // the test passes if destruction neither crashes nor hangs.
        juce::Thread::sleep (i * 5);
        p.reset();
    }
}

//==============================================================================
// The audio thread plays while another thread publishes and replaces clips. Clip k holds the
// values k * 131072 + i, so every block shows which clip it read and from where. After each
// replacement the publisher fills fresh memory of the clips' size with -1, which lands in a
// clip freed too early and shows in the block that still reads it.
TEST (StandaloneClipHandOver, NewClipsStartAtZeroAndReplacedClipsAreFreedSafely)
{
    // The clip length stays below the stride, so the ranges of values of two clips never overlap.
    constexpr int clipLength = 100000, blockLength = 4096;
    constexpr float clipStride = 131072.0f;

    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay (48000.0, blockLength);

    std::atomic<bool> stop { false };
    std::atomic<int> faults { 0 }, clipsSeen { 0 }, latestClip { -1 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockLength);
        juce::MidiBuffer midi;
        float lastClip = -1.0f;

        while (! stop.load())
        {
            block.clear();
            processor->processBlock (block, midi);
            const float first = block.getSample (0, 0);
            if (first == 0.0f)
                continue; // no clip, or the clip ended

            // The clip index comes back from the value; e.g. clip 3 at sample 500 gives 393716 /
            // 131072 = 3.004, floor 3. The largest value, 101 * 131072 + 99999 = 13338271, is
            // below 2^24, so every value is exact in a float.
            const float clip = std::floor (first / clipStride);
            latestClip = (int) clip;
            if (clip != lastClip)
            {
                ++clipsSeen;
                lastClip = clip;
                // The first block of a newly seen clip must begin at that clip's sample 0.
                if (first != clip * clipStride)
                    ++faults; // a new clip must start at its first sample
            }

            // Later samples must continue the ramp, or be zero where the clip ended within the
            // block.
            for (int i = 1; i < blockLength; ++i)
                if (block.getSample (0, i) != 0.0f && block.getSample (0, i) != first + (float) i)
                    ++faults;
        }
    });

    for (int k = 1; k <= 120; ++k)
    {
        auto clip = std::make_unique<LoadedAudioClip>();
        clip->buffer.setSize (1, clipLength);
        for (int i = 0; i < clipLength; ++i)
            clip->buffer.setSample (0, i, (float) (k % 100 + 1) * clipStride + (float) i);
        clip->sampleRate = 48000.0;

        processor->publishClip (std::move (clip));
        // Right after a publish, no more than two clips are held.
        EXPECT_LE (processor->getNumHeldClips(), 2);

        // Every tenth clip is waited for, so that the audio thread sees clips however it is scheduled.
        if (k % 10 == 0)
        {
            EXPECT_TRUE (waitFor ([&] { return latestClip.load() == k % 100 + 1; })) << k;
        }

        // Every 25th clip is cleared, so the audio thread also goes through stretches with no
        // clip.
        if (k % 25 == 0)
            processor->clearCurrentClip();

        std::vector<std::vector<float>> reuse;
        for (int j = 0; j < 2; ++j)
            reuse.emplace_back ((size_t) clipLength, -1.0f);
        // Sleeps of 0, 1 or 2 ms vary where each replacement falls against the audio thread's
        // blocks.
        juce::Thread::sleep (k % 3);
    }

    stop = true;
    audio.join();

    EXPECT_EQ (faults.load(), 0);
    // More than ten distinct clips must have been seen, so the checks above actually ran.
    EXPECT_GT (clipsSeen.load(), 10);
    // Once the current clip is cleared, no clip stays held.
    processor->clearCurrentClip();
    EXPECT_EQ (processor->getNumHeldClips(), 0);
}

// Freed clips make room for new ones, possibly at the same address: a clip is told apart by
// more than where it lives.
TEST (StandaloneClipHandOver, ClipsReplacedBetweenTwoBlocksStartAtZero)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> block (1, 64);
    juce::MidiBuffer midi;

    const auto ramp = [] (float offset)
    {
        auto clip = std::make_unique<LoadedAudioClip>();
        clip->buffer.setSize (1, 1000);
        for (int i = 0; i < 1000; ++i)
            clip->buffer.setSample (0, i, offset + (float) i);
        return clip;
    };

    for (int round = 1; round <= 20; ++round)
    {
        // Each round plays one block of the 0-ramp, then publishes two more clips before the next
        // block.
        processor->publishClip (ramp (0.0f));
        processor->processBlock (block, midi);
        processor->publishClip (ramp (10000.0f));   // never played
        processor->publishClip (ramp (20000.0f));
        processor->processBlock (block, midi);
        // Only the last clip published plays, and it starts at its sample 0, i.e. 20000.
        ASSERT_EQ (block.getSample (0, 0), 20000.0f) << "round " << round;
    }
}

TEST (StandaloneClipHandOver, AClipPublishedAfterTheLastOneEndedPlaysFromItsStart)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> block (1, 64);
    juce::MidiBuffer midi;

    processor->publishClip (makeConstantClip (0.25f, 100));
    // Two 64-sample blocks run past the end of the 100-sample clip, so the transport stops.
    processor->processBlock (block, midi);
    processor->processBlock (block, midi);
    ASSERT_FALSE (processor->getTransportSnapshot().isPlaying);

    auto ramp = std::make_unique<LoadedAudioClip>();
    ramp->buffer.setSize (1, 1000);
    for (int i = 0; i < 1000; ++i)
        ramp->buffer.setSample (0, i, (float) i);
    // Published after the end; it must play from sample 0, giving 0 to 63 in the next block.
    processor->publishClip (std::move (ramp));

    processor->processBlock (block, midi);
    EXPECT_TRUE (processor->getTransportSnapshot().isPlaying);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (block.getSample (0, i), (float) i);
}

//==============================================================================
namespace
{
    /** Gives channel c the values c * 1000000 + index; fails or counts reads on request. */
    struct ScriptedReader : juce::AudioFormatReader
    {
        // There is no input stream; the reader reports 44.1 kHz 32-bit float data, so decodes read
        // its int buffers as floats.
        ScriptedReader (int channels, juce::int64 length) : AudioFormatReader (nullptr, "Scripted")
        {
            numChannels = (unsigned int) channels;
            lengthInSamples = length;
            sampleRate = 44100.0;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
        {
            // Reads are counted from 1, so the default failOnRead of -1 never matches and no read
            // fails.
            if (++reads == failOnRead)
                return false;

            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    for (int i = 0; i < count; ++i)
                        reinterpret_cast<float*> (dest[c])[offset + i] = (float) (c * 1000000 + start + i);
            return true;
        }

        int reads = 0, failOnRead = -1;
    };
}

TEST (DecodeAudioClip, KeepsTheFirstTwoChannelsOfMany)
{
    ScriptedReader reader (6, 200000);
    // The predicate always returns false, so the decode is never asked to stop.
    const auto decoded = decodeAudioClip (reader, juce::File ("/music/six.wav"), [] { return false; });
    ASSERT_NE (decoded.clip, nullptr);
    EXPECT_EQ (decoded.clip->buffer.getNumChannels(), 2);
    EXPECT_EQ (decoded.clip->buffer.getNumSamples(), 200000);
    EXPECT_EQ (decoded.clip->buffer.getSample (1, 199999), 1199999.0f);
    EXPECT_EQ (decoded.clip->sampleRate, 44100.0);
    EXPECT_EQ (decoded.clip->sourcePath, "/music/six.wav");
}

TEST (DecodeAudioClip, AReadErrorDiscardsThePartialClipWithAMessage)
{
    ScriptedReader reader (2, 500000);
    // The third read fails, so part of the clip has already been read when the error happens.
    reader.failOnRead = 3;
    const auto decoded = decodeAudioClip (reader, {}, [] { return false; });
    EXPECT_EQ (decoded.clip, nullptr);
    EXPECT_EQ (decoded.error, "The selected audio source could not be read completely.");
}

TEST (DecodeAudioClip, AStopRequestEndsTheDecodeBetweenChunks)
{
    ScriptedReader reader (2, 10000000);
    int asked = 0;
    // The predicate turns true on its third call; the test expects exactly two reads, no clip and
    // an empty error, so a stop is not reported as a failure.
    const auto decoded = decodeAudioClip (reader, {}, [&] { return ++asked > 2; });
    EXPECT_EQ (decoded.clip, nullptr);
    EXPECT_TRUE (decoded.error.isEmpty());
    EXPECT_EQ (reader.reads, 2);
}

TEST (DecodeAudioClip, SizeLimit)
{
    // Limit checks with 4 bytes per sample: 268435456 * 4 and 134217728 * 2 * 4 are both exactly 1
    // GiB; six channels count as two, zero channels as one, and zero length is refused.
    const struct { juce::int64 length; int channels; bool accepted; } cases[] = {
        { 268435456, 1, true },     // exactly 1 GiB
        { 268435457, 1, false },
        { 134217728, 2, true },
        { 134217729, 2, false },
        { 134217728, 6, true },     // six channels keep two
        { 1, 0, true },             // no channels counts as one
        { 0, 2, false },            // nothing to play
    };

    for (const auto& c : cases)
        EXPECT_EQ (checkClipSize (c.length, 48000.0, c.channels).wasOk(), c.accepted) << c.length << " x " << c.channels;

    // A sample rate of zero is refused as well.
    EXPECT_FALSE (checkClipSize (1000, 0.0, 2).wasOk());
}

//==============================================================================
// An allocation failure after loadStandaloneAudio has returned success becomes a message.
// The address space is limited in a child process so that the 1 GiB clip cannot be had.
namespace
{
    // Runs in the death test's child and ends it through std::exit, with status 0 only if every
    // check holds.
    [[noreturn]] void loadUnderAddressSpaceLimit (const juce::File& oneGiB)
    {
        auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);

        long pages = 0;
        // The first field of /proc/self/statm is the process's total size in pages.
        std::ifstream ("/proc/self/statm") >> pages;
        // Current size, with pages taken as 4096 bytes, plus 512 MiB (536870912 bytes): less
        // headroom than a 1 GiB clip needs.
        const auto limit = (rlim_t) pages * 4096 + (rlim_t) (512u << 20);
        const rlimit rl { limit, limit };
        setrlimit (RLIMIT_AS, &rl);

        // The 1 GiB header passes the synchronous size check, so the load is accepted.
        const bool accepted = processor->loadStandaloneAudio (oneGiB).wasOk();
        juce::String message;
        waitFor ([&]
        {
            if (message.isEmpty())
                message = processor->takeStandaloneAudioError();
            return message.isNotEmpty();
        });
        const bool reported = message == "There is not enough memory to load the selected audio source.";
        // Taking the error a second time must return empty, so the failure is delivered only once.
        const bool onlyOnce = processor->takeStandaloneAudioError().isEmpty();
        std::exit (accepted && reported && onlyOnce && ! processor->hasStandaloneAudio() ? 0 : 1);
    }
}

TEST (StandaloneLoadingDeathTest, AllocationFailureIsReportedLater)
{
    // gtest's threadsafe style starts the child by running the test program again rather than
    // forking the running process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    TempFolder temp;
    const auto oneGiB = temp.file ("one-gib.wav");
    // 268435456 mono samples decode to exactly 1 GiB, which checkClipSize accepts.
    ASSERT_TRUE (writeWavHeaderClaiming (oneGiB, 1, 48000.0, 268435456u));

    // The child must exit with status 0; its output is not checked.
    EXPECT_EXIT (loadUnderAddressSpaceLimit (oneGiB), ::testing::ExitedWithCode (0), "");
}
