#include "OutOfPlaceVst3Processor.h"
#include "SharedPluginTest.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace auralumen::vst3host;

namespace
{
    using RateAndBlock = std::tuple<double, int>;

    const auto sampleRates = ::testing::Values (44100.0, 48000.0, 96000.0);
    const auto blockSizes = ::testing::Values (64, 128, 256, 480, 512, 1024);

    std::string nameRateAndBlock (const ::testing::TestParamInfo<RateAndBlock>& info)
    {
        return std::to_string ((int) std::get<0> (info.param)) + "Hz_" + std::to_string (std::get<1> (info.param));
    }

    // A quarter of a second, but never fewer than eight blocks, so the analyser runs
    // through several blocks and the wrapper through its steady state.
    int signalLength (double sampleRate, int blockSize)
    {
        const int blocks = juce::jmax (8, (int) (sampleRate / 4.0) / blockSize + 1);
        return blocks * blockSize;
    }

    juce::uint32 seedFor (double sampleRate, int blockSize)
    {
        return (juce::uint32) sampleRate * 7919u + (juce::uint32) blockSize;
    }
}

// 32-bit processing through JUCE's VST3 host, in place, and through the plug-in's own
// VST3 interface with separate buffers, the two ways hosts hand audio over.
class Vst3PassThrough32 : public SharedPluginTest<::testing::TestWithParam<RateAndBlock>>
{
protected:
    void SetUp() override
    {
        SharedPluginTest::SetUp();

        if (HasFatalFailure())
            return;

        std::tie (rate, block) = GetParam();
        plugin().releaseResources();
        plugin().setProcessingPrecision (juce::AudioProcessor::singlePrecision);
        plugin().prepareToPlay (rate, block);
        signal.setSize (2, signalLength (rate, block));
        fillTestSignal (signal, seedFor (rate, block));
    }

    void TearDown() override
    {
        if (auto* p = loadedPlugin())
            p->releaseResources();
    }

    double rate = 0.0;
    int block = 0;
    juce::AudioBuffer<float> signal;
};

TEST_P (Vst3PassThrough32, InPlaceBlocksComeBackBitExact)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal, ch, start, block);

        plugin().processBlock (buffer, midi);
        ASSERT_TRUE (isBitIdentical (signal, start, buffer, 2, block)) << "block at " << start;
        EXPECT_TRUE (midi.isEmpty());
    }
}

TEST_P (Vst3PassThrough32, SeparateOutputBuffersReceiveTheInputBitExact)
{
    OutOfPlaceVst3Processor host (plugin());
    ASSERT_TRUE (host.isValid());
    juce::AudioBuffer<float> output (2, block);

    for (int start = 0; start < signal.getNumSamples(); start += block)
    {
        // Anything left of this marks an output sample that the plug-in never wrote.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (output.getWritePointer (ch), -3.0f, block);

        ASSERT_TRUE (host.process (&signal, start, 2, output, 2, block));
        ASSERT_TRUE (isBitIdentical (signal, start, output, 2, block)) << "block at " << start;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, Vst3PassThrough32, ::testing::Combine (sampleRates, blockSizes),
                          nameRateAndBlock);

// The plug-in does not declare double precision, so a host running a 64-bit session
// converts at the plug-in's edge. AudioProcessorGraph does what such a host does: it
// keeps the plug-in in single precision and converts each block both ways. Every
// sample of the signal is a float, so the round trip must give back the same bits.
class Vst3PassThrough64 : public ::testing::TestWithParam<RateAndBlock>
{
public:
    static void SetUpTestSuite()
    {
        error().clear();
        auto instance = loadPlugin (error());

        if (instance == nullptr)
            return;

        reportsDoublePrecision() = instance->supportsDoublePrecisionProcessing();

        // The graph's input and output nodes take their channel counts from the graph
        // when they are added, so the graph is stereo first.
        using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
        auto g = std::make_unique<juce::AudioProcessorGraph>();
        g->setPlayConfigDetails (2, 2, 48000.0, 512);
        const auto input = g->addNode (std::make_unique<IO> (IO::audioInputNode));
        const auto output = g->addNode (std::make_unique<IO> (IO::audioOutputNode));
        plugin() = g->addNode (std::move (instance));

        for (int ch = 0; ch < 2; ++ch)
        {
            if (! g->addConnection ({ { input->nodeID, ch }, { plugin()->nodeID, ch } })
                || ! g->addConnection ({ { plugin()->nodeID, ch }, { output->nodeID, ch } }))
            {
                error() = "The graph refused to connect channel " + juce::String (ch);
                return;
            }
        }

        graph() = std::move (g);
    }

    static void TearDownTestSuite()
    {
        plugin() = nullptr;

        if (graph() != nullptr)
            graph()->releaseResources();

        graph().reset();
    }

protected:
    void SetUp() override
    {
        ASSERT_NE (graph(), nullptr) << error();
        std::tie (rate, block) = GetParam();

        auto& g = *graph();
        g.releaseResources();
        g.setPlayConfigDetails (2, 2, rate, block);
        g.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
        g.prepareToPlay (rate, block);
    }

    static std::unique_ptr<juce::AudioProcessorGraph>& graph()
    {
        static std::unique_ptr<juce::AudioProcessorGraph> g;
        return g;
    }

    static juce::AudioProcessorGraph::Node::Ptr& plugin()
    {
        static juce::AudioProcessorGraph::Node::Ptr node;
        return node;
    }

    static bool& reportsDoublePrecision()
    {
        static bool doubles = true;
        return doubles;
    }

    static juce::String& error()
    {
        static juce::String e;
        return e;
    }

    double rate = 0.0;
    int block = 0;
};

TEST_P (Vst3PassThrough64, GraphConvertsAtThePluginAndBlocksComeBackBitExact)
{
    // The host sees what the plug-in declares: 32-bit processing only.
    EXPECT_FALSE (reportsDoublePrecision());
    EXPECT_TRUE (graph()->isUsingDoublePrecision());
    EXPECT_FALSE (plugin()->getProcessor()->isUsingDoublePrecision());

    juce::AudioBuffer<float> floats (2, signalLength (rate, block));
    fillTestSignal (floats, seedFor (rate, block) ^ 0x64u);

    // The graph's output node sums into its cleared output bus, which turns -0 into
    // +0 even with no plug-in in the graph; that is the host mixing, so this signal
    // keeps its subnormals and out-of-range samples but has no negative zeros.
    for (int ch = 0; ch < floats.getNumChannels(); ++ch)
        for (int i = 0; i < floats.getNumSamples(); ++i)
            if (floats.getSample (ch, i) == 0.0f)
                floats.setSample (ch, i, 0.0f);

    const auto signal = toDoublePrecision (floats);

    juce::AudioBuffer<double> buffer (2, block);
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal, ch, start, block);

        graph()->processBlock (buffer, midi);
        ASSERT_TRUE (isBitIdentical (signal, start, buffer, 2, block)) << "block at " << start;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, Vst3PassThrough64, ::testing::Combine (sampleRates, blockSizes),
                          nameRateAndBlock);

// What a DAW does besides steady blocks of one size.
class Vst3HostBehaviour : public SharedPluginTest<>
{
protected:
    void TearDown() override
    {
        if (auto* p = loadedPlugin())
        {
            if (auto* bypass = p->getBypassParameter())
                bypass->setValueNotifyingHost (0.0f);

            p->releaseResources();
        }
    }
};

TEST_F (Vst3HostBehaviour, ReportsNoLatencyAndNoTail)
{
    plugin().prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin().getLatencySamples(), 0);
    EXPECT_EQ (plugin().getTailLengthSeconds(), 0.0);
}

TEST_F (Vst3HostBehaviour, BlocksShorterThanPreparedPassThroughBitExact)
{
    constexpr int maximumBlock = 1024;
    plugin().prepareToPlay (44100.0, maximumBlock);
    OutOfPlaceVst3Processor host (plugin());
    ASSERT_TRUE (host.isValid());

    const int sizes[] = { 1024, 1, 17, 333, 64, 1000, 2, 511 };
    int total = 0;
    for (int n : sizes)
        total += n;

    juce::AudioBuffer<float> signal (2, total);
    fillTestSignal (signal, 4242u);
    juce::AudioBuffer<float> output (2, maximumBlock);

    int start = 0;
    for (int n : sizes)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (output.getWritePointer (ch), -3.0f, maximumBlock);

        ASSERT_TRUE (host.process (&signal, start, 2, output, 2, n));
        ASSERT_TRUE (isBitIdentical (signal, start, output, 2, n)) << "block of " << n << " at " << start;
        start += n;
    }
}

// The wrapper's bypass must let the audio through, not mute it. JUCE's host delivers
// the bypass change with its next block; later blocks go out of place so that a
// bypass which leaves the output unwritten would show.
TEST_F (Vst3HostBehaviour, BypassedPluginStillPassesTheSignalThroughBitExact)
{
    auto* bypass = plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    constexpr int blockSize = 256;
    plugin().prepareToPlay (48000.0, blockSize);
    bypass->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> signal (2, blockSize * 8);
    fillTestSignal (signal, 99u);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, signal, ch, 0, blockSize);

    plugin().processBlock (buffer, midi);
    ASSERT_TRUE (isBitIdentical (signal, 0, buffer, 2, blockSize));

    OutOfPlaceVst3Processor host (plugin());
    ASSERT_TRUE (host.isValid());

    for (int start = blockSize; start < signal.getNumSamples(); start += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), -3.0f, blockSize);

        ASSERT_TRUE (host.process (&signal, start, 2, buffer, 2, blockSize));
        ASSERT_TRUE (isBitIdentical (signal, start, buffer, 2, blockSize)) << "block at " << start;
    }

    EXPECT_EQ (bypass->getValue(), 1.0f);
}
