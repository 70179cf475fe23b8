#pragma once

#include "render/VisualFrameState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace auralumen
{

/** One editor tick's record in the director timeline. */
struct TimelineSample
{
    float energy = 0.0f;
    float kick = 0.0f;
    float snare = 0.0f;
    std::uint32_t section = 0;
    float beatPhase = 0.0f;
    float barPhase = 0.0f;
};

/**
    The live timeline strip: the last 240 ticks of energy as a filled curve, with
    kick lines and snare dots, under its caption.

    The editor's timer pushes one sample per tick; once full, the ring overwrites its
    oldest sample. Message thread only.
*/
class DirectorTimeline : public juce::Component
{
public:
    static constexpr unsigned int capacity = 240;

    DirectorTimeline();
    ~DirectorTimeline() override;

    void paint (juce::Graphics& g) override;

    /** Stores this tick's energy, kick, snare, section and phases and repaints. */
    void pushSample (const VisualFrameState& state);

    /** Stores the sample without repainting: for ticks at which nobody sees the window. */
    void recordSample (const VisualFrameState& state);

    /** Stores, without repainting, a sample that stands for several ticks: those that did not
        come while the editor's timer rested. Its levels fill each tick's slot; its kick and
        snare, one moment's hits, mark only the last. */
    void recordSamples (const VisualFrameState& state, unsigned int ticks);

    unsigned int getSampleCount() const noexcept { return sampleCount; }

    /** The slot that the next sample fills. */
    unsigned int getWriteIndex() const noexcept { return writeIndex; }

    /** The record in a ring slot (0 to capacity - 1), valid or not. */
    const TimelineSample& getSample (unsigned int slot) const noexcept { return samples[slot % capacity]; }

private:
    std::array<TimelineSample, capacity> samples {};
    unsigned int writeIndex = 0;
    unsigned int sampleCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DirectorTimeline)
};

} // namespace auralumen
