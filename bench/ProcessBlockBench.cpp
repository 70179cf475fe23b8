#include "engine/AuralumenAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
    // Music-like input: a kick every half second, a bass line, a chord pad and
    // noise bursts on the off-beats, slightly different on the two channels.
    void fillMusic (juce::AudioBuffer<float>& buffer, double sampleRate, juce::int64 start, juce::Random& random)
    {
        const double twoPi = juce::MathConstants<double>::twoPi;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = (double) (start + i) / sampleRate;
            const double beat = std::fmod (t, 0.5);
            const double kick = std::exp (-beat * 30.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-beat * 40.0)) * beat);
            const double bass = 0.25 * std::sin (twoPi * 55.0 * t);
            const double pad = 0.08 * (std::sin (twoPi * 440.0 * t) + std::sin (twoPi * 554.37 * t) + std::sin (twoPi * 659.25 * t));
            const double hatEnv = std::exp (-std::fmod (t + 0.25, 0.5) * 80.0);
            const double noise = (random.nextDouble() * 2.0 - 1.0) * 0.2 * hatEnv;
            buffer.setSample (0, i, (float) (0.6 * kick + bass + pad + noise));
            buffer.setSample (1, i, (float) (0.6 * kick + bass + 0.9 * pad - noise));
        }
    }
}

static void BM_ProcessBlockStereo48k512 (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 256;

    // A few seconds of input are prepared up front so the loop measures only the processor.
    juce::AudioBuffer<float> source (2, blockSize * numBlocks);
    juce::Random random (1234);
    fillMusic (source, sampleRate, 0, random);

    AuralumenAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int index = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, index * blockSize, blockSize);

        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        index = (index + 1) % numBlocks;
    }

    const double blockPeriodUs = blockSize / sampleRate * 1.0e6;
    state.counters["block_period_us"] = blockPeriodUs;
}
BENCHMARK (BM_ProcessBlockStereo48k512)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
