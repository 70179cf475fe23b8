/*
 * Times one 512-sample stereo block through the audio processor at 48 kHz, feeding it prepared
 * music-like input, and reports the block period beside the measured time; BENCHMARK_MAIN here
 * supplies the benchmark program's main function.
 */
#include "BenchMusic.h"
#include "engine/AuralumenAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <cmath>

static void BM_ProcessBlockStereo48k512 (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    // 256 blocks of 512 samples give 131072 samples per channel, about 2.73 s at 48 kHz.
    constexpr int numBlocks = 256;

    // A few seconds of input are prepared up front so the loop measures only the processor.
    juce::AudioBuffer<float> source (2, blockSize * numBlocks);
    juce::Random random (1234);
    auralumen::bench::fillMusic (source, sampleRate, 0, random);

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
        // The index wraps, so runs longer than 256 iterations replay the same input from its
        // start.
        index = (index + 1) % numBlocks;
    }

    // The time budget of one block: 512 / 48000 × 1e6 ≈ 10666.7 µs, to compare with the measured
    // time.
    const double blockPeriodUs = blockSize / sampleRate * 1.0e6;
    state.counters["block_period_us"] = blockPeriodUs;
}
BENCHMARK (BM_ProcessBlockStereo48k512)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
