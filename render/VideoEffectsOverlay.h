#pragma once

#include "render/VisualFrameState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace auralumen
{

/**
    The transparent effect layer laid over the playing video: colour wash, the
    procedural figure, pulse rings, wave line, particles, scanlines, flashes, rays
    and shards, the look's decorations and a vignette, all following the effects
    amount, the style's look and the music in frameState.

    The owner copies its latest frame state into frameState and repaints; the overlay
    reads nothing else. With the effects amount at 0 it draws nothing, so the video
    shows untreated. Message thread only.
*/
class VideoEffectsOverlay : public juce::Component
{
public:
    VideoEffectsOverlay() = default;
    explicit VideoEffectsOverlay (const VisualFrameState& initialState) : frameState (initialState) {}
    ~VideoEffectsOverlay() override;

    void paint (juce::Graphics& g) override;

    VisualFrameState frameState;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VideoEffectsOverlay)
};

} // namespace auralumen
