/*
 * Drives the audio processor through whole blocks and checks clip playback, the host transport,
 * the picture clock, host pass-through, bus layouts and fixed identity values. A published clip is
 * resampled to the device rate by linear interpolation, fanned out over the output channels and
 * stopped at its end without looping. Its playback drives an internal beat clock, while a host
 * play head, when one is set, supplies the transport instead. Each test calls prepareToPlay before
 * publishing a clip or processing, and the processor's snapshots are read after a block has run.
 */
#include "engine/AuralumenAudioProcessor.h"
#include "editor/FrameStateBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace auralumen;

namespace
{
    // Each sample holds its index plus 1000 per channel, so an output value shows which clip
    // position and channel it came from: channel 1, sample 5 holds 1005.
    std::unique_ptr<LoadedAudioClip> makeRampClip (int channels, int samples, double sampleRate)
    {
        auto clip = std::make_unique<LoadedAudioClip>();
        clip->buffer.setSize (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                clip->buffer.setSample (c, i, (float) i + 1000.0f * (float) c);
        clip->sampleRate = sampleRate;
        return clip;
    }

    struct ProcessorFixture : ::testing::Test
    {
        AuralumenAudioProcessor processor;
        juce::MidiBuffer midi;

        // Fills each channel with one constant and runs a single block; the template parameter
        // lets the same helper exercise the float and double processing paths.
        template <typename T = float>
        juce::AudioBuffer<T> process (int channels, int samples, T fill = T (0.25))
        {
            juce::AudioBuffer<T> block (channels, samples);
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), fill, samples);
            processor.processBlock (block, midi);
            return block;
        }
    };

    // Returns whatever position the test stored; an empty Optional stands for a host that reports
    // no position at all.
    struct FakePlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> position;
        juce::Optional<PositionInfo> getPosition() const override { return position; }
    };
}

TEST_F (ProcessorFixture, MonoClipFillsEveryChannelAtTheDeviceRate)
{
    processor.prepareToPlay (48000.0, 512);
    processor.publishClip (makeRampClip (1, 10000, 44100.0));

    const auto block = process (2, 512);
    // A 44.1 kHz clip at a 48 kHz device advances 0.91875 clip samples per output sample, so
    // output 100 reads position 91.875, which on a ramp is the value 91.875.
    const double step = 44100.0 / 48000.0;

    for (int i = 0; i < 512; ++i)
    {
        // On a ramp, linear interpolation gives back the read position itself.
        EXPECT_NEAR (block.getSample (0, i), i * step, 1.0e-3) << i;
        // The mono clip's single channel is copied to the second output channel.
        EXPECT_EQ (block.getSample (1, i), block.getSample (0, i));
    }

    // With a clip playing and no play head, the snapshot reports a running transport driven by the
    // clip itself.
    const auto t = processor.getTransportSnapshot();
    EXPECT_TRUE (t.hasTransport);
    EXPECT_TRUE (t.isPlaying);
    EXPECT_TRUE (processor.hasStandaloneAudio());
}

TEST_F (ProcessorFixture, InterpolatesBetweenNeighbouringSamples)
{
    // Clip at a quarter of the device rate: sample i of the output reads position i / 4.
    processor.prepareToPlay (48000.0, 64);
    auto clip = std::make_unique<LoadedAudioClip>();
    clip->buffer.setSize (1, 100);
    for (int i = 0; i < 100; ++i)
        clip->buffer.setSample (0, i, (float) (i * i));
    clip->sampleRate = 12000.0;
    processor.publishClip (std::move (clip));

    const auto block = process (1, 64);
    // Position 10.25: 0.75 * s[10] + 0.25 * s[11].
    EXPECT_FLOAT_EQ (block.getSample (0, 41), 0.75f * 100.0f + 0.25f * 121.0f);
    // Output 40 lands exactly on position 10, so no blending happens and the value is s[10] = 100.
    EXPECT_FLOAT_EQ (block.getSample (0, 40), 100.0f);
}

TEST_F (ProcessorFixture, ClipWithMoreChannelsIsReadFromItsFirstOnes)
{
    processor.prepareToPlay (48000.0, 32);
    processor.publishClip (makeRampClip (2, 1000, 48000.0));

    const auto block = process (4, 32);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ (block.getSample (0, i), (float) i);
        EXPECT_EQ (block.getSample (1, i), 1000.0f + (float) i);
        // Output channels past the clip's count repeat the clip's last channel, so channels 2 and
        // 3 both carry 1000 + i.
        EXPECT_EQ (block.getSample (2, i), block.getSample (1, i));
        EXPECT_EQ (block.getSample (3, i), block.getSample (1, i));
    }
}

TEST_F (ProcessorFixture, ClipEndsMidBlockAndDoesNotLoop)
{
    processor.prepareToPlay (48000.0, 256);
    processor.publishClip (makeRampClip (1, 100, 48000.0));

    const auto first = process (2, 256);
    // A 100-sample clip yields 99 played outputs here, and a 1-sample clip below yields none.
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ (first.getSample (0, i), (float) i);
    for (int i = 99; i < 256; ++i)
        EXPECT_EQ (first.getSample (1, i), 0.0f) << i;

    auto t = processor.getTransportSnapshot();
    EXPECT_FALSE (t.isPlaying);
    EXPECT_TRUE (t.hasTransport);
    EXPECT_EQ (t.ppqPosition, 0.0);   // the block in which the clip ends does not advance the clock

    const auto second = process (2, 256);
    // The clip does not loop, so the whole next block is silent, yet the processor still reports
    // that it holds standalone audio.
    EXPECT_EQ (second.getMagnitude (0, 256), 0.0f);
    t = processor.getTransportSnapshot();
    EXPECT_FALSE (t.isPlaying);
    EXPECT_TRUE (t.hasTransport);
    EXPECT_TRUE (processor.hasStandaloneAudio());
}

TEST_F (ProcessorFixture, OneSampleClipNeverPlays)
{
    processor.prepareToPlay (48000.0, 64);
    processor.publishClip (makeRampClip (2, 1, 48000.0));
    const auto block = process (2, 64);
    // A clip of a single sample produces only silence and never starts the transport.
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
    EXPECT_FALSE (processor.getTransportSnapshot().isPlaying);
}

TEST_F (ProcessorFixture, BeatClockRunsAt120WithoutConfidentTempo)
{
    processor.prepareToPlay (48000.0, 480);
    processor.publishClip (makeRampClip (2, 48000 * 4, 48000.0));

    process (2, 480);
    auto t = processor.getTransportSnapshot();
    // The ramp has no beats, and the test requires the tempo confidence to stay below 0.18 before
    // it expects the 120 BPM fallback.
    ASSERT_LT (processor.getAnalysisSnapshot().tempoConfidence, 0.18f);
    EXPECT_DOUBLE_EQ (t.bpm, 120.0);
    // 480 samples at 48 kHz last 0.01 s, and 120 BPM is 2 beats per second, so the position
    // reaches 0.02 quarter notes.
    EXPECT_NEAR (t.ppqPosition, 0.02, 1.0e-12);
    EXPECT_EQ (t.timeSigNumerator, 4);
}

TEST_F (ProcessorFixture, ANewClipStartsFromItsBeginning)
{
    processor.prepareToPlay (48000.0, 128);
    processor.publishClip (makeRampClip (1, 1000, 48000.0));
    process (1, 128);
    process (1, 128);

    processor.publishClip (makeRampClip (1, 1000, 48000.0));
    const auto block = process (1, 128);
    // Two earlier blocks left the read position at 256, but publishing a new clip restarts both
    // playback and the beat clock: the position counts only the one block since, 128 / 48000 s × 2
    // beats per second.
    EXPECT_EQ (block.getSample (0, 0), 0.0f);
    EXPECT_EQ (block.getSample (0, 127), 127.0f);
    EXPECT_NEAR (processor.getTransportSnapshot().ppqPosition, 128.0 / 48000.0 * 2.0, 1.0e-12);

    processor.clearCurrentClip();
    EXPECT_FALSE (processor.hasStandaloneAudio());
    // With no clip held, the input passes through unchanged: a block filled with 0.5 comes back as
    // 0.5.
    const auto passed = process (1, 128, 0.5f);
    EXPECT_EQ (passed.getSample (0, 5), 0.5f);
}

TEST_F (ProcessorFixture, HostTransportIsReadFromThePlayHead)
{
    // The processor keeps only a pointer to the play head, so the test detaches it with nullptr
    // before head goes out of scope.
    FakePlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (44100.0, 64);

    juce::AudioPlayHead::PositionInfo full;
    full.setIsPlaying (true);
    full.setBpm (93.5);
    full.setPpqPosition (17.25);
    full.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    head.position = full;
    process (2, 64);
    auto t = processor.getTransportSnapshot();
    EXPECT_TRUE (t.hasTransport);
    EXPECT_TRUE (t.isPlaying);
    EXPECT_EQ (t.bpm, 93.5);
    EXPECT_EQ (t.ppqPosition, 17.25);
    EXPECT_EQ (t.timeSigNumerator, 7);
    EXPECT_EQ (t.timeSigDenominator, 8);

    // A beat position without tempo or signature: tempo 120, and the signature stays.
    juce::AudioPlayHead::PositionInfo beatOnly;
    beatOnly.setPpqPosition (3.5);
    head.position = beatOnly;
    process (2, 64);
    t = processor.getTransportSnapshot();
    EXPECT_TRUE (t.hasTransport);
    // isPlaying was never set on this position, so the snapshot reports that the transport is
    // stopped.
    EXPECT_FALSE (t.isPlaying);
    EXPECT_EQ (t.bpm, 120.0);
    EXPECT_EQ (t.ppqPosition, 3.5);
    EXPECT_EQ (t.timeSigNumerator, 7);

    // Without a beat position (the standalone player's kind: time and tempo only) there is no
    // transport, and the last values stay.
    for (const bool withTempo : { false, true })
    {
        juce::AudioPlayHead::PositionInfo noBeat;
        // Time in samples and in seconds is given, but no beat position.
        noBeat.setTimeInSamples (44100);
        noBeat.setTimeInSeconds (1.0);
        noBeat.setIsPlaying (true);
        if (withTempo)
            noBeat.setBpm (140.0);
        head.position = noBeat;
        process (2, 64);
        t = processor.getTransportSnapshot();
        EXPECT_FALSE (t.hasTransport) << withTempo;
        EXPECT_FALSE (t.isPlaying) << withTempo;
        // The tempo of 120 and the position of 3.5 are kept from the beat-only block before this
        // loop.
        EXPECT_EQ (t.bpm, 120.0) << withTempo;
        EXPECT_EQ (t.ppqPosition, 3.5) << withTempo;
    }

    // No position at all: no transport, the last values stay.
    head.position = full;
    // The full position is reported first, so the values that must survive the empty position that
    // follows are known: 93.5 BPM and 17.25 beats.
    process (2, 64);
    head.position = {};
    process (2, 64);
    t = processor.getTransportSnapshot();
    EXPECT_FALSE (t.hasTransport);
    EXPECT_EQ (t.bpm, 93.5);
    EXPECT_EQ (t.ppqPosition, 17.25);

    // With no play head at all, the snapshot reports no transport.
    processor.setPlayHead (nullptr);
    process (2, 64);
    EXPECT_FALSE (processor.getTransportSnapshot().hasTransport);
}

TEST_F (ProcessorFixture, PictureClockFollowsClipPlaybackWhateverTheTempo)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    // A decaying 60 Hz burst that restarts every period: 0.6 s gives 100 BPM and 0.4 s gives 150
    // BPM.
    const auto kick = [] (double t, double period)
    {
        const double phase = std::fmod (t, period);
        return 0.9 * std::exp (-phase * 25.0) * std::sin (juce::MathConstants<double>::twoPi * 60.0 * phase);
    };

    // Each case holds a name, a signal as a function of seconds, and whether the detected tempo is
    // expected to span more than 30 BPM.
    const struct { const char* name; std::function<double (double)> signal; bool tempoChanges; } cases[] = {
        { "no beats: 120 BPM throughout", [] (double t) { return 0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t); }, false },
        { "kicks at 100 BPM, then at 150", [&] (double t) { return t < 12.0 ? kick (t, 0.6) : kick (t - 12.0, 0.4); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AuralumenAudioProcessor p;
        p.prepareToPlay (rate, blockSize);

        auto clip = std::make_unique<LoadedAudioClip>();
        // A 24-second clip, so the loop below must play more than 23 seconds before the transport
        // stops.
        clip->buffer.setSize (1, (int) (24.0 * rate));
        for (int i = 0; i < clip->buffer.getNumSamples(); ++i)
            clip->buffer.setSample (0, i, (float) c.signal ((double) i / rate));
        clip->sampleRate = rate;
        p.publishClip (std::move (clip));

        juce::AudioBuffer<float> block (2, blockSize);
        double played = 0.0, lowestTempo = 1000.0, highestTempo = 0.0;
        float previous = 0.0f, largestError = 0.0f, largestStepBack = 0.0f, largestDifferenceFromBeats = 0.0f;

        // Runs block after block until the snapshot stops reporting playback, which happens in the
        // block where the clip ends.
        for (;;)
        {
            p.processBlock (block, midi);
            const auto t = p.getTransportSnapshot();
            if (! t.isPlaying)
                break;

            // Counts the seconds of completed blocks: each block of 512 samples at 48 kHz adds
            // about 10.67 ms.
            played += blockSize / rate;
            lowestTempo = std::min (lowestTempo, t.bpm);
            highestTempo = std::max (highestTempo, t.bpm);

            // state.time is compared with the time played and with the beat position turned into
            // seconds; for example, 4 beats at 120 BPM is 2 s.
            const auto state = buildFrameState (gatherFrameStateInputs (p, 0.0f));
            largestError = std::max (largestError, std::abs (state.time - (float) played));
            // A positive value means the picture clock went backwards between two blocks.
            largestStepBack = std::max (largestStepBack, previous - state.time);
            largestDifferenceFromBeats = std::max (largestDifferenceFromBeats,
                                                   std::abs (state.time - (float) (t.ppqPosition * 60.0 / t.bpm)));
            previous = state.time;
        }

        EXPECT_GT (played, 23.0);
        EXPECT_EQ (highestTempo - lowestTempo > 30.0, c.tempoChanges) << lowestTempo << " .. " << highestTempo;
        EXPECT_LT (largestError, 1.0e-4f) << "the clock is the time played";
        EXPECT_LE (largestStepBack, 0.0f) << "the clock never runs backwards";

        // When the tempo changes, beats counted at the old tempo divided by the new one no longer
        // give the elapsed time, so this check applies only at a constant tempo.
        if (! c.tempoChanges)
        {
            EXPECT_LT (largestDifferenceFromBeats, 1.0e-4f) << "at a constant tempo the clock is the beat position's time";
        }
    }
}

TEST_F (ProcessorFixture, PictureClockTakesTheHostsTimeInSeconds)
{
    FakePlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 64);

    // The expected time is the host's seconds when they are present; otherwise it is ppq × 60 /
    // bpm, so 20 beats at 150 BPM give 8 s. A negative time or a NaN gives 0.
    const struct { const char* name; double bpm, ppq; bool hasSeconds; double seconds; float time; } cases[] = {
        { "constant tempo",                              120.0, 20.0, true,  10.0, 10.0f },
        { "beats counted at 120, now at 150",            150.0, 20.0, true,  10.0, 10.0f },
        { "tempo down to 90",                             90.0, 20.0, true,  10.0, 10.0f },
        { "no time in seconds: the beat position's time", 150.0, 20.0, false, 0.0,  8.0f },
        { "pre-roll counts as 0",                        120.0, -2.0, true,  -1.0, 0.0f },
        { "a time that is no number counts as 0",        120.0,  4.0, true,  std::numeric_limits<double>::quiet_NaN(), 0.0f },
    };

    for (const auto& c : cases)
    {
        juce::AudioPlayHead::PositionInfo position;
        position.setIsPlaying (true);
        position.setBpm (c.bpm);
        position.setPpqPosition (c.ppq);
        if (c.hasSeconds)
            position.setTimeInSeconds (c.seconds);
        head.position = position;
        process (2, 64);

        EXPECT_FLOAT_EQ (buildFrameState (gatherFrameStateInputs (processor, 0.0f)).time, c.time) << c.name;
    }

    // Detaches the play head before head is destroyed at the end of the test.
    processor.setPlayHead (nullptr);
}

TEST_F (ProcessorFixture, HostAudioPassesThroughBitExactly)
{
    processor.prepareToPlay (48000.0, 256);
    // A fixed seed keeps the random input the same on every run.
    juce::Random random (42);

    juce::AudioBuffer<float> f (2, 256), fCopy;
    juce::AudioBuffer<double> d (2, 256), dCopy;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
        {
            f.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            d.setSample (c, i, random.nextDouble() * 2.0 - 1.0);
        }
    fCopy.makeCopyOf (f);
    dCopy.makeCopyOf (d);

    // Both precisions run with no clip and no play head; the memcmp below demands identical bits,
    // not just equal values.
    processor.processBlock (f, midi);
    processor.processBlock (d, midi);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (std::memcmp (f.getReadPointer (c), fCopy.getReadPointer (c), 256 * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (d.getReadPointer (c), dCopy.getReadPointer (c), 256 * sizeof (double)), 0);
    }
    // Each processBlock call, float or double, counts as one analysis update.
    EXPECT_EQ (processor.getAnalysisSnapshot().updateCount, 2u);
}

TEST_F (ProcessorFixture, DeviceRateBelowOneCountsAsOne)
{
    // With the device at 1 Hz a clip at 0.5 Hz advances half a sample per output sample.
    for (double rate : { 0.0, std::numeric_limits<double>::quiet_NaN() })
    {
        AuralumenAudioProcessor p;
        p.prepareToPlay (rate, 16);
        p.publishClip (makeRampClip (1, 100, 0.5));
        juce::AudioBuffer<float> block (1, 16);
        p.processBlock (block, midi);
        // A device rate of 0 or NaN is treated as 1 Hz, so a 0.5 Hz clip advances 0.5 samples per
        // output sample, and output 5 reads ramp position 2.5.
        EXPECT_FLOAT_EQ (block.getSample (0, 5), 2.5f) << rate;
    }
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    // The accepted cases have identical input and output sets of one to eight channels. The
    // rejected ones differ in channel count or channel kinds, use nine channels, or disable the
    // input.
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(),                  Set::mono(),                  true },
        { Set::stereo(),                Set::stereo(),                true },
        { Set::create7point1(),         Set::create7point1(),         true },
        { Set::discreteChannels (8),    Set::discreteChannels (8),    true },
        { Set::stereo(),                Set::mono(),                  false },
        { Set::discreteChannels (9),    Set::discreteChannels (9),    false },
        { Set::disabled(),              Set::stereo(),                false },
        { Set::createLCR(),             Set::createLRS(),             false },   // same count, other channels
        { Set::disabled(),              Set::disabled(),              false },
    };

    AuralumenAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, IdentityAndPrograms)
{
    AuralumenAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Auralumen");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // With only one program, an out-of-range index still yields "Default".
    EXPECT_EQ (processor.getProgramName (3), "Default");
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // A freshly constructed processor has stereo main buses on both sides.
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}
