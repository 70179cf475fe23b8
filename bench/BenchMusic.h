#pragma once

#include "engine/AuralumenAudioProcessor.h"

#include <cmath>

namespace auralumen::bench
{

/** Music-like input through the processor: a kick every half second over a chord, so that
    every meter moves. */
inline void feedMusic (AuralumenAudioProcessor& processor, int blocks)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::int64 sample = 0;

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 512; ++i, ++sample)
        {
            const auto t = (double) sample / 48000.0;
            const auto beat = std::fmod (t, 0.5);
            const auto kick = std::exp (-beat * 30.0) * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t);
            const auto chord = 0.2 * (std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                                      + std::sin (juce::MathConstants<double>::twoPi * 277.0 * t));
            buffer.setSample (0, i, (float) (0.6 * kick + chord));
            buffer.setSample (1, i, (float) (0.6 * kick - chord));
        }

        processor.processBlock (buffer, midi);
    }
}

} // namespace auralumen::bench
