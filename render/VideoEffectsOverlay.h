#pragma once

#include "render/BackgroundPainter.h"
#include "render/ComponentOnScreen.h"
#include "render/VisualFrameState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace auralumen
{

/**
    The transparent effect layer laid over the playing video: colour wash, the
    procedural figure, pulse rings, wave line, particles, scanlines, flashes, rays
    and shards, the look's decorations and a vignette, all following the effects
    amount, the style's look and the music in frameState.

    The owner hands over its latest frame state with update(); the overlay reads
    nothing else. With the effects amount at 0 it draws nothing, so the video shows
    untreated. On screen the layer is drawn on a thread of its own and paint() lays
    the newest one drawn over the video; anywhere else paint() draws the layer itself.
    In a window that nobody sees (minimised, hidden by the host) no layer is drawn.
    Message thread only.
*/
class VideoEffectsOverlay : public juce::Component
{
public:
    VideoEffectsOverlay() = default;
    explicit VideoEffectsOverlay (const VisualFrameState& initialState) : frameState (initialState) {}
    ~VideoEffectsOverlay() override;

    /** Takes the newest state and repaints; on screen, the repaint shows the newest layer
        drawn and the layer for this state is drawn next. */
    void update (const VisualFrameState& newState);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The layer for state as paint() draws it, over what the context holds, into an area
        of width x height; false when it draws nothing. Any thread. */
    static bool paintLayer (juce::Graphics& g, const VisualFrameState& state, int width, int height);

    VisualFrameState frameState;

    /** How many layers have been drawn so far (any thread). */
    std::uint64_t getLayersDrawn() const   { return layer.getLatest().serial; }

private:
    void requestLayer();

    ComponentVisibility visibility { *this };
    BackgroundPainter layer { "Effects Layer" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VideoEffectsOverlay)
};

} // namespace auralumen
