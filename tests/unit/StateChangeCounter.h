#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace auralumen::testing
{

/** What a host hears of a processor's stored state: JUCE's VST3 wrapper turns a non-parameter
    state change into the host's "dirty" flag, which makes the host save its project. */
struct StateChangeCounter : juce::AudioProcessorListener
{
    std::atomic<int> stateChanges { 0 };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        stateChanges += details.nonParameterStateChanged ? 1 : 0;
    }
};

} // namespace auralumen::testing
