#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace auralumen::vst3host
{
    // Calls the plug-in's own VST3 audio interface with separate input and output
    // buffers, as many hosts do. JUCE's hosting class always processes in place, and
    // an in-place block that comes back unchanged cannot tell a pass-through from a
    // plug-in that never wrote its output. The instance must be prepared.
    class OutOfPlaceVst3Processor
    {
    public:
        explicit OutOfPlaceVst3Processor (juce::AudioPluginInstance& preparedInstance);
        ~OutOfPlaceVst3Processor();

        // False when the instance is not a VST3 plug-in with an audio interface.
        bool isValid() const noexcept;

        // Processes numSamples of `input` from `inputStart` into the start of `output`
        // in 32-bit samples; true when the plug-in reports success. A null input is an
        // input bus that the host has deactivated: channels without buffers, all silent.
        bool process (const juce::AudioBuffer<float>* input, int inputStart, int numInputChannels,
                      juce::AudioBuffer<float>& output, int numOutputChannels, int numSamples);

    private:
        struct Pimpl;
        std::unique_ptr<Pimpl> pimpl;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutOfPlaceVst3Processor)
    };
}
