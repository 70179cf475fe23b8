/*
 * Fills buffers with seeded test audio containing values that arithmetic would alter, and copies
 * buffers to double precision for the bit-exact comparisons declared beside them.
 */
#include "TestSignals.h"

#include <limits>
#include <random>

namespace auralumen::vst3host
{
    void fillTestSignal (juce::AudioBuffer<float>& buffer, juce::uint32 seed)
    {
        // mt19937 gives a fixed sequence for each seed.
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        constexpr float smallestSubnormal = std::numeric_limits<float>::denorm_min();

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* samples = buffer.getWritePointer (c);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // Each value from 0 to 63 is equally likely: 0 gives a subnormal, 1 gives -0, 2
                // gives a sample up to ±4, and the other 61 in 64 give a sample in -1..1.
                const auto pick = random() % 64u;

                if (pick == 0)
                    samples[i] = smallestSubnormal * (float) (1 + random() % 1000u) * (random() % 2u == 0 ? 1.0f : -1.0f);
                else if (pick == 1)
                    samples[i] = -0.0f;
                else if (pick == 2)
                    samples[i] = uniform (random) * 4.0f;
                else
                    samples[i] = uniform (random);
            }
        }
    }

    juce::AudioBuffer<double> toDoublePrecision (const juce::AudioBuffer<float>& buffer)
    {
        juce::AudioBuffer<double> result (buffer.getNumChannels(), buffer.getNumSamples());

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                result.setSample (c, i, (double) buffer.getSample (c, i));

        return result;
    }
}
