#pragma once

#include "engine/AuralumenAudioProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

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

/** A host's transport that plays at 120 BPM in 4/4 from the sample it is told. Read and
    moved on the audio thread only. */
class PlayingTransport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        const auto seconds = (double) samples / 48000.0;
        position.setIsPlaying (true);
        position.setBpm (120.0);
        position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        position.setTimeInSamples (samples);
        position.setTimeInSeconds (seconds);
        position.setPpqPosition (seconds * 2.0);
        return position;
    }

    juce::int64 samples = 0;
};

/** The processor's audio as a host plays it: one 512-sample block every 10.7 ms on a thread
    of its own (named "Host audio"), from where feedMusic left off. With a playing transport
    the processor reads the host's position at every block, as it does in a playing DAW;
    without one it runs on its own clock. */
class MusicPlayer
{
public:
    MusicPlayer (AuralumenAudioProcessor& p, int firstBlock, bool transportPlaying = false)
        : processor (p), block (firstBlock)
    {
        if (transportPlaying)
        {
            transport.samples = (juce::int64) firstBlock * 512;
            processor.setPlayHead (&transport);
        }

        thread = std::thread ([this] { run(); });
        pthread_setname_np (thread.native_handle(), "Host audio");
    }

    ~MusicPlayer()
    {
        running = false;
        thread.join();
        processor.setPlayHead (nullptr);
    }

    MusicPlayer (const MusicPlayer&) = delete;
    MusicPlayer& operator= (const MusicPlayer&) = delete;

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (11);
        auto next = juce::Time::getMillisecondCounterHiRes();

        while (running)
        {
            fillMusic (buffer, 48000.0, (juce::int64) block++ * 512, random);
            processor.processBlock (buffer, midi);
            transport.samples += 512;
            next += 512.0 * 1000.0 / 48000.0;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0.0)
                std::this_thread::sleep_for (std::chrono::microseconds ((int) (wait * 1000.0)));
        }
    }

    AuralumenAudioProcessor& processor;
    int block;
    PlayingTransport transport;
    std::atomic<bool> running { true };
    std::thread thread;
};

} // namespace auralumen::bench
