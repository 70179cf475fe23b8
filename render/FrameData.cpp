/*
 * Converts one VisualFrameState into the 176-byte constant-buffer record the procedural shader
 * reads, filling each float4 in the order FrameData declares.
 */
#include "render/FrameData.h"

namespace auralumen
{

namespace
{
    // An unsigned field becomes a float of the same value, so scene 3 arrives as 3.0f. Values
    // above 2^24 are no longer exact.
    float unsignedToFloat (std::uint32_t value) noexcept   { return static_cast<float> (value); }
}

FrameData packFrameData (const VisualFrameState& s) noexcept
{
    FrameData d;
    d.timing         = { s.time, s.aspect, unsignedToFloat (s.scene), unsignedToFloat (s.paletteIndex) };
    d.audio          = { s.rms, s.bass, s.mid, s.treble };
    d.dynamics       = { s.peak, s.onset, s.spectralMotion, s.stereoWidth };
    d.rhythm         = { s.beatPhase, s.barPhase, s.sceneProgress, unsignedToFloat (s.transition) };
    d.drums          = { s.kickHit, s.snareHit, s.hatHit, s.vocal };
    d.interpretation = { s.harmonic, s.energy, s.dynamicRange, s.silence };
    d.structure      = { s.buildup, s.drop, s.downbeat, unsignedToFloat (s.section) };
    d.reactivityA    = { s.reactivity, s.kickReact, s.snareReact, s.hatReact };
    d.reactivityB    = { s.bassReact, s.vocalReact, unsignedToFloat (s.styleIndex), 0.0f };
    d.macrosA        = { s.intensity, s.motion, s.chaos, s.colour };
    // The variant is reduced modulo 4 before conversion, so 6 arrives as 2.0f. The flag becomes
    // 1.0f or 0.0f.
    d.macrosB        = { s.effects, s.cutRate, unsignedToFloat (s.fractalVariant % 4u), s.autoDirector ? 1.0f : 0.0f };
    return d;
}

} // namespace auralumen
