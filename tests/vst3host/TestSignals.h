#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace auralumen::vst3host
{
    // Reproducible random audio in -1..1 with values that reveal any arithmetic on the
    // way through: subnormals (flushed by a multiply under flush-to-zero), negative
    // zero (lost by adding 0) and samples beyond full scale (lost by clipping).
    void fillTestSignal (juce::AudioBuffer<float>& buffer, juce::uint32 seed);

    // The same signal in double precision; every value is exactly a float, so a
    // conversion to single precision and back must give the same bits.
    juce::AudioBuffer<double> toDoublePrecision (const juce::AudioBuffer<float>& buffer);

    // A sample's value and its bit pattern, so that -0 and subnormals are visible.
    template <typename SampleType>
    juce::String describeSample (SampleType value)
    {
        using Bits = std::conditional_t<sizeof (SampleType) == 4, juce::uint32, juce::uint64>;
        Bits bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return juce::String (value, 12) + " (0x" + juce::String::toHexString ((juce::int64) bits) + ")";
    }

    // Compares every channel of `actual` with `expected` starting at `expectedStart`,
    // bit for bit, and names the first differing sample.
    template <typename SampleType>
    ::testing::AssertionResult isBitIdentical (const juce::AudioBuffer<SampleType>& expected,
                                               int expectedStart,
                                               const juce::AudioBuffer<SampleType>& actual,
                                               int numChannels,
                                               int numSamples)
    {
        if (actual.getNumChannels() < numChannels || expected.getNumChannels() < numChannels)
            return ::testing::AssertionFailure() << "too few channels: expected " << numChannels
                                                 << ", got " << actual.getNumChannels();

        for (int c = 0; c < numChannels; ++c)
        {
            const SampleType* e = expected.getReadPointer (c, expectedStart);
            const SampleType* a = actual.getReadPointer (c);

            if (std::memcmp (e, a, sizeof (SampleType) * (size_t) numSamples) == 0)
                continue;

            for (int i = 0; i < numSamples; ++i)
                if (std::memcmp (e + i, a + i, sizeof (SampleType)) != 0)
                    return ::testing::AssertionFailure()
                           << "channel " << c << ", sample " << expectedStart + i << ": expected "
                           << describeSample (e[i]) << ", got " << describeSample (a[i]);
        }

        return ::testing::AssertionSuccess();
    }

    // True when every sample of the first numSamples of every channel is +0 or -0.
    template <typename SampleType>
    ::testing::AssertionResult isSilent (const juce::AudioBuffer<SampleType>& buffer, int numSamples)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < numSamples; ++i)
                if (buffer.getSample (c, i) != SampleType (0))
                    return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << " is "
                                                         << juce::String (buffer.getSample (c, i), 12);

        return ::testing::AssertionSuccess();
    }
}
