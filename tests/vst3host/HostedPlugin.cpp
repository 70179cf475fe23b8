/*
 * Finds the VST3 bundle the build produced, scans it with JUCE's VST3 format for exactly one
 * plug-in description, and creates an instance from that description. HostWindow shows an editor
 * it does not own in a window with a native title bar and gives that window's X id.
 */
#include "HostedPlugin.h"

namespace auralumen::vst3host
{
    juce::File getPluginBundle()
    {
        // The path is whatever AURALUMEN_VST3_BUNDLE expands to when this file is compiled.
        return juce::File (AURALUMEN_VST3_BUNDLE);
    }

    juce::Result describePlugin (juce::PluginDescription& description)
    {
        const auto bundle = getPluginBundle();

        // A VST3 bundle is a directory, so a missing path or a plain file fails here before any
        // scan.
        if (! bundle.isDirectory())
            return juce::Result::fail ("No VST3 bundle at " + bundle.getFullPathName());

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle.getFullPathName());

        // An empty scan and a bundle with several classes both fail, with the count in the
        // message, e.g. "The bundle holds 2 plug-in classes instead of one".
        if (types.size() != 1)
            return juce::Result::fail ("The bundle holds " + juce::String (types.size())
                                       + " plug-in classes instead of one");

        // The description is copied out because the OwnedArray deletes its entries on return.
        description = *types.getFirst();
        return juce::Result::ok();
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::String& error, double sampleRate, int blockSize)
    {
        juce::PluginDescription description;
        const auto described = describePlugin (description);

        if (described.failed())
        {
            error = described.getErrorMessage();
            return nullptr;
        }

        juce::VST3PluginFormat format;
        auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

        // A generic message fills in an empty error, so a null result always comes with some text.
        if (instance == nullptr && error.isEmpty())
            error = "The VST3 host could not create an instance";

        return instance;
    }

    HostWindow::HostWindow (juce::AudioProcessorEditor& editor)
    {
        window.setUsingNativeTitleBar (true);
        // The window does not delete the editor, and true sizes the window to the editor.
        window.setContentNonOwned (&editor, true);
        window.setVisible (true);
    }

    HostWindow::~HostWindow()
    {
        // Detaches the editor, which the caller owns, before the window is destroyed.
        window.clearContentComponent();
    }

    unsigned long HostWindow::xWindow() const
    {
        // On X11, JUCE's peer handle holds the X window id, so it goes through a pointer-sized
        // integer to an unsigned long.
        return (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle());
    }
}
