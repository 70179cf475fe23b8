#pragma once

#include "engine/VisualSession.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <optional>

namespace auralumen
{

/** Largest session file that the reader opens (32 MiB). */
constexpr juce::int64 maxSessionFileBytes = 33554432;

/** Most child elements that a VisualSession element may have, of any type. */
constexpr int maxSessionChildElements = 100000;

/** Deepest element nesting that the reader hands to the XML parser; a session needs 2. */
constexpr int maxSessionXmlDepth = 64;

/** The session as a "VisualSession" tree with one "Scene" child per scene. */
juce::ValueTree sessionToValueTree (const VisualSession& session);

/** The session that a tree describes, or nothing when it is not an acceptable session
    (another type, schema version other than 1 and 2, too many children, longer than
    maxPlanBeats, or not a valid plan). */
std::optional<VisualSession> sessionFromValueTree (const juce::ValueTree& tree);

/** Reads a session file. On failure the error receives a sentence for the user. */
std::optional<VisualSession> readSessionFile (const juce::File& file, juce::String& error);

/** Reads a session from the bytes of a session file (any size; the file reader has already
    refused files above maxSessionFileBytes). On failure the error receives a sentence. */
std::optional<VisualSession> readSessionData (const void* data, size_t numBytes, juce::String& error);

/** Writes the session through a temporary sibling file ("<name>.tmp") that then replaces the
    destination in one step, so an existing file is never lost to a failed save. */
juce::Result writeSessionFile (const VisualSession& session, const juce::File& destination);

/** Moves source onto target in one step, replacing an existing target. On failure the target,
    if it existed, is left as it was. */
bool replaceFileAtomically (const juce::File& source, const juce::File& target);

/** "u64:" followed by lower-case hexadecimal without leading zeros. */
juce::String formatU64 (std::uint64_t value);

/** Reads "u64:<hex>" or plain decimal; 0 for anything else or anything that does not fit. */
std::uint64_t parseU64 (const juce::var& value);

/** The property as a double narrowed to float, or the default when the property is absent. */
float getFloatProperty (const juce::ValueTree& tree, const juce::Identifier& name, float defaultValue);

} // namespace auralumen
