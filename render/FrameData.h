#pragma once

#include "render/VisualFrameState.h"

#include <cstddef>

namespace auralumen
{

/** Four floats of the shader's constant buffer, in the order x, y, z, w. */
struct FrameDataFloat4
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

/**
    The procedural shader's constant buffer FrameData (register b0): eleven float4 members,
    176 bytes, laid out exactly as the shader's cbuffer declares them. The renderer fills one
    record per frame and uploads it whole.
*/
struct FrameData
{
    FrameDataFloat4 timing;          // time, aspect, scene kind, palette index
    FrameDataFloat4 audio;           // rms, bass, mid, treble
    FrameDataFloat4 dynamics;        // peak, onset, spectral motion, stereo width
    FrameDataFloat4 rhythm;          // beat phase, bar phase, scene progress, transition
    FrameDataFloat4 drums;           // kick, snare, hi-hat, vocal
    FrameDataFloat4 interpretation;  // harmonic, energy, dynamic range, silence
    FrameDataFloat4 structure;       // build-up, drop, downbeat, song section
    FrameDataFloat4 reactivityA;     // master, kick, snare, hi-hat reactivity
    FrameDataFloat4 reactivityB;     // bass, vocal reactivity, style index, always 0
    FrameDataFloat4 macrosA;         // intensity, motion, chaos, colour
    FrameDataFloat4 macrosB;         // effects, cut rate, fractal variant, auto director 1/0
};

static_assert (sizeof (FrameDataFloat4) == 16, "a float4 is sixteen bytes");
static_assert (sizeof (FrameData) == 176, "FrameData is eleven float4 without padding");
static_assert (offsetof (FrameData, macrosB) == 160, "FrameData members follow the shader's order");

/** Packs a frame state: floats unchanged, the unsigned fields converted to float as unsigned
    values, the fractal variant taken modulo 4, the auto-director flag as 1 or 0, and every
    component written (the last of reactivityB is 0). */
FrameData packFrameData (const VisualFrameState& state) noexcept;

} // namespace auralumen
