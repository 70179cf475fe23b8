#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace auralumen::vst3host
{
    // The bundle that the build just made, as a DAW would find it on disk.
    juce::File getPluginBundle();

    // Scans the bundle with JUCE's VST3 host; fails unless it holds exactly one plug-in.
    juce::Result describePlugin (juce::PluginDescription& description);

    // Loads the bundle and creates one plug-in instance, or null with the host's error.
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::String& error,
                                                           double sampleRate = 48000.0,
                                                           int blockSize = 512);

    // A window of the host's showing a plug-in's editor, as a DAW shows it; its X window id.
    struct HostWindow
    {
        explicit HostWindow (juce::AudioProcessorEditor& editor);
        ~HostWindow();

        unsigned long xWindow() const;

        juce::DocumentWindow window { "host", juce::Colours::black, 0, true };
    };
}
