#pragma once

// Scratch folders for tests. Test cases run as separate processes at the same time, so a
// folder is made atomically (mkdtemp) rather than by picking a name that does not exist yet.

#include <juce_core/juce_core.h>

#include <stdlib.h>

namespace auralumen::test
{

/** Creates a new, empty folder under the temporary directory whose name starts with the prefix. */
inline juce::File makeUniqueTempFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

    if (mkdtemp (pattern.data()) == nullptr)
        return {};

    return juce::File (pattern);
}

/** A folder of its own under the temporary directory, deleted with the object. */
struct TempFolder
{
    explicit TempFolder (const juce::String& prefix = "auralumen-test")
        : folder (makeUniqueTempFolder (prefix))
    {
    }

    ~TempFolder() { folder.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};

} // namespace auralumen::test
