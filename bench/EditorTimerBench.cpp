#include "editor/AuralumenAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace
{
    /** Music-like input: a kick every half second over a chord, so that every meter moves. */
    void feedMusic (AuralumenAudioProcessor& processor, int blocks)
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
}

// One tick of the editor's timer with everything but the previews' drawing: the frame
// state (a copy of the plan), timeline, meters, header labels, plan check and the
// exporter's and importer's states. The window is not on screen, so nothing is painted.
static void BM_EditorTimerTick (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs an X display (xvfb-run)");
        return;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    AuralumenAudioProcessor processor;
    feedMusic (processor, 400);

    AuralumenAudioProcessorEditor editor (processor);
    editor.stopTimer();

    for (auto _ : state)
        editor.timerCallback();
}
BENCHMARK (BM_EditorTimerTick)->Unit (benchmark::kMicrosecond);
