/*
 * Unit tests for AudioFeatureAnalyser. SignalFeeder turns a function of time and channel into
 * 512-sample blocks at 48 kHz, keeps the sample count across calls so that later feeds continue
 * the same signal, and can inspect the snapshot after each block. Tests check the defaults before
 * the first block and after reset(), the clamping of the sample rate, stereo width, when silence
 * and sections are committed, tempo tracking with octave folding, the handling of non-finite
 * samples, float/double equality, and that a racing reader only sees whole snapshots.
 */
#include "engine/AudioFeatureAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace auralumen;

namespace
{
    constexpr double rate = 48000.0;
    // At 48 kHz one block lasts about 10.7 ms, which bounds how precisely a beat can be timed.
    constexpr int blockSize = 512;

    /** Feeds the analyser block by block from a per-sample signal function (time, channel). */
    struct SignalFeeder
    {
        AudioFeatureAnalyser& analyser;
        int numChannels = 2;
        juce::int64 samplesFed = 0;

        // Runs whole blocks until at least seconds * rate samples are fed, so the last block may
        // overshoot: 0.5 s is 24000 samples, which makes 47 blocks (24064 samples).
        template <typename Fn>
        AnalysisSnapshot feed (double seconds, Fn&& signal, std::function<void (const AnalysisSnapshot&)> perBlock = {})
        {
            juce::AudioBuffer<float> block (numChannels, blockSize);
            const auto total = (juce::int64) (seconds * rate);

            for (juce::int64 done = 0; done < total; done += blockSize)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    // Time comes from the running sample count, so consecutive feeds are
                    // continuous rather than restarting at 0.
                    const double t = (double) (samplesFed + i) / rate;
                    for (int c = 0; c < numChannels; ++c)
                        block.setSample (c, i, (float) signal (t, c));
                }

                analyser.process (block);
                samplesFed += blockSize;

                // perBlock sees the snapshot published by each block, not only the final one.
                if (perBlock)
                    perBlock (analyser.getSnapshot());
            }
            return analyser.getSnapshot();
        }
    };

    // A kick every period seconds: a 60 Hz sine at 0.9 that decays by exp(-25 * phase), already
    // below 0.1 of its start 0.1 s into the period.
    double kickAt (double t, double period)
    {
        const double phase = std::fmod (t, period);
        return 0.9 * std::exp (-phase * 25.0) * std::sin (juce::MathConstants<double>::twoPi * 60.0 * phase);
    }

    // Silence defaults to 1 and tempo to 120; every other value is 0, the section is silence and
    // updateCount is 0.
    void expectDefaults (const AnalysisSnapshot& s)
    {
        for (int i = 0; i < AnalysisSnapshot::numValues; ++i)
        {
            const float expected = AnalysisSnapshot::values[i] == &AnalysisSnapshot::silence ? 1.0f
                                 : AnalysisSnapshot::values[i] == &AnalysisSnapshot::tempoBpm ? 120.0f
                                                                                                : 0.0f;
            EXPECT_EQ (s.*AnalysisSnapshot::values[i], expected) << "value " << i;
        }
        EXPECT_EQ (s.section, SongSection::silence);
        EXPECT_EQ (s.updateCount, 0u);
    }

    // Tempo is held to 70..180 BPM; every other value must lie in 0..1 and be finite.
    void expectInRange (const AnalysisSnapshot& s)
    {
        for (int i = 0; i < AnalysisSnapshot::numValues; ++i)
        {
            const float v = s.*AnalysisSnapshot::values[i];
            ASSERT_TRUE (std::isfinite (v)) << "value " << i;

            if (AnalysisSnapshot::values[i] == &AnalysisSnapshot::tempoBpm)
            {
                EXPECT_GE (v, 70.0f);
                EXPECT_LE (v, 180.0f);
            }
            else
            {
                EXPECT_GE (v, 0.0f) << "value " << i;
                EXPECT_LE (v, 1.0f) << "value " << i;
            }
        }
    }
}

TEST (AudioFeatureAnalyser, PublishesDefaultsBeforeTheFirstBlockAndAfterReset)
{
    AudioFeatureAnalyser analyser;
    expectDefaults (analyser.getSnapshot());

    analyser.prepare (rate);
    SignalFeeder feeder { analyser };
    feeder.feed (0.5, [] (double t, int) { return kickAt (t, 0.25); });
    // One update per block: (24000 + 511) / 512 = 47.87, which truncates to 47.
    EXPECT_EQ (analyser.getSnapshot().updateCount, (std::uint64_t) ((0.5 * rate + blockSize - 1) / blockSize));

    analyser.reset();
    expectDefaults (analyser.getSnapshot());
    // reset() clears the analysis but keeps the prepared rate.
    EXPECT_EQ (analyser.getSampleRate(), rate);
}

TEST (AudioFeatureAnalyser, EmptyBlocksChangeNothing)
{
    AudioFeatureAnalyser analyser;
    analyser.prepare (rate);

    // Blocks with no channels, no samples or neither must leave the snapshot, including
    // updateCount, at its defaults.
    for (const auto& [channels, samples] : { std::pair { 0, 512 }, std::pair { 2, 0 }, std::pair { 0, 0 } })
    {
        juce::AudioBuffer<float> empty (channels, samples);
        analyser.process (empty);
        expectDefaults (analyser.getSnapshot());
    }
}

TEST (AudioFeatureAnalyser, PrepareLimitsTheSampleRate)
{
    // Rates below 1, including 0, negative values and NaN, are stored as 1.
    const struct { double given; double stored; } cases[] = {
        { 44100.0, 44100.0 }, { 0.0, 1.0 }, { -5.0, 1.0 }, { 0.5, 1.0 },
        { std::numeric_limits<double>::quiet_NaN(), 1.0 },
    };

    for (const auto& c : cases)
    {
        AudioFeatureAnalyser analyser;
        analyser.prepare (c.given);
        EXPECT_EQ (analyser.getSampleRate(), c.stored) << c.given;
    }
}

TEST (AudioFeatureAnalyser, SideSignalOnlyFromTwoDifferentChannels)
{
    const auto tone = [] (double t, int) { return 0.4 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * t); };

    // A mono signal, or two identical channels, has no side signal, so the width is exactly 0.
    for (int channels : { 1, 2 })
    {
        AudioFeatureAnalyser analyser;
        analyser.prepare (rate);
        SignalFeeder feeder { analyser, channels };
        const auto s = feeder.feed (1.0, tone);
        EXPECT_EQ (s.stereoWidth, 0.0f) << channels << " channel(s)";
        EXPECT_GT (s.rms, 0.3f);
    }

    AudioFeatureAnalyser analyser;
    analyser.prepare (rate);
    SignalFeeder feeder { analyser };
    // Channel 1 is the inverted tone, so the signal is all side and the width nears 1.
    const auto wide = feeder.feed (1.0, [&] (double t, int c) { return c == 0 ? tone (t, c) : -tone (t, c); });
    EXPECT_GT (wide.stereoWidth, 0.9f);
}

TEST (AudioFeatureAnalyser, SilenceIsCommittedInTheBlockThatCrossesTheThreshold)
{
    AudioFeatureAnalyser analyser;
    analyser.prepare (rate);
    SignalFeeder feeder { analyser };

    const auto loud = feeder.feed (3.0, [] (double t, int) { return 0.5 * std::sin (juce::MathConstants<double>::twoPi * 200.0 * t); });
    ASSERT_LT (loud.silence, 0.1f);
    ASSERT_NE (loud.section, SongSection::silence);

    float previousSilence = loud.silence;
    bool crossed = false;
    // The first block whose silence exceeds 0.82 must also be the first to report the silence
    // section, and the block before it must still be at or below 0.82.
    feeder.feed (2.0, [] (double, int) { return 0.0; }, [&] (const AnalysisSnapshot& s)
    {
        if (! crossed && s.silence > 0.82f)
        {
            crossed = true;
            EXPECT_LE (previousSilence, 0.82f);
            EXPECT_EQ (s.section, SongSection::silence);
        }
        else if (! crossed)
        {
            EXPECT_NE (s.section, SongSection::silence);
        }
        previousSilence = s.silence;
    });

    EXPECT_TRUE (crossed);
    EXPECT_GT (analyser.getSnapshot().silence, 0.99f);
}

TEST (AudioFeatureAnalyser, TracksTheTempoOfAKickPattern)
{
    // The period gives the tempo as 60 / period. Values outside the window are folded by an
    // octave: 1.5 s gives 40 BPM, doubled to 80; 0.3 s gives 200, halved to 100.
    const struct { double period; float bpm; } cases[] = {
        { 0.6, 100.0f },    // 100 BPM
        { 0.4, 150.0f },    // 150 BPM
        { 1.5, 80.0f },     // 40 BPM, folded up to 80
        { 0.3, 100.0f },    // 200 BPM, folded down to 100
    };

    for (const auto& c : cases)
    {
        AudioFeatureAnalyser analyser;
        analyser.prepare (rate);
        SignalFeeder feeder { analyser };
        const auto s = feeder.feed (20.0, [&] (double t, int) { return kickAt (t, c.period); });

        // Beats are timed to the block, so an interval may be off by one block (10.7 ms).
        EXPECT_NEAR (s.tempoBpm, c.bpm, c.bpm * 0.03f) << "period " << c.period;
        EXPECT_GE (s.tempoConfidence, 0.18f) << "period " << c.period;
        EXPECT_GT (s.kickHit + s.onset, 0.0f);
        expectInRange (s);
    }
}

TEST (AudioFeatureAnalyser, IntervalsOutsideTheWindowLeaveTheTempoAlone)
{
    // 0.15 s (400 BPM) and 2.5 s (24 BPM) lie outside the window, so the tempo stays at its
    // default of 120 and the confidence never rises above 0.
    for (double period : { 0.15, 2.5 })
    {
        AudioFeatureAnalyser analyser;
        analyser.prepare (rate);
        SignalFeeder feeder { analyser };
        float confidence = 0.0f;
        const auto s = feeder.feed (12.0, [&] (double t, int) { return kickAt (t, period); },
                                    [&] (const AnalysisSnapshot& snap) { confidence = std::max (confidence, snap.tempoConfidence); });
        EXPECT_EQ (s.tempoBpm, 120.0f) << period;
        EXPECT_EQ (confidence, 0.0f) << period;
    }
}

TEST (AudioFeatureAnalyser, QuietMusicIsIntroForTenSecondsThenBreakdown)
{
    AudioFeatureAnalyser analyser;
    analyser.prepare (rate);
    SignalFeeder feeder { analyser };
    const auto quiet = [] (double t, int) { return 0.05 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t); };

    // After 6 s of quiet tone the section is intro; 6 s later (12 s in all) it must be breakdown,
    // since the change comes after ten seconds.
    const auto early = feeder.feed (6.0, quiet);
    ASSERT_LT (early.energy, 0.17f);
    ASSERT_LT (early.silence, 0.82f);
    EXPECT_EQ (early.section, SongSection::intro);

    const auto late = feeder.feed (6.0, quiet);
    EXPECT_EQ (late.section, SongSection::breakdown);
    EXPECT_EQ (getSectionName (late.section), "BREAKDOWN");
}

TEST (AudioFeatureAnalyser, NonFiniteSamplesCountAsSilence)
{
    AudioFeatureAnalyser clean, dirty;
    clean.prepare (rate);
    dirty.prepare (rate);
    SignalFeeder cleanFeeder { clean }, dirtyFeeder { dirty };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const auto music = [] (double t, int) { return kickAt (t, 0.5) + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 3000.0 * t); };
    // llround(t * rate) recovers the exact sample index, so poisoned and zeroed replace the very
    // same samples.
    const auto poisoned = [&] (double t, int c)
    {
        const auto i = (juce::int64) std::llround (t * rate);
        if (i % 97 == 0) return c == 0 ? nan : inf;
        if (i % 89 == 0) return -inf;
        return music (t, c);
    };
    const auto zeroed = [&] (double t, int c)
    {
        const auto i = (juce::int64) std::llround (t * rate);
        return (i % 97 == 0 || i % 89 == 0) ? 0.0 : music (t, c);
    };

    // Each round continues both signals, so equality must hold as state builds up: a NaN, +inf or
    // -inf sample must act exactly like 0.
    for (int round = 0; round < 10; ++round)
    {
        const auto d = dirtyFeeder.feed (1.0, poisoned);
        const auto c = cleanFeeder.feed (1.0, zeroed);
        expectInRange (d);

        for (int i = 0; i < AnalysisSnapshot::numValues; ++i)
            EXPECT_EQ (d.*AnalysisSnapshot::values[i], c.*AnalysisSnapshot::values[i]);
    }
}

TEST (AudioFeatureAnalyser, FloatAndDoubleBlocksGiveTheSameResults)
{
    AudioFeatureAnalyser a, b;
    a.prepare (44100.0);
    b.prepare (44100.0);
    juce::AudioBuffer<float> fb (2, 300);
    juce::AudioBuffer<double> db (2, 300);
    juce::Random random (7);

    for (int block = 0; block < 400; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 300; ++i)
            {
                // For 3 of every 40 blocks the noise is loud (0.9), otherwise quiet (0.1), so
                // onsets and sections get exercised.
                const float v = (block % 40 < 3 ? 0.9f : 0.1f) * (random.nextFloat() * 2.0f - 1.0f);
                fb.setSample (c, i, v);
                db.setSample (c, i, (double) v);
            }

        a.process (fb);
        b.process (db);
    }

    const auto sa = a.getSnapshot(), sb = b.getSnapshot();
    for (int i = 0; i < AnalysisSnapshot::numValues; ++i)
        EXPECT_EQ (sa.*AnalysisSnapshot::values[i], sb.*AnalysisSnapshot::values[i]) << "value " << i;
    EXPECT_EQ (sa.section, sb.section);
    // 300-sample blocks still count one update each, so the count follows blocks rather than
    // samples.
    EXPECT_EQ (sa.updateCount, 400u);
}

TEST (AudioFeatureAnalyser, ReadersNeverSeeATornOrHalfResetSnapshot)
{
    // A reader racing the writer and its resets only ever accepts whole publications:
    // a snapshot with updateCount 0 is exactly the defaults, any other is in range.
    AudioFeatureAnalyser analyser;
    analyser.prepare (rate);
    std::atomic<bool> done { false };
    std::atomic<int> badSnapshots { 0 };

    std::thread reader ([&]
    {
        while (! done.load())
        {
            const auto s = analyser.getSnapshot();

            if (s.updateCount == 0)
            {
                if (s.silence != 1.0f || s.tempoBpm != 120.0f || s.rms != 0.0f || s.energy != 0.0f)
                    ++badSnapshots;
            }
            else if (! std::isfinite (s.rms) || s.peak < 0.0f || s.peak > 1.0f)
            {
                ++badSnapshots;
            }
        }
    });

    juce::AudioBuffer<float> block (2, 64);
    // 20000 blocks of 64 samples with a reset every 500, so the reader often races both publishing
    // and resetting.
    for (int i = 0; i < 20000; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 64; ++k)
                block.setSample (c, k, (float) std::sin (0.3 * (i * 64 + k)) * 0.5f);

        analyser.process (block);
        if (i % 500 == 499)
            analyser.reset();
    }

    done = true;
    reader.join();
    EXPECT_EQ (badSnapshots.load(), 0);
}

TEST (AudioFeatureAnalyser, SectionNamesAndSmoothing)
{
    const char* names[] = { "SILENCE", "INTRO", "VERSE", "BUILDUP", "CHORUS", "DROP", "BREAKDOWN", "CLIMAX" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (getSectionName ((SongSection) i), names[i]);
    // Values past the last section, up to 255, map to UNKNOWN.
    EXPECT_EQ (getSectionName ((SongSection) 8), "UNKNOWN");
    EXPECT_EQ (getSectionName ((SongSection) 255), "UNKNOWN");

    // The result equals 1 - exp(-first / second): 0.01 / 0.1 = 0.1. A second argument of 0 acts as
    // 0.001 here, since 0.01 / 0.001 = 10.
    EXPECT_FLOAT_EQ (smoothingCoefficient (0.01, 0.1), (float) (1.0 - std::exp (-0.1)));
    EXPECT_FLOAT_EQ (smoothingCoefficient (0.01, 0.0), (float) (1.0 - std::exp (-10.0)));
}
