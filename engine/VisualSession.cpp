/*
 * Checks a plan of scenes laid end to end, finds the scene under a beat position, and compares
 * sessions field by field. isPlanValid walks the scenes in order with a running total that each
 * start must match, so a valid plan has ascending, gapless starts. findSceneAt's backward scan
 * relies on that ordering, and wrapBeatIntoPlan folds a playhead position into the plan's length
 * before such a lookup.
 */
#include "engine/VisualSession.h"

#include <cmath>

namespace auralumen
{

namespace
{
    // Allowed drift between a scene's start and the sum of the lengths before it, and between that
    // sum and the session length, since adding doubles accumulates rounding.
    constexpr double contiguityTolerance = 1e-7;
}

bool isPlanValid (const VisualSession& session) noexcept
{
    if (session.schemaVersion == 0 || session.seed == 0)
        return false;

    if (! std::isfinite (session.durationBeats) || session.durationBeats <= 0.0)
        return false;

    if (session.scenes.empty())
        return false;

    double total = 0.0;

    for (const auto& scene : session.scenes)
    {
        if (! std::isfinite (scene.startBeat) || ! std::isfinite (scene.durationBeats))
            return false;

        if (scene.durationBeats <= 0.0)
            return false;

        // Example: with scenes of 0.1 beats, the total after three is 0.30000000000000004, and a
        // fourth scene starting at 0.3 is still accepted.
        if (std::abs (scene.startBeat - total) > contiguityTolerance)
            return false;

        total += scene.durationBeats;
    }

    // Strict < here, while the per-scene check rejects only above the tolerance, so a drift of
    // exactly 1e-7 passes as a start but fails as the total.
    return std::abs (total - session.durationBeats) < contiguityTolerance;
}

const Scene* findSceneAt (const VisualSession& session, double beat) noexcept
{
    // Scanning backwards, the first scene that starts at or before the position is the only
    // candidate; NaN compares false everywhere and so finds nothing.
    for (auto it = session.scenes.rbegin(); it != session.scenes.rend(); ++it)
        if (it->startBeat <= beat)
            return beat < it->startBeat + it->durationBeats ? &*it : nullptr;

    return nullptr;
}

Scene* findSceneAt (VisualSession& session, double beat) noexcept
{
    // Reuses the const lookup; removing const is sound because the session passed in is itself
    // non-const.
    return const_cast<Scene*> (findSceneAt (static_cast<const VisualSession&> (session), beat));
}

double wrapBeatIntoPlan (double beat, double planLengthBeats) noexcept
{
    // beat > 0.0 is false for NaN, so NaN and negative positions both become 0. Example: beat 130
    // in a 128-beat plan gives 2.
    const double clamped = beat > 0.0 ? beat : 0.0;
    return planLengthBeats > 0.0 ? std::fmod (clamped, planLengthBeats) : 0.0;
}

bool operator== (const Scene& a, const Scene& b) noexcept
{
    return a.identity == b.identity
        && a.startBeat == b.startBeat
        && a.durationBeats == b.durationBeats
        && a.scene == b.scene
        && a.transition == b.transition
        && a.palette == b.palette
        && a.energy == b.energy
        && a.locked == b.locked;
}

bool operator!= (const Scene& a, const Scene& b) noexcept { return ! (a == b); }

bool operator== (const VisualSession& a, const VisualSession& b) noexcept
{
    // Controls are compared with == one field at a time, so a NaN control makes a session unequal
    // even to itself.
    for (auto field : VisualControls::fields)
        if (! (a.controls.*field == b.controls.*field))
            return false;

    return a.schemaVersion == b.schemaVersion
        && a.sessionId == b.sessionId
        && a.seed == b.seed
        && a.durationBeats == b.durationBeats
        && a.scenes == b.scenes
        && a.style == b.style
        && a.mainPrompt == b.mainPrompt
        && a.negativePrompt == b.negativePrompt;
}

bool operator!= (const VisualSession& a, const VisualSession& b) noexcept { return ! (a == b); }

} // namespace auralumen
