#pragma once

#include "engine/AudioFeatureAnalyser.h"
#include "engine/VisualSession.h"
#include "media/ExportPresets.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace auralumen
{

/**
    Paints one picture of an MP4 export in software, at the preset's size.

    Layers, bottom to top: the background video reframed to the preset (or a diagonal
    gradient without one), a colour wash, a shot layer chosen by the scene kind (by the
    song section under "AUTO"), tunnel frames, the style's procedural figure, glitch
    slices, scan lines, colour bars and flashes, a vignette and a silence fade.

    The export keeps a clock of its own: t is seconds since the start of the exported
    range and counts 2 beats per second, whatever the music's tempo, so every export
    starts at beat 0 of the plan and wraps round the plan's length.

    videoFrame is the background frame for t, or nullptr (an empty image counts as none).

    Pure: reads only its arguments and the constant style tables and keeps nothing, so
    the same inputs always give the same pixels and any thread may call it.

    Returns an ARGB image of preset.width x preset.height, of the native image type;
    a preset without a positive size gives an empty image.
*/
juce::Image renderExportFrame (const VisualSession& session, const ExportPreset& preset, double t,
                               const AnalysisSnapshot& analysis, const juce::Image* videoFrame);

/**
    Draws the frames of one export: the pictures of renderExportFrame, with what every frame
    shares worked out once (the vignette). render() may run on several threads at once.
*/
class ExportFrameRenderer
{
public:
    /** Work that may be saved without changing a pixel. */
    enum class Shortcuts
    {
        none,   // every layer drawn in full, as the layer list says: the reference for the others
        all     // the vignette drawn once and reused; the background gradient written straight into the
                // cleared picture; the video's echoes not worked out where the strips hide them
    };

    ExportFrameRenderer (VisualSession session, const ExportPreset& preset, Shortcuts shortcuts = Shortcuts::all);

    /** The picture at t seconds into the export; as renderExportFrame. */
    juce::Image render (double t, const AnalysisSnapshot& analysis, const juce::Image* videoFrame) const;

private:
    const VisualSession session;
    const ExportPreset preset;
    const Shortcuts shortcuts;
    juce::Image vignette;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportFrameRenderer)
};

/** The export palette: hue fmod(index * 0.083 + shift, 1), saturation 0.72, brightness 0.92, opaque. */
juce::Colour paletteColour (std::uint32_t index, float shift) noexcept;

} // namespace auralumen
