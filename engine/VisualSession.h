#pragma once

#include "engine/VisualControls.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace auralumen
{

/** One entry of a plan: covers the beats [startBeat, startBeat + durationBeats). */
struct Scene
{
    std::uint64_t identity = 0;
    double startBeat = 0.0;
    double durationBeats = 0.0;
    std::uint8_t scene = 0;       // kind 0..5: the shape layer the shader draws
    std::uint8_t transition = 0;  // 0 dissolve, 1 flash, 2 radial wipe, 3 geometric reveal
    int palette = 0;
    float energy = 0.5f;
    bool locked = false;
};

/** The longest plan, in beats, that the director builds and the session readers accept.
    At most one scene per 4 beats keeps every regenerated plan within the 100,000 children
    that a session file may hold, so anything the director makes can be saved and reopened. */
constexpr double maxPlanBeats = 400000.0;

/** The document that everything renders: a seeded plan of scenes laid end to end,
    with the controls, style and prompts it was built from. A plain value. */
struct VisualSession
{
    int schemaVersion = 2;
    std::uint64_t sessionId = 0;
    std::uint64_t seed = 1;
    double durationBeats = 128.0;
    VisualControls controls;
    std::vector<Scene> scenes;
    juce::String style { "AUTO" };
    juce::String mainPrompt;
    juce::String negativePrompt;
};

/** True when the session has a version and seed, a finite positive length and scenes that run
    contiguously from beat 0 with finite positive lengths adding up to the length (within 1e-7). */
bool isPlanValid (const VisualSession& session) noexcept;

/** The scene that contains the beat position, or nullptr. A boundary belongs to the later scene.
    The pointer refers into the session's scene array. */
const Scene* findSceneAt (const VisualSession& session, double beat) noexcept;
Scene* findSceneAt (VisualSession& session, double beat) noexcept;

/** A playhead position folded into the plan, as the scenes repeat every plan length:
    a negative or NaN position counts as 0; a plan without a positive length gives 0. */
double wrapBeatIntoPlan (double beat, double planLengthBeats) noexcept;

bool operator== (const Scene& a, const Scene& b) noexcept;
bool operator!= (const Scene& a, const Scene& b) noexcept;
bool operator== (const VisualSession& a, const VisualSession& b) noexcept;
bool operator!= (const VisualSession& a, const VisualSession& b) noexcept;

} // namespace auralumen
