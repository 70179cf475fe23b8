/*
 * Builds a VisualFrameState with fixed mid-level meters, beat phases and scene fields, varying
 * only the time and style index the caller passes.
 */
#pragma once

#include "render/VisualFrameState.h"

#include <cstdint>

namespace auralumen::bench
{

/** A busy frame: music playing, default controls, the picture moving. */
inline VisualFrameState busyFrameState (float time, std::uint32_t style)
{
    VisualFrameState s;
    // Callers pass elapsed seconds, so repeated calls move only the clock while every other field
    // stays the same.
    s.time = time;
    s.rms = 0.5f; s.bass = 0.6f; s.mid = 0.4f; s.treble = 0.3f; s.peak = 0.7f; s.onset = 0.3f;
    s.spectralMotion = 0.4f; s.stereoWidth = 0.3f; s.kickHit = 0.5f; s.snareHit = 0.3f; s.hatHit = 0.4f;
    s.vocal = 0.3f; s.harmonic = 0.5f; s.energy = 0.7f; s.dynamicRange = 0.4f; s.silence = 0.0f;
    s.beatPhase = 0.25f; s.barPhase = 0.3f; s.sceneProgress = 0.5f; s.downbeat = 0.02f;
    s.scene = 2; s.paletteIndex = 5; s.styleIndex = style; s.section = 4; s.fractalVariant = 1;
    return s;
}

} // namespace auralumen::bench
