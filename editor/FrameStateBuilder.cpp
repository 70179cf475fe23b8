/*
 * Builds the per-tick visual state from the processor's snapshots in two steps.
 * gatherFrameStateInputs reads the analysis, transport and plan snapshots and two raw parameters.
 * buildFrameState then turns them, with no further access to the processor, into beat and bar
 * phases, copied analysis and control values, and the current scene, with the auto-director
 * override applied. frameBeatPosition is public, so a caller that gathers the inputs once can get
 * the same beat position that the state was built from.
 */
#include "editor/FrameStateBuilder.h"

#include <cmath>

namespace auralumen
{

namespace
{
    /** The scene kind that the auto director shows for a song section (w = beat within the bar). */
    std::uint32_t autoDirectorSceneKind (SongSection section, double beatInBar, std::uint32_t ownKind) noexcept
    {
        switch (section)
        {
            case SongSection::silence:   return 4;
            case SongSection::intro:     return 1;
            case SongSection::verse:     return 5;
            case SongSection::buildup:   return 3;
            case SongSection::chorus:    return 0;
            // In 4/4 (bar length 4) the first two beats of a bar give one kind and the last two
            // give the other. Sections not listed keep the scene's own kind.
            case SongSection::drop:      return beatInBar < 2.0 ? 2u : 3u;
            case SongSection::breakdown: return 4;
            case SongSection::climax:    return 2;
            default:                     return ownKind;
        }
    }

    double frameTempo (const TransportSnapshot& transport) noexcept
    {
        // Written as a comparison so that a NaN tempo counts as 1 too.
        return transport.bpm >= 1.0 ? transport.bpm : 1.0;
    }
}

VisualFrameState makeFrameState (const AuralumenAudioProcessor& processor)
{
    return buildFrameState (gatherFrameStateInputs (processor, frameClockSeconds()));
}

float frameClockSeconds()
{
    return (float) (juce::Time::getMillisecondCounterHiRes() * 0.001);
}

double frameBeatPosition (const FrameStateInputs& inputs)
{
    const auto& transport = inputs.transport;
    // Without a host transport, beats come from the clock. For example, 30 s at 120 BPM gives 60
    // beats.
    return transport.hasTransport ? transport.ppqPosition : (double) inputs.nowSeconds * frameTempo (transport) / 60.0;
}

FrameStateInputs gatherFrameStateInputs (const AuralumenAudioProcessor& processor, float nowSeconds)
{
    FrameStateInputs inputs;
    inputs.analysis = processor.getAnalysisSnapshot();
    inputs.transport = processor.getTransportSnapshot();
    inputs.plan = processor.getPlanSnapshot();
    inputs.nowSeconds = nowSeconds;

    const auto& parameters = processor.getParameters();

    // When a parameter is not found, its input stays unset, and buildFrameState leaves the
    // matching field at its default.
    if (auto* style = parameters.getRawParameterValue ("style"))
        inputs.styleRawValue = style->load();

    if (auto* autoDirector = parameters.getRawParameterValue ("auto_director"))
        inputs.autoDirectorRawValue = autoDirector->load();

    return inputs;
}

VisualFrameState buildFrameState (const FrameStateInputs& inputs)
{
    const auto& analysis = inputs.analysis;
    const auto& transport = inputs.transport;
    const auto& plan = inputs.plan;
    const float now = inputs.nowSeconds;

    const double tempo = frameTempo (transport);
    const double b = frameBeatPosition (inputs);
    // Negative positions (pre-roll) and NaN become 0 for scene lookup and bar phase. beatPhase
    // below still uses the raw b.
    const double c = b > 0.0 ? b : 0.0;
    // The plan loops. For example, with a 64-beat plan, beat 70 maps to 6. A plan with no duration
    // looks up beat 0.
    const double p = plan.durationBeats > 0.0 ? std::fmod (c, plan.durationBeats) : 0.0;
    const Scene* scene = findSceneAt (plan, p);

    VisualFrameState state;

    if (! transport.hasTransport)
        state.time = now;
    else if (transport.hasTimeInSeconds)
        state.time = transport.timeInSeconds > 0.0 ? (float) transport.timeInSeconds : 0.0f;   // pre-roll and NaN count as 0
    else
        state.time = (float) (c * 60.0 / tempo);

    state.rms = analysis.rms;
    state.peak = analysis.peak;
    state.bass = analysis.bass;
    state.mid = analysis.mid;
    state.treble = analysis.treble;
    state.onset = analysis.onset;
    state.spectralMotion = analysis.spectralMotion;
    state.stereoWidth = analysis.stereoWidth;
    state.kickHit = analysis.kickHit;
    state.snareHit = analysis.snareHit;
    state.hatHit = analysis.hatHit;
    state.vocal = analysis.vocal;
    state.harmonic = analysis.harmonic;
    state.energy = analysis.energy;
    state.dynamicRange = analysis.dynamicRange;
    state.silence = analysis.silence;
    state.buildup = analysis.buildup;
    state.drop = analysis.drop;
    state.section = (std::uint32_t) analysis.section;

    // Taken from b, so a pre-roll position of -0.25 gives phase 0.75.
    state.beatPhase = (float) (b - std::floor (b));

    // Bar length in quarter-note beats: 4/4 gives 4, 6/8 gives 3, 7/8 gives 3.5. A zero
    // denominator counts as 1, and results below 1 are raised to 1.
    const double barLength = juce::jmax (transport.timeSigNumerator * 4.0 / juce::jmax (transport.timeSigDenominator, 1), 1.0);
    const double beatInBar = std::fmod (c, barLength);
    state.barPhase = (float) (beatInBar / barLength);
    // 1 at the bar start, falling to about 0.03 a quarter of the way through the bar.
    state.downbeat = std::exp (-14.0f * state.barPhase);

    const auto& controls = plan.controls;
    state.intensity = controls.intensity;
    state.motion = controls.motion;
    state.chaos = controls.chaos;
    state.colour = controls.colour;
    state.effects = controls.effects;
    state.cutRate = controls.cutRate;
    state.reactivity = controls.reactivity;
    state.kickReact = controls.kickReact;
    state.snareReact = controls.snareReact;
    state.hatReact = controls.hatReact;
    state.bassReact = controls.bassReact;
    state.vocalReact = controls.vocalReact;

    // The raw value is rounded, and negative values become index 0.
    if (inputs.styleRawValue)
        state.styleIndex = (std::uint32_t) juce::jmax (0, juce::roundToInt (*inputs.styleRawValue));

    if (inputs.autoDirectorRawValue)
        state.autoDirector = *inputs.autoDirectorRawValue >= 0.5f;

    if (scene != nullptr)
    {
        state.scene = scene->scene;
        state.paletteIndex = (std::uint32_t) scene->palette;
        state.sceneId = scene->identity;
        state.fractalVariant = (std::uint32_t) (scene->identity % 4);
        state.transition = scene->transition;
        // Example: a scene starting at beat 16 with 8 beats, at p = 20, gives 0.5. A scene with no
        // length reports 0.
        state.sceneProgress = scene->durationBeats > 0.0
                                  ? (float) juce::jlimit (0.0, 1.0, (p - scene->startBeat) / scene->durationBeats)
                                  : 0.0f;

        // Locked scenes keep their planned kind even with the auto director on.
        if (state.autoDirector && ! scene->locked && state.section <= 7)
            state.scene = autoDirectorSceneKind (analysis.section, beatInBar, state.scene);
    }
    else
    {
        // With no scene at this position, the plan seed stands in as the id, so the fractal
        // variant stays stable.
        state.sceneId = plan.seed;
        state.fractalVariant = (std::uint32_t) (plan.seed % 4);
    }

    return state;
}

} // namespace auralumen
