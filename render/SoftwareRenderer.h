#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace auralumen
{

/** What paintProceduralFrame needs for one frame. Filled by each caller from its
    own data; the three drives are the caller's products of hit strength and
    reactivity. */
struct ProceduralFrameInput
{
    std::uint32_t fractalVariant = 0;   // 0..3
    std::uint32_t styleIndex = 0;       // 0 "AUTO" .. 30; anything outside 1..30 picks a style per scene
    std::uint64_t seed = 1;             // scene identity or session seed
    float intensity = 0.5f;
    float motion = 0.5f;
    float chaos = 0.25f;
    float effects = 0.5f;
    float energyMix = 0.0f;
    float colour = 0.5f;
    float bass = 0.0f;
    float mid = 0.0f;
    float treble = 0.0f;
    float onset = 0.0f;
    float kickDrive = 0.0f;
    float snareDrive = 0.0f;
    float hatDrive = 0.0f;
    float spectralMotion = 0.0f;
    float stereoWidth = 0.0f;
    float beatPhase = 0.0f;
    float reactivity = 1.0f;
};

/**
    Strokes the style's procedural figure over whatever the context already holds:
    an optional faint mirror copy, a wide glow and a thin core line. Never clears or
    fills the area; draws nothing for an empty or negative area.

    Keeps no state and touches no shared data, so any thread may call it with a
    graphics context of its own.
*/
void paintProceduralFrame (juce::Graphics& g, juce::Rectangle<float> area,
                           const ProceduralFrameInput& input, double seconds);

/** The style a frame draws: styleIndex when it names a style (1..30), otherwise
    ((fractalVariant widened to 64 bits) XOR seed) mod 30 + 1. */
std::uint32_t resolveProceduralStyle (const ProceduralFrameInput& input) noexcept;

//==============================================================================
// Layer painters. Each appends its figure to the path; points are in the area's
// coordinates.

/** Koch curve from a to b; adds only end points, so the sub-path must already stand at a. */
void addKochEdge (juce::Path& path, juce::Point<float> a, juce::Point<float> b, int depth, float sign);

/** 3^depth closed triangles. */
void addSierpinskiTriangle (juce::Path& path, juce::Point<float> a, juce::Point<float> b,
                            juce::Point<float> c, int depth);

/** A binary tree of 2^depth - 1 segments, angle 0 pointing up. */
void addBranches (juce::Path& path, juce::Point<float> start, float length, float angle,
                  int depth, float spread, float sway);

/** points must be at least 2. */
void addSpiralArms (juce::Path& path, juce::Point<float> centre, float radius, float phase,
                    int arms, int points, float twist);

void addMandalaPetals (juce::Path& path, juce::Point<float> centre, float radius, float phase,
                       int rings, int points, float wobble);

/** 2 * levels nested polygons of 4, 5 and 6 sides. */
void addPolygonFrames (juce::Path& path, juce::Point<float> centre, float radius, float phase,
                       int levels, float step);

/** The paper-folding curve of clamp(depth + 4, 5, 11) folds. */
void addDragonCurve (juce::Path& path, juce::Point<float> centre, float size, float angle, int depth);

void addLightningForks (juce::Path& path, juce::Point<float> centre, float radius, float phase,
                        int rays, float energy, std::uint64_t seed);

/** points must be at least 1. */
void addLissajousRibbon (juce::Path& path, juce::Point<float> centre, float radius, float phase,
                         int lobes, int points, float offset);

void addCircuitTraces (juce::Path& path, juce::Rectangle<float> box, int traces, float spin,
                       float drive, std::uint64_t seed);

/** 2^(levels + 1) - 1 horizontal bars, drawn depth first. */
void addCantorBars (juce::Path& path, juce::Rectangle<float> box, int levels, float gap);

void addCrystalShards (juce::Path& path, juce::Point<float> centre, float radius, float phase,
                       int shards, float tipPhase);

} // namespace auralumen
