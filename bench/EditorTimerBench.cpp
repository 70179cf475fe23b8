#include "BenchMusic.h"

#include "editor/AuralumenAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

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
    auralumen::bench::feedMusic (processor, 400);

    AuralumenAudioProcessorEditor editor (processor);
    editor.stopTimer();

    for (auto _ : state)
        editor.timerCallback();
}
BENCHMARK (BM_EditorTimerTick)->Unit (benchmark::kMicrosecond);
