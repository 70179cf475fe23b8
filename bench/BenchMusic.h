#pragma once

#include "engine/AuralumenAudioProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace auralumen::bench
{

/** Music-like input from sample start on: a kick every half second, a bass line, a chord pad
    and noise bursts on the off-beats, slightly different on the two channels. */
inline void fillMusic (juce::AudioBuffer<float>& buffer, double sampleRate, juce::int64 start, juce::Random& random)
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

/** The same music through the processor at 48 kHz / 512, so that every meter moves. */
inline void feedMusic (AuralumenAudioProcessor& processor, int blocks)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);

    for (int b = 0; b < blocks; ++b)
    {
        fillMusic (buffer, 48000.0, (juce::int64) b * 512, random);
        processor.processBlock (buffer, midi);
    }
}

} // namespace auralumen::bench
