#pragma once

#include <cstdint>

namespace auralumen
{

/**
    Everything a live renderer needs to draw one picture: clock, aspect ratio,
    the music measurements, beat/bar/scene phases, the twelve visual controls and
    the current scene.

    A plain value: no pointers, owns nothing, always copied. The defaults are what
    readers see before the editor's first tick; the controls equal the parameter
    defaults.
*/
struct VisualFrameState
{
    float time   = 0.0f;
    float aspect = 16.0f / 9.0f;

    // Analysis values as published (0..1); readers clamp again where they use them.
    // Note that onset precedes spectralMotion here, unlike the analysis snapshot.
    float rms            = 0.0f;
    float peak           = 0.0f;
    float bass           = 0.0f;
    float mid            = 0.0f;
    float treble         = 0.0f;
    float onset          = 0.0f;
    float spectralMotion = 0.0f;
    float stereoWidth    = 0.0f;
    float kickHit        = 0.0f;
    float snareHit       = 0.0f;
    float hatHit         = 0.0f;
    float vocal          = 0.0f;
    float harmonic       = 0.0f;
    float energy         = 0.0f;
    float dynamicRange   = 0.0f;
    float silence        = 1.0f;
    float buildup        = 0.0f;
    float drop           = 0.0f;

    float downbeat      = 0.0f;   // exp(-14 * barPhase)
    float beatPhase     = 0.0f;   // 0 <= value < 1
    float barPhase      = 0.0f;   // 0 <= value < 1
    float sceneProgress = 0.0f;   // 0..1

    float intensity  = 0.62f;
    float motion     = 0.55f;
    float chaos      = 0.28f;
    float colour     = 0.50f;
    float effects    = 0.48f;
    float cutRate    = 0.42f;
    float reactivity = 0.82f;
    float kickReact  = 0.88f;
    float snareReact = 0.76f;
    float hatReact   = 0.68f;
    float bassReact  = 0.84f;
    float vocalReact = 0.62f;

    std::uint32_t scene          = 0;   // scene kind 0..5
    std::uint32_t paletteIndex   = 0;
    std::uint32_t styleIndex     = 0;   // 0 = "AUTO"
    std::uint32_t section        = 0;   // SongSection 0..7
    std::uint32_t fractalVariant = 0;   // sceneId modulo 4
    std::uint32_t transition     = 0;   // 0..3
    std::uint64_t sceneId        = 1;   // the plan seed when no scene lies under the playhead
    bool autoDirector            = true;
};

} // namespace auralumen
