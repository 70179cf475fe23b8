/*
 * Checks which bus layouts the hosted plug-in takes, and what it does with them. Matching input
 * and output layouts are accepted and pass audio through bit-identically. Mismatched or larger
 * layouts are refused and leave the layout stereo. A disabled input yields a silent output. Each
 * fixture releases resources in SetUp so that layouts change while the plug-in is inactive.
 * TearDown restores stereo on the shared instance so that every later test starts from stereo.
 */
#include "OutOfPlaceVst3Processor.h"
#include "SharedPluginTest.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace auralumen::vst3host;
using juce::AudioChannelSet;

namespace
{
    // One test parameter: a label and the input and output channel sets to propose.
    struct LayoutCase
    {
        const char* name;
        AudioChannelSet input, output;
    };

    // Found by gtest through argument-dependent lookup, so a failing case prints its label instead
    // of the struct's raw bytes.
    void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.name; }

    // Names each instance by its label, for example ".../Surround51", so labels must be unique and
    // use only letters, digits and underscores.
    std::string nameLayoutCase (const ::testing::TestParamInfo<LayoutCase>& testCase)
    {
        return testCase.param.name;
    }

    // One main input bus and one main output bus, as the plug-in has one bus each way.
    juce::AudioProcessor::BusesLayout makeLayout (const AudioChannelSet& input, const AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (output);
        return layout;
    }

    // Layouts are compared through their descriptions so that a mismatch prints readable
    // channel-set names.
    std::string describe (const juce::AudioProcessor::BusesLayout& layout)
    {
        return (layout.getMainInputChannelSet().getDescription() + " -> "
                + layout.getMainOutputChannelSet().getDescription()).toStdString();
    }

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
}

// A VST3 host proposes a layout with IAudioProcessor::setBusArrangements and keeps it
// only when the plug-in answers kResultTrue and then reports the same arrangements;
// JUCE's isBusesLayoutSupported asks exactly that while the plug-in is inactive.
// VST3 speaker arrangements have no discrete-channel layouts that JUCE 7 converts
// reliably, so every case uses a named surround layout.
class Vst3BusLayouts : public SharedPluginTest<::testing::TestWithParam<LayoutCase>>
{
protected:
    // Skipped when the base SetUp failed fatally, since then no plug-in is available.
    void SetUp() override
    {
        SharedPluginTest::SetUp();

        if (! HasFatalFailure())
            plugin().releaseResources();
    }

    // loadedPlugin can be null when loading failed; resources are released first so that the
    // stereo layout is set while the plug-in is inactive.
    void TearDown() override
    {
        if (auto* p = loadedPlugin())
        {
            p->releaseResources();
            p->setBusesLayout (makeLayout (AudioChannelSet::stereo(), AudioChannelSet::stereo()));
        }
    }
};

// Two empty subclasses let the accepted and refused cases be instantiated with different value
// lists on one fixture.
class Vst3AcceptedBusLayouts : public Vst3BusLayouts {};
class Vst3RefusedBusLayouts : public Vst3BusLayouts {};

TEST_P (Vst3AcceptedBusLayouts, IsAppliedAndPassesEveryChannelThroughInOrder)
{
    const auto& c = GetParam();
    const auto layout = makeLayout (c.input, c.output);

    // The query alone must not change the layout; only setBusesLayout applies it, and the
    // comparison checks that the plug-in reports it back unchanged.
    EXPECT_TRUE (plugin().checkBusesLayoutSupported (layout));
    ASSERT_TRUE (plugin().setBusesLayout (layout));
    EXPECT_EQ (describe (plugin().getBusesLayout()), describe (layout));

    // Prepared after the layout change so that the plug-in activates with the new channel count.
    plugin().prepareToPlay (sampleRate, blockSize);
    OutOfPlaceVst3Processor host (plugin());
    ASSERT_TRUE (host.isValid());

    // Input and output sets have equal sizes in every accepted case, so one count serves both.
    const int channels = c.input.size();
    juce::AudioBuffer<float> signal (channels, blockSize * 8);
    // Eight blocks of test signal, seeded by channel count so that each layout gets different
    // samples.
    fillTestSignal (signal, 0x5eed0000u + (juce::uint32) channels);
    juce::AudioBuffer<float> output (channels, blockSize);

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        // Prefilling with 7.0f makes a block the plug-in leaves unwritten fail the comparison
        // instead of passing on leftover samples.
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (output.getWritePointer (ch), 7.0f, blockSize);

        // Reads from the signal at the block's offset: the third pass starts at 512.
        ASSERT_TRUE (host.process (&signal, start, channels, output, channels, blockSize));
        ASSERT_TRUE (isBitIdentical (signal, start, output, channels, blockSize)) << "block at " << start;
    }
}

TEST_P (Vst3RefusedBusLayouts, IsRefusedAndTheLayoutStaysStereo)
{
    const auto& c = GetParam();
    const auto layout = makeLayout (c.input, c.output);

    // Both the query and the attempt must fail, and the shared instance must still be stereo
    // afterwards.
    EXPECT_FALSE (plugin().checkBusesLayoutSupported (layout));
    EXPECT_FALSE (plugin().setBusesLayout (layout));
    EXPECT_EQ (describe (plugin().getBusesLayout()),
               describe (makeLayout (AudioChannelSet::stereo(), AudioChannelSet::stereo())));
}

// Equal input and output sets from one to eight channels.
INSTANTIATE_TEST_SUITE_P (Layouts, Vst3AcceptedBusLayouts, ::testing::Values (
    LayoutCase { "Mono",          AudioChannelSet::mono(),              AudioChannelSet::mono() },
    LayoutCase { "Stereo",        AudioChannelSet::stereo(),            AudioChannelSet::stereo() },
    LayoutCase { "LCR",           AudioChannelSet::createLCR(),         AudioChannelSet::createLCR() },
    LayoutCase { "Quadraphonic",  AudioChannelSet::quadraphonic(),      AudioChannelSet::quadraphonic() },
    LayoutCase { "Surround51",    AudioChannelSet::create5point1(),     AudioChannelSet::create5point1() },
    LayoutCase { "Surround71",    AudioChannelSet::create7point1(),     AudioChannelSet::create7point1() },
    LayoutCase { "Surround71SDDS", AudioChannelSet::create7point1SDDS(), AudioChannelSet::create7point1SDDS() }),
    nameLayoutCase);

// Unequal counts, nine- and ten-channel layouts, and equal counts with different sets: 5.1 against
// 6.0 (six each), 7.1 against SDDS (eight each).
INSTANTIATE_TEST_SUITE_P (Layouts, Vst3RefusedBusLayouts, ::testing::Values (
    LayoutCase { "StereoToMono",            AudioChannelSet::stereo(),              AudioChannelSet::mono() },
    LayoutCase { "MonoToStereo",            AudioChannelSet::mono(),                AudioChannelSet::stereo() },
    LayoutCase { "NineChannels70_2",        AudioChannelSet::create7point0point2(), AudioChannelSet::create7point0point2() },
    LayoutCase { "TenChannels71_2",         AudioChannelSet::create7point1point2(), AudioChannelSet::create7point1point2() },
    LayoutCase { "SameCountOtherSet51To60", AudioChannelSet::create5point1(),       AudioChannelSet::create6point0() },
    LayoutCase { "SameCountOtherSet71ToSDDS", AudioChannelSet::create7point1(),     AudioChannelSet::create7point1SDDS() }),
    nameLayoutCase);

// VST3 gives a plug-in no way to refuse a deactivated bus: IComponent::activateBus
// only switches a bus on or off, and JUCE's wrapper always agrees, keeps the processor's
// own buses enabled and feeds it silence. So the host cannot be told "no" here; what
// the plug-in must guarantee instead is that a host with its input switched off hears
// silence, never stale samples, and that the output is really written.
class Vst3DisabledInput : public SharedPluginTest<>
{
protected:
    void SetUp() override
    {
        SharedPluginTest::SetUp();

        if (! HasFatalFailure())
            plugin().releaseResources();
    }

    void TearDown() override
    {
        if (auto* p = loadedPlugin())
        {
            p->releaseResources();
            p->setBusesLayout (makeLayout (AudioChannelSet::stereo(), AudioChannelSet::stereo()));
        }
    }
};

TEST_F (Vst3DisabledInput, OutputIsWrittenWithSilence)
{
    // A disabled input with a stereo output.
    const auto layout = makeLayout (AudioChannelSet::disabled(), AudioChannelSet::stereo());

    // A refusal is allowed here, but then the layout must have stayed stereo.
    if (! plugin().setBusesLayout (layout))
    {
        EXPECT_EQ (describe (plugin().getBusesLayout()),
                   describe (makeLayout (AudioChannelSet::stereo(), AudioChannelSet::stereo())));
        return;
    }

    plugin().prepareToPlay (sampleRate, blockSize);
    OutOfPlaceVst3Processor host (plugin());
    ASSERT_TRUE (host.isValid());

    juce::AudioBuffer<float> output (2, blockSize);

    for (int block = 0; block < 4; ++block)
    {
        // A fresh test signal before each block, so that silence can only come from the plug-in
        // writing the output.
        fillTestSignal (output, 77u + (juce::uint32) block);
        // No input buffer is passed.
        ASSERT_TRUE (host.process (nullptr, 0, 2, output, 2, blockSize));
        ASSERT_TRUE (isSilent (output, blockSize)) << "block " << block;
    }
}
