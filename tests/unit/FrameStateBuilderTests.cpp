/*
 * Drives buildFrameState with hand-built inputs and checks the derived clock, beat and bar phases,
 * scene lookup and section-driven scene kind. It then checks that gatherFrameStateInputs and
 * makeFrameState read a live processor. withHostPosition sets up a 120 BPM host transport over the
 * three-scene plan from makePlan, so each case changes only the position, meter or parameters it
 * tests. FakeAudioDevice lets the last test push blocks through the framework's player by hand,
 * with no running device.
 */
#include "editor/FrameStateBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <juce_audio_utils/juce_audio_utils.h>

using namespace auralumen;

namespace
{
    // Palette and transition come from the id as id % 12 and id % 4, so scenes 21, 22 and 23 each
    // get distinct values.
    Scene makeScene (std::uint64_t id, double start, double length, int kind, bool locked = false)
    {
        Scene s;
        s.identity = id;
        s.startBeat = start;
        s.durationBeats = length;
        s.scene = (std::uint8_t) kind;
        s.palette = (int) id % 12;
        s.transition = (std::uint8_t) (id % 4);
        s.locked = locked;
        return s;
    }

    /** A 128-beat plan: kind 1 on [0, 8), a locked kind 5 on [8, 16), kind 0 on [16, 128). */
    VisualSession makePlan()
    {
        VisualSession plan;
        plan.seed = 0x1234567;
        plan.durationBeats = 128.0;
        plan.scenes = { makeScene (21, 0, 8, 1), makeScene (22, 8, 8, 5, true), makeScene (23, 16, 112, 0) };
        return plan;
    }

    /** A stereo device at 48 kHz that never runs by itself: the test calls the player's callback. */
    class FakeAudioDevice : public juce::AudioIODevice
    {
    public:
        FakeAudioDevice() : juce::AudioIODevice ("Fake", "Fake") {}

        juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
        juce::StringArray getInputChannelNames() override  { return { "L", "R" }; }
        juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
        // The player reads these sizes when the device starts, so they must match the blocks the
        // test itself passes to the callback.
        juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
        int getDefaultBufferSize() override { return blockSize; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
        void close() override {}
        bool isOpen() override { return true; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return true; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return blockSize; }
        double getCurrentSampleRate() override { return 48000.0; }
        int getCurrentBitDepth() override { return 32; }
        // Bits 0 and 1 are set, so both of the two channels are active.
        juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger (3); }
        juce::BigInteger getActiveInputChannels() const override  { return juce::BigInteger (3); }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        // Shared by the device's reported sizes and the test's own buffers and callbacks, so the
        // two always agree.
        static constexpr int blockSize = 512;
    };

    FrameStateInputs withHostPosition (double ppq, int numerator = 4, int denominator = 4)
    {
        FrameStateInputs in;
        in.plan = makePlan();
        in.transport.hasTransport = true;
        in.transport.bpm = 120.0;
        in.transport.ppqPosition = ppq;
        in.transport.timeSigNumerator = numerator;
        in.transport.timeSigDenominator = denominator;
        in.autoDirectorRawValue = 0.0f;
        return in;
    }
}

TEST (FrameStateBuilder, ClockWithoutTransport)
{
    FrameStateInputs in;
    in.plan = makePlan();
    in.transport.hasTransport = false;
    in.transport.bpm = 120.0;
    in.nowSeconds = 10.5f;
    in.autoDirectorRawValue = 0.0f;

    // With no transport the clock runs from nowSeconds at the given tempo. 10.5 s at 120 BPM is
    // beat 21, so the bar phase in the default 4/4 is (21 mod 4) / 4 = 0.25. Beat 21 lies 5 beats
    // into the 112-beat scene 23.
    const auto s = buildFrameState (in);
    EXPECT_FLOAT_EQ (s.time, 10.5f);
    EXPECT_FLOAT_EQ (s.beatPhase, 0.0f);    // beat 21
    EXPECT_FLOAT_EQ (s.barPhase, 0.25f);
    EXPECT_FLOAT_EQ (s.downbeat, std::exp (-3.5f));
    EXPECT_EQ (s.sceneId, 23u);
    EXPECT_FLOAT_EQ (s.sceneProgress, 5.0f / 112.0f);
}

TEST (FrameStateBuilder, PositionsPhasesAndSceneLookup)
{
    // Time follows the unwrapped host position, so 130 beats at 120 BPM is 65 s. The scene is read
    // after wrapping by the 128-beat plan, so 130 becomes 2, a quarter of the way into scene 21.
    // 6/8 gives a three-beat bar, so beat 7 sits a third of the way in. A zero denominator gives
    // 16 beats and a zero numerator one beat. For -0.5 the beat phase wraps to 0.5, while bar
    // phase, time and scene are read at 0.
    const struct { const char* name; double ppq; int num, den; float beatPhase, barPhase, time; std::uint64_t sceneId; float progress; } cases[] = {
        { "negative position counts as 0",       -0.5,  4, 4, 0.5f,  0.0f,   0.0f,   21, 0.0f },
        { "wraps round the plan",                130.0, 4, 4, 0.0f,  0.5f,   65.0f,  21, 0.25f },
        { "inside the locked scene",             9.25,  4, 4, 0.25f, 0.3125f, 4.625f, 22, 0.15625f },
        { "a boundary belongs to the later scene", 16.0, 4, 4, 0.0f,  0.0f,   8.0f,   23, 0.0f },
        { "4/0 gives a 16-beat bar",             6.0,   4, 0, 0.0f,  0.375f, 3.0f,   21, 0.75f },
        { "numerator 0 gives a one-beat bar",    6.5,   0, 4, 0.5f,  0.5f,   3.25f,  21, 0.8125f },
        { "6/8 gives a three-beat bar",          7.0,   6, 8, 0.0f,  1.0f / 3.0f, 3.5f, 21, 0.875f },
    };

    for (const auto& c : cases)
    {
        const auto s = buildFrameState (withHostPosition (c.ppq, c.num, c.den));
        EXPECT_FLOAT_EQ (s.beatPhase, c.beatPhase) << c.name;
        EXPECT_FLOAT_EQ (s.barPhase, c.barPhase) << c.name;
        // The downbeat pulse decays as exp(-14 × bar phase), starting at 1 at each bar start.
        EXPECT_FLOAT_EQ (s.downbeat, std::exp (-14.0f * c.barPhase)) << c.name;
        EXPECT_FLOAT_EQ (s.time, c.time) << c.name;
        EXPECT_EQ (s.sceneId, c.sceneId) << c.name;
        // The fractal variant is the scene id's low two bits.
        EXPECT_EQ (s.fractalVariant, c.sceneId % 4) << c.name;
        EXPECT_FLOAT_EQ (s.sceneProgress, c.progress) << c.name;
    }
}

TEST (FrameStateBuilder, TempoBelowOneCountsAsOne)
{
    // A tempo of 0, below zero or NaN is read as 1 BPM. This holds both for the free clock, where
    // 90 s is 1.5 beats and the phase is 0.5, and for the host position, where 3 beats take 180 s.
    for (double bpm : { 0.0, -30.0, std::numeric_limits<double>::quiet_NaN() })
    {
        FrameStateInputs in;
        in.plan = makePlan();
        in.transport.bpm = bpm;
        in.nowSeconds = 90.0f;   // 1.5 beats at 1 BPM
        const auto s = buildFrameState (in);
        EXPECT_FLOAT_EQ (s.beatPhase, 0.5f) << bpm;
        EXPECT_FLOAT_EQ (s.time, 90.0f) << bpm;

        auto host = withHostPosition (3.0);
        host.transport.bpm = bpm;
        EXPECT_FLOAT_EQ (buildFrameState (host).time, 180.0f) << bpm;
    }
}

TEST (FrameStateBuilder, PlanWithoutLengthIsReadAtZero)
{
    // A plan length of 0 or NaN makes position 50 read as beat 0, inside scene 21, instead of
    // wrapping by an unusable length.
    for (double length : { 0.0, std::numeric_limits<double>::quiet_NaN() })
    {
        auto in = withHostPosition (50.0);
        in.plan.durationBeats = length;
        EXPECT_EQ (buildFrameState (in).sceneId, 21u) << length;
    }
}

TEST (FrameStateBuilder, NoSceneGivesThePlanSeed)
{
    // With no scenes the id falls back to the plan seed and its variant to seed & 3. The scene
    // kind, palette, transition and progress are all zero.
    auto in = withHostPosition (4.0);
    in.plan.scenes.clear();
    const auto s = buildFrameState (in);
    EXPECT_EQ (s.sceneId, in.plan.seed);
    EXPECT_EQ (s.fractalVariant, (std::uint32_t) (in.plan.seed & 3));
    EXPECT_EQ (s.scene, 0u);
    EXPECT_EQ (s.paletteIndex, 0u);
    EXPECT_EQ (s.transition, 0u);
    EXPECT_EQ (s.sceneProgress, 0.0f);
}

TEST (FrameStateBuilder, AutoDirectorFollowsTheSection)
{
    // With the auto director on, the section picks the kind. For a drop between beats 20 and 23.9,
    // the first two beats of the 4/4 bar give kind 2 and the last two give kind 3. Beat 20 lies in
    // scene 23, whose own kind 0 is what both an unknown section and a switched-off director
    // leave.
    const struct { SongSection section; double ppq; std::uint32_t kind; } cases[] = {
        { SongSection::silence, 20, 4 }, { SongSection::intro, 20, 1 }, { SongSection::verse, 20, 5 },
        { SongSection::buildup, 20, 3 }, { SongSection::chorus, 20, 0 }, { SongSection::breakdown, 20, 4 },
        { SongSection::climax, 20, 2 },
        { SongSection::drop, 20.0, 2 }, { SongSection::drop, 21.5, 2 }, { SongSection::drop, 22.0, 3 }, { SongSection::drop, 23.9, 3 },
        { (SongSection) 9, 20, 0 },   // an unknown section keeps the scene's own kind
    };

    for (const auto& c : cases)
    {
        auto in = withHostPosition (c.ppq);
        in.analysis.section = c.section;
        in.autoDirectorRawValue = 1.0f;
        EXPECT_EQ (buildFrameState (in).scene, c.kind) << (int) c.section << " at " << c.ppq;

        in.autoDirectorRawValue = 0.0f;
        EXPECT_EQ (buildFrameState (in).scene, 0u) << "auto director off";
    }

    // A locked scene keeps its own kind.
    auto locked = withHostPosition (9.0);
    // Beat 9 is inside the locked scene 22, so its kind 5 wins over the drop's kind.
    locked.analysis.section = SongSection::drop;
    locked.autoDirectorRawValue = 1.0f;
    EXPECT_EQ (buildFrameState (locked).scene, 5u);
}

TEST (FrameStateBuilder, StyleAndAutoDirectorParameters)
{
    auto in = withHostPosition (1.0);
    // The style value rounds to the nearest index, so 7.6 gives 8. It is clamped at 0 below but
    // not above.
    in.styleRawValue = 7.6f;
    EXPECT_EQ (buildFrameState (in).styleIndex, 8u);
    in.styleRawValue = -3.0f;
    EXPECT_EQ (buildFrameState (in).styleIndex, 0u);
    in.styleRawValue = 45.0f;
    EXPECT_EQ (buildFrameState (in).styleIndex, 45u);   // no upper bound here

    // With neither parameter given, style defaults to 0 and the auto director to on.
    in.styleRawValue.reset();
    in.autoDirectorRawValue.reset();
    const auto defaults = buildFrameState (in);
    EXPECT_EQ (defaults.styleIndex, 0u);
    EXPECT_TRUE (defaults.autoDirector);
}

TEST (FrameStateBuilder, ReadsTheProcessor)
{
    AuralumenAudioProcessor processor;
    auto& apvts = processor.getParameters();
    apvts.getParameter ("chaos")->setValueNotifyingHost (0.9f);
    // The parameter takes a normalised 0 to 1 value, so style index 12 goes through convertTo0to1
    // first.
    apvts.getParameter ("style")->setValueNotifyingHost (apvts.getParameter ("style")->convertTo0to1 (12.0f));
    apvts.getParameter ("auto_director")->setValueNotifyingHost (0.0f);

    const auto inputs = gatherFrameStateInputs (processor, 3.0f);
    ASSERT_TRUE (inputs.styleRawValue.has_value());
    const auto s = buildFrameState (inputs);
    EXPECT_NEAR (s.chaos, 0.9f, 1.0e-6f);
    EXPECT_EQ (s.styleIndex, 12u);
    EXPECT_FALSE (s.autoDirector);
    EXPECT_EQ (s.silence, 1.0f);   // the analyser's defaults before any block
    EXPECT_FLOAT_EQ (s.time, 3.0f);

    // The scene under the clock's position comes from the processor's own plan.
    const auto plan = processor.getPlanSnapshot();
    // With no host transport the expected beat is 3 s at 120 BPM, 6 beats, wrapped by the length
    // of the processor's own plan rather than makePlan's.
    const double beat = std::fmod (3.0 * 120.0 / 60.0, plan.durationBeats);
    const auto* scene = findSceneAt (plan, beat);
    ASSERT_NE (scene, nullptr);
    EXPECT_EQ (s.sceneId, scene->identity);
}

TEST (FrameStateBuilder, ClockRunsInTheStandalonePlayerWithLiveInput)
{
    // The standalone application drives the processor through the framework's player, whose
    // play head gives a time in samples and seconds but no beat position, tempo or play state.
    AuralumenAudioProcessor processor;
    // The player with the fake device stands in for the standalone application.
    // audioDeviceAboutToStart prepares the processor at 48 kHz with 512-sample blocks, and each
    // callback below processes one block.
    juce::AudioProcessorPlayer player;
    FakeAudioDevice device;
    player.setProcessor (&processor);
    player.audioDeviceAboutToStart (&device);

    juce::AudioBuffer<float> input (2, FakeAudioDevice::blockSize), output (2, FakeAudioDevice::blockSize);
    // A 0.5-amplitude sine on both inputs gives the processor live signal.
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 0.5f * std::sin ((float) i * 0.07f));

    const auto playBlocks = [&] (int count)
    {
        for (int b = 0; b < count; ++b)
            player.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2,
                                                     FakeAudioDevice::blockSize, {});
    };

    // Twenty 512-sample blocks, 10240 samples or about 0.21 s at 48 kHz, run before the first
    // frame state is taken.
    playBlocks (20);
    EXPECT_FALSE (processor.getTransportSnapshot().hasTransport) << "a position without a beat is no transport";
    const auto first = makeFrameState (processor);
    EXPECT_GT (first.time, 0.0f);

    // The free-running clock moves on; wait for a step of the float clock, however long the machine has run.
    auto later = first;
    // Polls up to 200 times, 10 ms apart, playing one block each time. A float seconds count only
    // changes in steps once its value is large, so one short wait may show no movement.
    for (int attempt = 0; attempt < 200 && later.time == first.time; ++attempt)
    {
        juce::Thread::sleep (10);
        playBlocks (1);
        later = makeFrameState (processor);
    }
    EXPECT_GT (later.time, first.time);

    player.audioDeviceStopped();
    player.setProcessor (nullptr);
}
